#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvane
{
/** One audio file in memory. */
struct Recording
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

/** Reads a WAV or AIFF file whole. The error names the file as the user wrote it. */
juce::Result readRecording (const juce::File& file, const juce::String& displayName, Recording& into);

/** Writes one channel as a 32-bit float WAV, through a temporary file that replaces the
    target only once it is complete. */
juce::Result writeMonoFloatWav (const juce::File& file, const float* samples, int numSamples, double sampleRate);

/** True when both paths exist and name the same file (also through links or other
    spellings of the path). */
bool isSameExistingFile (const juce::File& a, const juce::File& b);
} // namespace corvane
