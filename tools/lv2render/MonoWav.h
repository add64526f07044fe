#pragma once

#include <string>
#include <vector>

namespace corvane::lv2render
{
/** One channel of audio and its rate. */
struct MonoAudio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

/** Reads a mono WAV file of 16, 24 or 32-bit integers or 32-bit floats, scaled as JUCE
    scales them (integers over 2^(bits - 1)). Returns an empty string, or why it failed. */
std::string readMonoWav (const std::string& path, MonoAudio& into);

/** Writes a mono 32-bit float WAV file. Returns an empty string, or why it failed. */
std::string writeMonoFloatWav (const std::string& path, const MonoAudio& audio);
} // namespace corvane::lv2render
