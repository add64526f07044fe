// Where A and B come from: the one rule over every layout, and the LV2's fixed ports, which
// count as B only once they carry sound in the current play.
#include "tests/ProcessorTestHook.h"
#include "tests/unit/ProcessorRig.h"
#include "tests/unit/WorkerWatch.h"

#include <gtest/gtest.h>

using namespace corvane::test;
using Set = juce::AudioChannelSet;
using P = TorviAudioProcessor;

TEST (SourceChoice, OneRuleForEveryLayout)
{
    juce::AudioBuffer<float> buffer (3, 16);
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (1);
    const float* side = buffer.getReadPointer (2);
    const float* monoSide = buffer.getReadPointer (1); // a mono track's side chain

    struct Case
    {
        const char* name;
        P::SourceLayout layout;
        P::SourcesHeard heard;
        const float *a, *alsoA, *b;
        bool sidechainActive, secondSource;
    };
    const Case cases[] = {
        { "no input", { 0, false, false }, {}, nullptr, nullptr, nullptr, false, false },
        { "mono alone: B is A", { 1, false, false }, {}, left, nullptr, left, false, false },
        { "mono with side chain", { 1, true, false }, {}, left, nullptr, monoSide, true, true },
        { "stereo", { 2, false, false }, {}, left, nullptr, right, false, true },
        { "stereo with side chain: A both channels", { 2, true, false }, {}, left, right, side, true, true },
        { "fixed ports, nothing heard: no B", { 2, true, true }, {}, left, nullptr, nullptr, false, true },
        { "fixed ports, the right heard", { 2, true, true }, { true, false }, left, nullptr, right, false, true },
        { "fixed ports, the side chain heard", { 2, true, true }, { false, true }, left, nullptr, side, true, true },
        { "fixed ports, both heard", { 2, true, true }, { true, true }, left, right, side, true, true },
        { "a side chain the buffer does not hold", { 3, true, false }, {}, left, nullptr, right, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto s = P::chooseSources (c.layout, c.heard, buffer);
        EXPECT_EQ (s.a, c.a);
        EXPECT_EQ (s.alsoA, c.alsoA);
        EXPECT_EQ (s.b, c.b);
        EXPECT_EQ (s.sidechainActive, c.sidechainActive);
        EXPECT_EQ (s.secondSource, c.secondSource);
    }

    // Each choice of B is told from the others, so that a capture can start again on a change.
    const auto keyOf = [&] (P::SourcesHeard heard)
    { return P::chooseSources ({ 2, true, true }, heard, buffer).key; };
    EXPECT_NE (keyOf ({ true, false }), keyOf ({ false, true }));
    EXPECT_NE (keyOf ({ true, true }), keyOf ({ false, true }));
    EXPECT_NE (keyOf ({}), keyOf ({ true, false }));
}

namespace
{
/** The LV2 build on its fixed ports: stereo in (A left, B right), a side chain, stereo out. */
struct Lv2Rig
{
    Lv2Rig()
        : rig (makeRig())
    {
        rig->processor.setPlayHead (&transport);
        rig->set ("flipB", 1.0f);
        rig->set ("delayB", 2.0f);
        rig->set ("tilt", 60.0f);
        rig->set ("inGain", -6.0f);
        rig->set ("trim", 3.0f);
    }

    static std::unique_ptr<ProcessorRig> makeRig()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        auto made = std::make_unique<ProcessorRig> (48000.0, Set::stereo(), Set::mono(), Set::stereo());
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return made;
    }

    HostTransport transport;
    std::unique_ptr<ProcessorRig> rig;
};

/** A as the bypass plays it, with the input gain and the trim of the rig above. */
Signal aAlone (const Signal& a, int latency)
{
    auto out = delayed (a, latency);
    for (auto& x : out)
        x *= juce::Decibels::decibelsToGain (-3.0f);
    return out;
}

int firstDifference (const Signal& x, const Signal& y, int from, float tolerance)
{
    for (size_t i = (size_t) from; i < x.size(); ++i)
        if (std::abs (x[i] - y[i]) > tolerance)
            return (int) i;
    return -1;
}
} // namespace

