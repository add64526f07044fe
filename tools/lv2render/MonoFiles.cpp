/*
 * Bridges std::string and plain callbacks to JUCE audio files: it reads mono recordings and writes
 * one mono result. Failures come back as message text, and an empty string means success. A
 * MonoInput must be opened successfully before its rate, length or samples are asked for, since
 * those calls use its reader directly. writeMonoFile takes the output's sample rate, length and
 * broadcast info from one such input, while the caller's render function supplies the samples.
 */
#include "tools/lv2render/MonoFiles.h"

#include "tools/corvane/AudioFiles.h"
#include "tools/corvane/SoundFiles.h"

namespace corvane::lv2render
{
namespace
{
    // An absolute path is kept as it is, because getChildFile returns it unchanged; a relative one
    // is taken from the working directory.
    juce::File resolve (const std::string& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)); }

    bool isFlac (const std::string& path) { return juce::String (path).endsWithIgnoreCase (".flac"); }
} // namespace

void nameProgramInWarnings (const std::string& name) { setProgramNameForWarnings (juce::String (name)); }

struct MonoInput::State
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::string path;
};

MonoInput::MonoInput()
    : state (std::make_unique<State>())
{
}

// Defaulted here, not inline, because unique_ptr can only delete State where the type is complete.
MonoInput::~MonoInput() = default;

std::string MonoInput::open (const std::string& path)
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (const auto result = openRecording (resolve (path), path, reader); result.failed())
        return result.getErrorMessage().toStdString();
    if (reader->numChannels != 1)
        return path + " has " + std::to_string (reader->numChannels) + " channels; each microphone must be a mono file";
    if (reader->lengthInSamples == 0)
        return path + " holds no samples";
    // Reached only after all the checks pass, so a failed open leaves any earlier recording in
    // place.
    state->reader = std::move (reader);
    state->path = path;
    return {};
}

double MonoInput::sampleRate() const { return state->reader->sampleRate; }

std::int64_t MonoInput::length() const { return state->reader->lengthInSamples; }

std::string MonoInput::read (std::int64_t position, std::uint32_t n, float* into)
{
    float* const channels[] = { into };
    if (!state->reader->read (channels, 1, position, static_cast<int> (n)))
        return cutShortFailure (juce::String (state->path), state->reader->lengthInSamples).getErrorMessage().toStdString();
    return {};
}

std::string checkOutput (const std::string& out, const std::vector<std::string>& inputs, bool force)
{
    std::vector<InputFile> files;
    for (const auto& input : inputs)
        files.push_back ({ resolve (input), juce::String (input) });

    // The first failure wins: each later check runs only if those before it passed, and its
    // message is the one returned.
    auto result = checkStandardOutputIsNoInput (files);
    if (result.wasOk())
        result = checkOutputIsNoInput (resolve (out), out, files);
    if (result.wasOk())
        result = checkOutputFile (resolve (out), out, force);
    return result.failed() ? result.getErrorMessage().toStdString() : std::string();
}

std::string checkOutputRate (const std::string& out, double sampleRate)
{
    // Only FLAC names are tested, in any letter case: "mix.FLAC" has its rate checked, "mix.wav"
    // passes at any rate.
    const auto result = isFlac (out) ? checkFlacSampleRate (sampleRate) : juce::Result::ok();
    return result.failed() ? result.getErrorMessage().toStdString() : std::string();
}

std::string writeMonoFile (const std::string& path, const MonoInput& a, bool force, const MonoRender& render)
{
    const auto& reader = *a.state->reader;
    const auto contents = [&] (const juce::File& into)
    {
        std::unique_ptr<MonoFileWriter> writer;
        // Chosen from the requested path, not from the name of the file handed in as into.
        const auto format = isFlac (path) ? MonoFileFormat::flac24 : MonoFileFormat::floatWav;
        if (auto r = MonoFileWriter::create (into, format, reader.sampleRate, reader.lengthInSamples, broadcastInfoOf (reader), writer); r.failed())
            return r;
        juce::Result written = juce::Result::ok();
        const auto error = render ([&] (const float* samples, std::uint32_t n)
                                   {
                                       written = writer->write (samples, static_cast<int> (n));
                                       return written.failed() ? written.getErrorMessage().toStdString() : std::string(); });
        // An error from render returns before finish() is called, and becomes the failure of the
        // whole write.
        if (!error.empty())
            return juce::Result::fail (juce::String (error));
        return writer->finish();
    };
    const auto result = writeOutputFile (resolve (path), path, contents, force);
    return result.failed() ? result.getErrorMessage().toStdString() : std::string();
}
} // namespace corvane::lv2render
