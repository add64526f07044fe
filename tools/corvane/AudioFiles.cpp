#include "tools/corvane/AudioFiles.h"

#include <sys/stat.h>

#include <limits>

namespace corvane
{
namespace
{
    // Whole files are read into memory; 2^31 samples per channel is far beyond any
    // recording the tool is for.
    constexpr juce::int64 maxSamples = std::numeric_limits<int>::max();
} // namespace

juce::Result readRecording (const juce::File& file, const juce::String& displayName, Recording& into)
{
    if (!file.existsAsFile())
        return juce::Result::fail (displayName + (file.isDirectory() ? " is a folder, not an audio file" : " does not exist"));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return juce::Result::fail (displayName + " is not a WAV or AIFF file that can be read");

    if (reader->numChannels < 1 || reader->sampleRate <= 0.0)
        return juce::Result::fail (displayName + " has no audio channels or no sample rate");
    if (reader->lengthInSamples > maxSamples)
        return juce::Result::fail (displayName + " is too long to process");

    const auto length = static_cast<int> (reader->lengthInSamples);
    into.audio.setSize (static_cast<int> (reader->numChannels), length);
    into.sampleRate = reader->sampleRate;
    if (!reader->read (&into.audio, 0, length, 0, true, true))
        return juce::Result::fail (displayName + " could not be read to its end");

    return juce::Result::ok();
}

juce::Result writeMonoFloatWav (const juce::File& file, const float* samples, int numSamples, double sampleRate)
{
    const juce::TemporaryFile temporary (file);
    {
        auto stream = temporary.getFile().createOutputStream();
        if (stream == nullptr)
            return juce::Result::fail ("cannot write " + file.getFullPathName());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("cannot write a WAV file at " + juce::String (sampleRate) + " Hz");
        stream.release(); // the writer owns the stream now

        if (!writer->writeFromFloatArrays (&samples, 1, numSamples))
            return juce::Result::fail ("writing " + file.getFullPathName() + " failed");
    }

    if (!temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot replace " + file.getFullPathName());
    return juce::Result::ok();
}

bool isSameExistingFile (const juce::File& a, const juce::File& b)
{
    struct stat sa
    {
    }, sb{};
    if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace corvane
