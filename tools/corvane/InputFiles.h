#pragma once

#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/ProcessorDriver.h"

namespace corvane
{
/** A path as the user wrote it, relative to the current folder. */
juce::File resolve (const juce::String& path);

/** Reads one microphone file and refuses what Corvane cannot take: more than two
    channels, or no samples. */
juce::Result loadRecording (const juce::String& path, Recording& into);

/** Opens one microphone file for reading, with the checks loadRecording makes. */
juce::Result openMicFile (const juce::String& path, std::unique_ptr<juce::AudioFormatReader>& into);

/** Refuses A and B at different rates, or a mono A without B (an empty pathB). */
juce::Result checkPairing (int channelsOfA, double rateOfA, const juce::String& pathA, double rateOfB, const juce::String& pathB);

/** Pairs A with B (an empty path: none, and A must be stereo) at one length and one rate. */
juce::Result pairUp (const Recording& a, const juce::String& pathA, const juce::String& pathB, MicPair& pair);
} // namespace corvane