TEST (SourceChoice, WithoutBTheLv2PlaysAAloneWhateverTheBlend)
{
    // Flip on, B 2 ms late, the blend towards B: none of it acts on A against itself.
    Lv2Rig l;
    const int length = 48000;
    const auto a = noise (length, 3);
    const Signal silence ((size_t) length, 0.0f);
    const auto out = l.rig->run ({ a, silence, silence });
    EXPECT_EQ (firstDifference (out[0], aAlone (a, l.rig->latency()), 4096, 1.0e-5f), -1);
    EXPECT_EQ (firstDifference (out[1], out[0], 0, 0.0f), -1);

    // The VST3's mono track alone keeps B = A: the flip cancels it.
    ProcessorRig mono (48000.0);
    mono.set ("flipB", 1.0f);
    const auto cancelled = mono.run ({ a });
    EXPECT_LT (*std::max_element (cancelled[0].begin() + 4096, cancelled[0].end()), 1.0e-6f);
}

TEST (SourceChoice, EveryPlayOfTheLv2BeginsAlike)
{
    // A session: A throughout, B on the right from 0.5 s. Played from a fresh load, then
    // again after it was played through (the transport stopped and started), and after a
    // project was restored: sample for sample the same.
    const int length = 96000, preRoll = 9600;
    const auto a = noise (length, 5);
    auto b = noise (length, 6);
    std::fill (b.begin(), b.begin() + 24000, 0.0f);
    const Signal silence ((size_t) length, 0.0f);
    const Signal quiet ((size_t) preRoll, 0.0f);

    const auto play = [&] (Lv2Rig& l)
    {
        l.transport.playing = false;
        l.rig->run ({ quiet, quiet, quiet });
        l.transport.playing = true;
        return l.rig->run ({ a, b, silence });
    };

    Lv2Rig fresh;
    const auto first = play (fresh);
    // B counts from the block in which it first sounds.
    const auto taken = firstDifference (first[0], aAlone (a, fresh.rig->latency()), 4096, 1.0e-5f);
    EXPECT_GE (taken, 24000 - 512) << "A alone until B sounds";
    EXPECT_LT (taken, 24000 + 512);

    const auto again = play (fresh);
    EXPECT_EQ (firstDifference (again[0], first[0], 0, 0.0f), -1) << "played again";

    juce::MemoryBlock project;
    fresh.rig->processor.getStateInformation (project);
    fresh.rig->processor.setStateInformation (project.getData(), (int) project.getSize());
    fresh.transport.playing = true; // a restore while the transport keeps running
    fresh.rig->run ({ quiet, quiet, quiet });
    const auto restored = fresh.rig->run ({ a, b, silence });
    EXPECT_EQ (firstDifference (restored[0], first[0], 0, 0.0f), -1) << "after a restore";
}

TEST (SourceChoice, ACaptureStartsAgainWhenTheLv2TakesAnotherB)
{
    // Align listens with B on the right channel, 0.5 ms late; then B comes on the side
    // chain, 1 ms early, and the right falls silent: what was heard of the right is let go.
    Lv2Rig l;
    auto& p = l.rig->processor;
    WorkerWatch worker (p);
    l.rig->set ("tilt", 0.0f);
    const int first = 72000, second = 4 * 48000;
    const auto music = noise (first + second + 48, 9);
    const auto a = Signal (music.begin(), music.begin() + first);
    const auto later = Signal (music.begin() + first, music.begin() + first + second);
    const Signal silentFirst ((size_t) first, 0.0f), silentSecond ((size_t) second, 0.0f);

    l.rig->run ({ Signal (512, 0.1f), Signal (512, 0.1f), Signal (512, 0.0f) });
    p.requestAlign();
    ASSERT_EQ (p.alignView().state, P::alignListening);
    l.rig->run ({ a, delayed (a, 24), silentFirst });
    ASSERT_GT (p.alignView().count, 0);
    // The worker starts the capture again as soon as it is told, and until then nothing
    // is kept.
    const auto sideB = Signal (music.begin() + first + 48, music.end()); // 48 samples early
    const auto part = [] (const Signal& s, int from, int to)
    { return Signal (s.begin() + from, s.begin() + to); };
    l.rig->run ({ part (later, 0, 2048), part (silentSecond, 0, 2048), part (sideB, 0, 2048) });
    ASSERT_TRUE (worker.waitUntilSettled());
    l.rig->run ({ part (later, 2048, second), part (silentSecond, 2048, second), part (sideB, 2048, second) });
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return p.alignView().state == P::alignIdle; },
                                    10000));
    EXPECT_EQ (p.alignView().status, "Delayed B by 1.00 ms (confidence high)");
}
