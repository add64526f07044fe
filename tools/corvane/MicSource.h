#pragma once

#include "tools/corvane/ProcessorDriver.h"
#include "tools/corvane/SoundFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <vector>

namespace corvane
{
/** The two signals Align listens to, as the processor's capture records them from its
    inputs: A is the track (the average of a stereo track beside a side chain), B the side
    chain or else the track's right channel. A and B are each padded with silence to the
    longer one's length. */
class MicSource
{
public:
    virtual ~MicSource() = default;

    virtual double sampleRate() const = 0;

    /** The longer of A and B, in samples. Files may hold more than an int counts. */
    virtual juce::int64 length() const = 0;

    /** A's own length, in samples. */
    virtual juce::int64 lengthOfA() const = 0;

    /** Fills a and b with count samples from start, looping past the end. One caller at
        a time. */
    juce::Result read (juce::int64 start, int count, float* a, float* b);

private:
    /** Fills a and b with n samples from position; position + n is at most length(). */
    virtual juce::Result readSpan (juce::int64 position, int n, float* a, float* b) = 0;
};

/** A and B from a pair in memory. */
class PairSource final : public MicSource
{
public:
    explicit PairSource (const MicPair& pairToRead)
        : pair (pairToRead)
    {
    }

    double sampleRate() const override { return pair.sampleRate; }
    juce::int64 length() const override { return pair.length(); }
    juce::int64 lengthOfA() const override { return pair.lengthOfA; }

private:
    juce::Result readSpan (juce::int64 position, int n, float* a, float* b) override;

    const MicPair& pair;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PairSource)
};

/** A and B read from their files as they are asked for: memory does not grow with the
    files' length. */
class FileSource final : public MicSource
{
public:
    /** Opens A and B (an empty pathB: none, and A must be stereo), refusing what pairUp
        refuses. */
    static juce::Result open (const juce::String& pathA, const juce::String& pathB, std::unique_ptr<FileSource>& into);

    double sampleRate() const override { return readerA->sampleRate; }
    juce::int64 length() const override { return total; }
    juce::int64 lengthOfA() const override { return readerA->lengthInSamples; }

    /** The channels of the pair, without its samples: what a ProcessorDriver lays its
        buses out by. */
    MicPair shape() const;

    /** Fills the processor's inputs from the files as a ProcessorDriver's render reads
        them (a BusReader): A's channels, then B's, B read delayOfB samples earlier
        (silence before its start). */
    juce::Result readBuses (juce::int64 position, int n, juce::AudioBuffer<float>& inputs, juce::int64 delayOfB = 0);

    /** The bext chunk of A, and of B (none without B). */
    std::optional<BroadcastInfo> broadcastInfoOfA() const { return broadcastInfoOf (*readerA); }
    std::optional<BroadcastInfo> broadcastInfoOfB() const { return readerB != nullptr ? broadcastInfoOf (*readerB) : std::nullopt; }

private:
    FileSource (std::unique_ptr<juce::AudioFormatReader> a, std::unique_ptr<juce::AudioFormatReader> b, const juce::String& pathA, const juce::String& pathB);

    juce::Result readSpan (juce::int64 position, int n, float* a, float* b) override;

    /** Reads n samples from the files, without the last span's help. */
    juce::Result readFiles (juce::int64 position, int n, float* a, float* b);

    std::unique_ptr<juce::AudioFormatReader> readerA, readerB;
    juce::String nameA, nameB;
    juce::int64 total = 0;
    std::vector<float> left, right;

    // The last span read: a search's windows overlap by half, and what the one before read
    // is not read from the files again.
    std::vector<float> lastA, lastB;
    juce::int64 lastPosition = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileSource)
};
} // namespace corvane
