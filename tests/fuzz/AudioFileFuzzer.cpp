// Any bytes as an input file of the corvane tool: the reader it uses either refuses the
// file with a message that names it (the tool then exits with status 2) or returns audio
// that the file really holds.
#include "tests/fuzz/FuzzSupport.h"
#include "tools/corvane/AudioFiles.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    corvane::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using corvane::fuzz::require;

    // The tool picks the reader by the file's extension; an AIFF file gets its own.
    const bool aiff = size >= 4 && std::memcmp (data, "FORM", 4) == 0;
    const auto name = juce::String (aiff ? "input.aiff" : "input.wav");
    const auto file = corvane::fuzz::initialise().getChildFile (name);
    // An empty input is an empty file, not a missing one.
    const bool written = size == 0 ? file.deleteFile() && file.create().wasOk() : file.replaceWithData (data, size);
    require (written, "the test could not write the input file");

    corvane::Recording recording;
    const auto result = corvane::readRecording (file, name, recording);
    if (result.failed())
    {
        require (result.getErrorMessage().startsWith (name), "a refusal does not name the file");
        return 0;
    }

    // Nothing comes out of thin air: every sample takes at least one byte of the file.
    const auto channels = recording.audio.getNumChannels();
    const auto samples = recording.audio.getNumSamples();
    require (channels >= 1 && recording.sampleRate > 0.0, "a file was read without channels or sample rate");
    require ((std::uint64_t) channels * (std::uint64_t) samples <= size, "a file was read as more samples than it holds");
    return 0;
}
