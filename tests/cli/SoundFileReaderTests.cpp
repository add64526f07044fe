// The tools read audio through libsndfile. Every WAV and AIFF file that the earlier reading
// through JUCE's readers took must give the same thing: the same rate, channels and length
// and the same samples bit for bit. Checked on files of every sample format both read, the
// audio fuzzer's starting inputs and the real drum samples Debian installs.

#include "tests/cli/CliSupport.h"
#include "tests/helpers/TestSoundFiles.h"
#include "tools/corvane/AudioFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace
{
using corvane::cli::Workspace;

/** The reading the tools did before libsndfile, frozen: JUCE's WAV and AIFF readers and the
    checks made on their headers. Nothing when it refused the file. */
std::optional<corvane::Recording> readAsBefore (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 65535 || reader->lengthInSamples < 0
        || reader->lengthInSamples > std::numeric_limits<int>::max()
        || !(reader->sampleRate >= corvane::lowestSampleRate && reader->sampleRate <= corvane::highestSampleRate))
        return std::nullopt;
    const auto bits = reader->bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
        return std::nullopt;

    // The file had to hold every frame its header claimed.
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (format->getFormatName() != reader->getFormatName())
            continue;
        const std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format->createMemoryMappedReader (file));
        if (mapped == nullptr || !mapped->mapEntireFile() || mapped->getMappedSection().getStart() != 0 || mapped->getMappedSection().getEnd() < reader->lengthInSamples)
            return std::nullopt;
    }

    corvane::Recording recording;
    const auto length = static_cast<int> (reader->lengthInSamples);
    recording.audio.setSize (static_cast<int> (reader->numChannels), length);
    recording.sampleRate = reader->sampleRate;
    if (!reader->read (&recording.audio, 0, length, 0, true, true))
        return std::nullopt;
    return recording;
}

/** Whether the tool reads the file as it was read before; a file read before but refused
    now, or read differently, fails the test. False when it was not read before. */
bool readsAsBefore (const juce::File& file)
{
    SCOPED_TRACE (file.getFullPathName().toStdString());
    const auto before = readAsBefore (file);
    if (!before.has_value())
        return false;

    corvane::Recording now;
    const auto result = corvane::readRecording (file, file.getFileName(), now);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    if (result.failed())
        return true;
    EXPECT_EQ (now.sampleRate, before->sampleRate);
    EXPECT_EQ (now.audio.getNumChannels(), before->audio.getNumChannels());
    EXPECT_EQ (now.audio.getNumSamples(), before->audio.getNumSamples());
    if (now.audio.getNumChannels() != before->audio.getNumChannels() || now.audio.getNumSamples() != before->audio.getNumSamples())
        return true;
    for (int c = 0; c < now.audio.getNumChannels(); ++c)
        EXPECT_EQ (std::memcmp (now.audio.getReadPointer (c), before->audio.getReadPointer (c), sizeof (float) * static_cast<size_t> (now.audio.getNumSamples())), 0) << "channel " << c;
    return true;
}

/** Noise with full-scale values at both ends and beyond, so every rounding and clipping path
    of an integer format is crossed. */
std::vector<float> testSignal (int length, int take)
{
    juce::Random random (take);
    std::vector<float> samples (static_cast<size_t> (length));
    for (auto& s : samples)
        s = (random.nextFloat() * 2.0f - 1.0f) * 1.05f;
    samples[0] = 1.0f;
    samples[1] = -1.0f;
    samples[2] = 0.0f;
    return samples;
}

