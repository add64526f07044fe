#pragma once

#include "plugin/BandPhase.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The band-phase correction on the audio thread: each path's all-pass sections run on
    its delayed samples, in double precision, so that a low section at a high rate (poles
    a hair's breadth from z = 1) keeps its magnitude flat. A change of correction, to none
    included, crossfades from the old sections' output to the new ones' over 8 ms, both
    running meanwhile; with no correction and no fade the samples are left untouched. */
class BandPhaseFilter final
{
public:
    static constexpr double fadeSeconds = 0.008;
    static constexpr int maxBlock = 512;

    /** A correction's coefficients at one rate, sorted by path: made off the audio thread,
        copied onto it as it is (no allocation). Empty is no correction. */
    struct Design
    {
        using Stage = BandPhase::Coefficients;
        struct Path
        {
            std::array<Stage, BandPhase::maxSections> stages{};
            int count = 0;
        };
        Path a, b;

        bool empty() const noexcept { return a.count + b.count == 0; }
        bool operator== (const Design& other) const noexcept;
        bool operator!= (const Design& other) const noexcept { return !(*this == other); }

        /** The correction's sections at this rate; empty when it is not valid there. */
        static Design of (const BandPhase& correction, double rate) noexcept;
    };

    /** Starts over at a rate: nothing playing, no fade, and the first target afterwards
        is taken at once, as a play begins. Not while a block is processed. */
    void prepare (double rate) noexcept;

    /** What should play from the next block on; a change crossfades, and one asked for
        during a fade follows once that fade ends. Audio thread. */
    void setTarget (const Design& target) noexcept;

    /** Filters n samples of A and of B in place. Audio thread. */
    void process (float* a, float* b, int n) noexcept;

    /** Whether the samples are left untouched: no correction plays and none fades. */
    bool idle() const noexcept { return !fading() && chains[live].design.empty(); }
    bool fading() const noexcept { return fadeLeft > 0; }

private:
    /** One design with the state of its sections. */
    struct Chain
    {
        /** A signal's last two samples: a path's input and each section's output. */
        struct Tap
        {
            double z1 = 0.0, z2 = 0.0;
        };
        // The signals a path's sections run through, and a copy of one where a run of
        // sections over the block ends and the next begins: after those A and B run side by
        // side, and after every three of the rest.
        using Taps = std::array<Tap, BandPhase::maxSections + 2>;
        Design design;
        Taps tapsA{}, tapsB{};

        void start (const Design& d) noexcept;

        /** Both paths' sections over n samples, from float input into double output; a
            path without sections is copied. */
        void run (const float* a, const float* b, double* outA, double* outB, int n) noexcept;
    };

    void beginFade() noexcept;
    void processSlice (float* a, float* b, int n) noexcept;

    std::array<Chain, 2> chains;
    int live = 0;
    Design wanted;
    bool takeAtOnce = true;
    int fadeLength = 384;
    int fadeLeft = 0;
    double work[4][maxBlock]{}; // the live chain's A and B, then the outgoing one's

    JUCE_LEAK_DETECTOR (BandPhaseFilter)
};

/** The latest of a value one thread posts for another to take, without a lock or an
    allocation on either side: three slots, one being written, one being read and one in
    between, exchanged by one atomic index. A post never waits and never fails; a take
    sees the newest post. One poster at a time. */
template <typename Value>
class LatestValue final
{
public:
    /** Poster's thread only. */
    void post (const Value& value) noexcept
    {
        slots[(size_t) writing] = value;
        writing = middle.exchange (static_cast<std::uint8_t> (writing | fresh), std::memory_order_acq_rel) & index;
    }

    /** Taker's thread only: the newest value posted, or the last one taken when none is
        new (a default value before the first post). */
    const Value& take() noexcept
    {
        if ((middle.load (std::memory_order_relaxed) & fresh) != 0)
            reading = middle.exchange (reading, std::memory_order_acq_rel) & index;
        return slots[(size_t) reading];
    }

private:
    static constexpr std::uint8_t index = 3, fresh = 4;
    std::array<Value, 3> slots{};
    std::uint8_t writing = 0, reading = 1;
    std::atomic<std::uint8_t> middle{ 2 };
};
