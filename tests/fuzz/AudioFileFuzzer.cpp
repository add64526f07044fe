// Any bytes as an input file of the corvane tool: the reader it uses either refuses the
// file with a message that names it (the tool then exits with status 2) or returns audio
// that the file really holds. A file it accepts then goes where the tool takes it: paired
// as 'corvane render' pairs it (a stereo file alone, a mono file with itself as B) and
// rendered through the processor, so every header field reaches the code that uses it, and
// read a window at a time as 'corvane align' reads it. Every format the tool reads comes
// in: scripts/fuzz.sh adds starting inputs in FLAC, Ogg Vorbis, Wave64, RF64 and CAF, and
// WAV files with hostile iXML and axml chunks, to those in the repository.
#include "tests/fuzz/FuzzSupport.h"
#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/InputFiles.h"
#include "tools/corvane/MicSource.h"
#include "tools/corvane/ProcessorDriver.h"
#include "tools/corvane/SoundFiles.h"
#include "tools/common/MessagePump.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using corvane::fuzz::require;

// A compressed file can decode to far more samples than it has bytes (FLAC stores a block
// of silence in a few bytes). Beyond this many, such a file is read whole but not rendered,
// so one input cannot take minutes; every uncompressed input fits within it.
constexpr int maxRenderedSamples = 1 << 18;

/** Renders the file as 'corvane render FILE [FILE] -o OUT' would. */
void render (const juce::File& file, int channels)
{
    const auto path = file.getFullPathName();
    corvane::Recording a;
    if (corvane::loadRecording (path, a).failed())
        return; // more than two channels, or no samples: the tool refuses it here

    corvane::MicPair pair;
    require (corvane::pairUp (a, path, channels == 1 ? path : juce::String(), pair).wasOk(), "a file the reader accepted could not be paired with itself");
    corvane::ProcessorDriver driver (pair);
    require (driver.status().wasOk(), "the processor refused the channels of a file the tool accepts");

    // The search reads the files a window at a time, and must hear what the pair in memory
    // holds, bit for bit.
    std::unique_ptr<corvane::FileSource> streamed;
    require (corvane::FileSource::open (path, channels == 1 ? path : juce::String(), streamed).wasOk(), "a file the reader accepted could not be opened to be read a window at a time");
    require (streamed->length() == pair.length() && streamed->lengthOfA() == pair.lengthOfA, "the file read a window at a time is not as long as the pair");
    corvane::PairSource inMemory (pair);
    const auto n = static_cast<size_t> (pair.length());
    std::vector<float> streamedA (n), streamedB (n), pairA (n), pairB (n);
    require (streamed->read (0, pair.length(), streamedA.data(), streamedB.data()).wasOk(), "a file the reader accepted could not be read a window at a time");
    require (inMemory.read (0, pair.length(), pairA.data(), pairB.data()).wasOk(), "the pair in memory could not be read");
    require (std::memcmp (streamedA.data(), pairA.data(), n * sizeof (float)) == 0 && std::memcmp (streamedB.data(), pairB.data(), n * sizeof (float)) == 0,
             "reading a window at a time gives other samples than the file read whole");

    std::vector<float> blend;
    const auto read = [&] (juce::int64 position, int count, juce::AudioBuffer<float>& inputs)
    { return streamed->readBuses (position, count, inputs); };
    const auto write = [&] (const float* samples, int count)
    {
        blend.insert (blend.end(), samples, samples + count);
        return juce::Result::ok();
    };
    require (driver.render (read, write).wasOk(), "a file the reader accepted could not be rendered");
    require (blend.size() == (size_t) a.audio.getNumSamples(), "the render is not as long as the file");
    for (const auto sample : blend)
        require (std::isfinite (sample), "the render holds a sample that is not finite");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    corvane::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The reader goes by the file's contents, whatever its name.
    const auto name = juce::String ("input.wav");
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

    const auto channels = recording.audio.getNumChannels();
    const auto samples = recording.audio.getNumSamples();
    require (channels >= 1, "a file was read without channels");
    require (recording.sampleRate >= corvane::lowestSampleRate && recording.sampleRate <= corvane::highestSampleRate, "a file was read at a sample rate Corvane does not run at");

    // Nothing comes out of thin air: every uncompressed sample takes at least one byte.
    std::unique_ptr<juce::AudioFormatReader> reader;
    require (corvane::openRecording (file, name, reader).wasOk(), "a file read whole could not be opened again");
    const bool uncompressed = corvane::lengthIsBoundedByFile (*reader);
    require (!uncompressed || (std::uint64_t) channels * (std::uint64_t) samples <= size, "a file was read as more samples than it holds");

    if (uncompressed || samples <= maxRenderedSamples)
        render (file, channels);
    // What the processor posted to the message thread, so nothing piles up over a run.
    corvane::dispatchPendingMessages();
    return 0;
}
