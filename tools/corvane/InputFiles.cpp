/*
 * Turns the paths a user typed into checked input, either as whole recordings in memory or as open
 * readers. Both routes apply the same channel and length check, and pairUp and FileSource::open
 * both rely on checkPairing, so a pair is refused for the same reasons whichever way it is read. A
 * refusal comes back as a juce::Result whose message quotes the path as typed.
 */
#include "tools/corvane/InputFiles.h"

namespace corvane
{
namespace
{
    juce::Result checkChannels (int channels, juce::int64 samples, const juce::String& name)
    {
        if (channels > 2)
            return juce::Result::fail (name + " has " + juce::String (channels) + " channels; Corvane takes mono or stereo files");
        if (samples == 0)
            return juce::Result::fail (name + " holds no samples");
        return juce::Result::ok();
    }

    /** Copies r into a buffer of the given length, padded with silence. */
    juce::AudioBuffer<float> padded (const Recording& r, int length)
    {
        juce::AudioBuffer<float> out (r.audio.getNumChannels(), length);
        out.clear();
        for (int c = 0; c < r.audio.getNumChannels(); ++c)
            out.copyFrom (c, 0, r.audio, c, 0, r.audio.getNumSamples());
        return out;
    }
} // namespace

juce::File resolve (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

juce::Result loadRecording (const juce::String& path, Recording& into)
{
    if (auto r = readRecording (resolve (path), path, into); r.failed())
        return r;
    return checkChannels (into.audio.getNumChannels(), into.audio.getNumSamples(), path);
}

juce::Result openMicFile (const juce::String& path, std::unique_ptr<juce::AudioFormatReader>& into)
{
    if (auto r = openRecording (resolve (path), path, into); r.failed())
        return r;
    const auto r = checkChannels (static_cast<int> (into->numChannels), into->lengthInSamples, path);
    // A refused file must not stay open in the caller's hands, so the reader is dropped and into
    // is null when this check fails.
    if (r.failed())
        into.reset();
    return r;
}

juce::Result checkPairing (int channelsOfA, double rateOfA, const juce::String& pathA, double rateOfB, const juce::String& pathB)
{
    // An empty pathB is what marks B as absent; rateOfB is then not looked at, so any value may be
    // passed for it.
    if (pathB.isNotEmpty())
    {
        if (!juce::approximatelyEqual (rateOfA, rateOfB))
            return juce::Result::fail (pathA + " is at " + juce::String::formatted ("%g", rateOfA) + " Hz but " + pathB + " at " + juce::String::formatted ("%g", rateOfB) + " Hz; resample one of them first");
    }
    // Without B.wav the file must hold both microphones.
    else if (channelsOfA == 1)
    {
        return juce::Result::fail (pathA + " is mono and there is no B.wav; give B.wav, or a stereo file with A left and B right");
    }
    return juce::Result::ok();
}

juce::Result pairUp (const Recording& a, const juce::String& pathA, const juce::String& pathB, MicPair& pair)
{
    Recording b;
    if (pathB.isNotEmpty())
        if (auto r = loadRecording (pathB, b); r.failed())
            return r;
    if (auto r = checkPairing (a.audio.getNumChannels(), a.sampleRate, pathA, b.sampleRate, pathB); r.failed())
        return r;

    // pair is written only once every check has passed. With 1000 samples of A and 1200 of B, both
    // buffers become 1200 long and A ends in 200 zeros, while lengthOfA stays 1000. Without B the
    // side chain gets no channels, which is how PairSource tells that there is none.
    const int length = juce::jmax (a.audio.getNumSamples(), b.audio.getNumSamples());
    pair.track = padded (a, length);
    pair.sideChain = padded (b, length);
    pair.sampleRate = a.sampleRate;
    pair.lengthOfA = a.audio.getNumSamples();
    return juce::Result::ok();
}
} // namespace corvane
