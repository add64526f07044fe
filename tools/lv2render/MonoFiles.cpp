#include "tools/lv2render/MonoFiles.h"

#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/SoundFiles.h"

namespace corvane::lv2render
{
namespace
{
    juce::File resolve (const std::string& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)); }

    bool isFlac (const std::string& path) { return juce::String (path).endsWithIgnoreCase (".flac"); }
} // namespace

void nameProgramInWarnings (const std::string& name) { setProgramNameForWarnings (juce::String (name)); }

std::string readMonoFile (const std::string& path, MonoAudio& into)
{
    Recording recording;
    if (const auto result = readRecording (resolve (path), path, recording); result.failed())
        return result.getErrorMessage().toStdString();
    if (recording.audio.getNumChannels() != 1)
        return path + " has " + std::to_string (recording.audio.getNumChannels()) + " channels; each microphone must be a mono file";
    if (recording.audio.getNumSamples() == 0)
        return path + " holds no samples";

    const auto* samples = recording.audio.getReadPointer (0);
    into.samples.assign (samples, samples + recording.audio.getNumSamples());
    into.sampleRate = recording.sampleRate;
    return {};
}

std::string checkFitsInMemory (const std::vector<std::string>& inputs)
{
    std::vector<InputFile> files;
    for (const auto& input : inputs)
        files.push_back ({ resolve (input), juce::String (input) });
    // A file is read into a buffer and copied out of it; then both inputs, the blend and
    // its encoding are held.
    const auto result = checkRenderFitsInMemory (files, 2);
    return result.failed() ? result.getErrorMessage().toStdString() : std::string();
}

std::string checkOutput (const std::string& out, const std::vector<std::string>& inputs, bool force)
{
    std::vector<InputFile> files;
    for (const auto& input : inputs)
        files.push_back ({ resolve (input), juce::String (input) });

    auto result = checkStandardOutputIsNoInput (files);
    if (result.wasOk())
        result = checkOutputIsNoInput (resolve (out), out, files);
    if (result.wasOk())
        result = checkOutputFile (resolve (out), out, force);
    return result.failed() ? result.getErrorMessage().toStdString() : std::string();
}

std::string checkOutputRate (const std::string& out, double sampleRate)
{
    const auto result = isFlac (out) ? checkFlacSampleRate (sampleRate) : juce::Result::ok();
    return result.failed() ? result.getErrorMessage().toStdString() : std::string();
}

std::string writeMonoFile (const std::string& path, const MonoAudio& audio, bool force)
{
    juce::MemoryBlock bytes;
    const auto* samples = audio.samples.data();
    const auto n = static_cast<int> (audio.samples.size());
    auto result = isFlac (path) ? encodeMonoFlac (samples, n, audio.sampleRate, bytes) : encodeMonoFloatWav (samples, n, audio.sampleRate, bytes);
    if (result.wasOk())
        result = writeOutputFile (resolve (path), path, bytes, force);
    return result.failed() ? result.getErrorMessage().toStdString() : std::string();
}
} // namespace corvane::lv2render
