#pragma once

#include <optional>

#include "plugin/AlignAnalysis.h"
#include "plugin/PluginProcessor.h"
#include "tools/corvane/BlendSettings.h"

#include <functional>

namespace corvane
{
/** The two microphones as Corvane's buses take them, padded to one length. */
struct MicPair
{
    juce::AudioBuffer<float> track;     ///< main input: A, or A left and B right when there is no side chain
    juce::AudioBuffer<float> sideChain; ///< B, or no channels
    double sampleRate = 0.0;
    int lengthOfA = 0; ///< A's own length: the length of a render

    int length() const { return track.getNumSamples(); }
};

/** What Align reported. */
struct AlignOutcome
{
    bool ok = false;
    juce::String sentence; ///< the processor's status line, word for word
    float offsetMs = 0.0f; ///< the B offset after the result was applied: delayB, plus B's move by whole samples
    bool flip = false;     ///< flipB after the result was applied
    double clarity = 0.0;  ///< the match's peak over the mean of the search window; 0 when there was none to judge
    /// The next best match's height over the best's; 0 when there was none to weigh.
    double rivalRatio = 0.0;
    /// Where the next best match lies, as a B offset in ms counted from the best's.
    float rivalMs = 0.0f;
    double coherence = 0.0; ///< how much of B is A heard through some path, 0 ... 1
    /// The offset found, as offsetMs counts it, also beyond the range; none when no match was found.
    std::optional<float> measuredOffsetMs;
    juce::String decidedBy;         ///< the test that refused, empty when none did
    AlignResult::Margins margins{}; ///< each test's measure over its threshold, 0 where not reached
    BandPhase bandPhase;            ///< the band-phase correction applied with the offset; empty for none
};

/** Fills numSamples of the processor's inputs from a position in the pair: the track's
    channels, then the side chain's, silence past the files' ends. */
using BusReader = std::function<juce::Result (juce::int64 position, int numSamples, juce::AudioBuffer<float>& inputs)>;

/** Takes the next numSamples of a render. */
using BlendWriter = std::function<juce::Result (const float* samples, int numSamples)>;

/** Runs one Corvane processor on a pair of recordings the way a host would: buses set
    up for the pair (its channels and rate; its samples are not read), audio in blocks.
    A file has no latency to respect: a B offset beyond the processor's own range moves B
    by whole samples before the processor (delayOfB()), and the rest goes through its B
    Offset, which stays within its range. */
class ProcessorDriver final
{
public:
    static constexpr int blockSize = 512;

    explicit ProcessorDriver (const MicPair& pairToProcess);

    /** Fails when the processor did not accept the pair's channel layout. */
    juce::Result status() const { return layoutStatus; }

    /** Applies the result of an Align analysis as the processor applies Align's result,
        and tells what the processor then holds. */
    AlignOutcome applyAnalysis (const TorviAudioProcessor::AlignResult& result);

    /** Applies a result of applyAnalysis() again, as the processor applies Align's result,
        after other windows were measured. */
    void applyAlignResult (float offsetMs, bool flip, const BandPhase& correction = {});

    /** Sets the given parameters; fails, changing nothing, when a value is out of range.
        The B offset may reach rangeMs either way. */
    juce::Result apply (const BlendSettings& settings, double rangeMs = AlignRange{}.correctionMs);

    /** How many whole samples B is moved before the processor: positive delays it (its
        start padded with silence), negative advances it (its start dropped). */
    juce::int64 delayOfB() const noexcept { return shiftOfB; }

    /** The largest B offset the processor corrects, in ms either way. */
    double offsetRangeMs();

    /** The mono blend of the pair, lengthOfA samples lined up with A, read and written a
        block at a time; stops at the first failure of either. */
    juce::Result render (const BusReader& read, const BlendWriter& write);

private:
    juce::Result setLayout();
    /** The whole samples B moves for a B offset, none within the processor's own range. */
    juce::int64 shiftFor (double offsetMs);
    double msPerSample() const noexcept { return 1000.0 / pair.sampleRate; }
    void prepare();
    void processSilence (int numSamples);

    const MicPair& pair;
    TorviAudioProcessor processor;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;
    juce::Result layoutStatus;
    juce::int64 shiftOfB = 0;
};
} // namespace corvane