TEST (SoundFileReader, WavAndAiffOfEverySampleFormatReadAsBefore)
{
    const Workspace ws;
    int written = 0;
    const auto writeWith = [&] (juce::AudioFormat& format, const juce::String& name, int channels, int bits)
    {
        std::vector<std::vector<float>> signals;
        for (int c = 0; c < channels; ++c)
            signals.push_back (testSignal (1000, c + bits));
        std::vector<const float*> pointers;
        for (const auto& s : signals)
            pointers.push_back (s.data());

        const auto file = ws.file (name);
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, static_cast<unsigned> (channels), bits, {}, 0));
        ASSERT_NE (writer, nullptr) << name;
        stream.release();
        ASSERT_TRUE (writer->writeFromFloatArrays (pointers.data(), channels, 1000));
        ++written;
    };

    // JUCE's writers. WAV: unsigned 8-bit, 16 and 24-bit integers, 32-bit float; more than
    // two channels make WAVE_FORMAT_EXTENSIBLE. AIFF: signed 8 to 24 bits.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    for (const int bits : { 8, 16, 24, 32 })
    {
        for (const int channels : { 1, 2, 6 })
            writeWith (wav, "pcm" + juce::String (bits) + "-" + juce::String (channels) + ".wav", channels, bits);
        if (bits < 32)
            writeWith (aiff, "pcm" + juce::String (bits) + ".aiff", 2, bits);
    }

    // libsndfile's: 32-bit integer WAV and AIFF, which JUCE writes only as floats or not.
    for (const auto& [name, code] : { std::pair ("pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32), std::pair ("pcm32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32) })
    {
        ASSERT_TRUE (corvane::testfiles::writeSoundFile (ws.path (name), { testSignal (1000, 3), testSignal (1000, 4) }, 96000, code));
        ++written;
    }

    juce::StringArray notReadBefore;
    for (const auto& file : ws.file ({}).findChildFiles (juce::File::findFiles, false))
        if (!readsAsBefore (file))
            notReadBefore.add (file.getFileName());
    EXPECT_EQ (notReadBefore.size() + written, written) << notReadBefore.joinIntoString (", ");
}

TEST (SoundFileReader, FormatsJuceDidNotReadGiveTheirSamples)
{
    // 64-bit float WAV and float AIFC hold these floats exactly; little-endian AIFC holds
    // 16-bit values, read on the same scale as a WAV's.
    const Workspace ws;
    const auto signal = testSignal (1000, 5);
    std::vector<float> quantised;
    for (const auto s : signal)
        quantised.push_back (static_cast<float> (juce::jlimit (-32768.0, 32767.0, std::round (s * 32768.0)) / 32768.0));
    const struct
    {
        const char* name;
        int code;
        const std::vector<float>& expected;
    } cases[] = {
        { "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, signal },
        { "float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, signal },
        { "little-endian.aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, quantised },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (corvane::testfiles::writeSoundFile (ws.path (c.name), { signal }, 96000, c.code));
        corvane::Recording recording;
        const auto result = corvane::readRecording (ws.file (c.name), c.name, recording);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ (recording.audio.getNumChannels(), 1);
        EXPECT_EQ (recording.sampleRate, 96000.0);
        EXPECT_EQ (std::vector<float> (recording.audio.getReadPointer (0), recording.audio.getReadPointer (0) + recording.audio.getNumSamples()), c.expected);
    }
}

TEST (SoundFileReader, FuzzerInputsAndRealDrumSamplesReadAsBefore)
{
    int compared = 0;
    for (const auto& file : juce::File (CORVANE_AUDIO_CORPUS).findChildFiles (juce::File::findFiles, false))
        compared += readsAsBefore (file) ? 1 : 0;
    EXPECT_GE (compared, 8);

    // Real recordings, as drum machines and samplers ship them: scripts/install-deps.sh
    // installs them.
    const juce::File kits ("/usr/share/hydrogen/data/drumkits");
    ASSERT_TRUE (kits.isDirectory()) << "hydrogen-drumkits is not installed";
    int real = 0;
    for (const auto& file : kits.findChildFiles (juce::File::findFiles, true, "*.wav;*.WAV;*.aif;*.aiff;*.AIF;*.AIFF"))
        real += readsAsBefore (file) ? 1 : 0;
    EXPECT_GE (real, 100);
}
} // namespace
