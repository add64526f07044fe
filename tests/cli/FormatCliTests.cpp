// The formats the tools read and write: FLAC, Ogg Vorbis, Wave64, RF64 and CAF give what
// the same recording gives as a WAV; render writes FLAC when asked; and WAV files whose
// iXML or axml chunk holds hostile XML are read as plain audio by every tool.

#include "tests/cli/CliSupport.h"
#include "tests/helpers/TestSoundFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace
{
namespace sig = corvane::signals;
namespace testfiles = corvane::testfiles;
using corvane::cli::Signal;
using corvane::cli::Workspace;

constexpr int rate = 48000;

/** A drum take heard by two mics, B 0.5 ms late and inverted: 4 s of A and B. */
sig::MicPair drumTake()
{
    auto source = sig::drumHits (rate, 4.0, 3.0, 61);
    sig::normalise (source, 0.5f);
    sig::MicModel mic;
    mic.offsetSamples = 24.0;
    mic.inverted = true;
    return sig::recordPair (source, rate, mic);
}

Signal readMono (const juce::File& file)
{
    testfiles::Channels channels;
    int fileRate = 0;
    if (!testfiles::readSoundFile (file.getFullPathName().toStdString(), channels, fileRate) || channels.size() != 1)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return {};
    }
    return channels[0];
}

double rms (const Signal& x)
{
    double sum = 0.0;
    for (const auto s : x)
        sum += static_cast<double> (s) * s;
    return x.empty() ? 0.0 : std::sqrt (sum / static_cast<double> (x.size()));
}

Signal minus (const Signal& x, const Signal& y)
{
    Signal d (std::min (x.size(), y.size()));
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = x[i] - y[i];
    return d;
}

TEST (CliFormats, EachFormatAlignsAndRendersAsTheSamePairInWav)
{
    const Workspace ws;
    const auto pair = drumTake();
    // The WAV holds 24-bit samples as the lossless formats do, so both hold the same values.
    const auto wavCode = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("a.wav"), { pair.a }, rate, wavCode));
    ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("b.wav"), { pair.b }, rate, wavCode));
    ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("ab.wav"), { pair.a, pair.b }, rate, wavCode));

    const auto align = [&] (const std::string& extension)
    { return ws.corvane ({ "align", ws.path ("a." + extension), ws.path ("b." + extension), "--json" }); };
    const auto render = [&] (const std::string& a, const std::string& b, const std::string& out)
    { return ws.corvane ({ "render", ws.path (a), ws.path (b), "--delay-ms", "-0.5", "--flip", "--tilt", "30", "-o", ws.path (out) }); };

    const auto wavAlign = align ("wav");
    ASSERT_EQ (wavAlign.exitCode, 0) << wavAlign.err;
    const auto wavResult = juce::JSON::parse (juce::String (wavAlign.out));
    EXPECT_NEAR ((double) wavResult["offset_ms"], -0.5, 1000.0 / rate);
    EXPECT_TRUE ((bool) wavResult["flip"]);
    ASSERT_EQ (render ("a.wav", "b.wav", "wav-blend.wav").exitCode, 0);
    const auto wavBlend = corvane::cli::readWav (ws.file ("wav-blend.wav")).channels.at (0);
    ASSERT_GT (rms (wavBlend), 0.01);

    for (const auto& format : testfiles::otherFormats())
    {
        SCOPED_TRACE (format.name);
        const std::string extension = format.extension;
        ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("a." + extension), { pair.a }, rate, format.code));
        ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("b." + extension), { pair.b }, rate, format.code));
        ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("ab." + extension), { pair.a, pair.b }, rate, format.code));

        const auto run = align (extension);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto result = juce::JSON::parse (juce::String (run.out));
        const auto blendName = "blend-" + extension + ".wav";
        ASSERT_EQ (render ("a." + extension, "b." + extension, blendName).exitCode, 0);
        const auto blend = corvane::cli::readWav (ws.file (blendName)).channels.at (0);
        // A stereo file is A left and B right, in every format.
        const auto stereo = ws.corvane ({ "align", ws.path ("ab." + extension), "--json" });
        ASSERT_EQ (stereo.exitCode, 0) << stereo.err;

        if (format.lossless)
        {
            EXPECT_EQ (juce::String (run.out).replace (extension, "wav"), juce::String (wavAlign.out));
            EXPECT_EQ (corvane::cli::maxDifference (blend, wavBlend), 0.0f);
            EXPECT_EQ ((double) juce::JSON::parse (juce::String (stereo.out))["offset_ms"], (double) wavResult["offset_ms"]);
        }
        else
        {
            // Vorbis keeps the sound, not the samples: the same offset within a sample and
            // the same polarity, and a blend that differs from the WAV's by about as much as
            // the codec changed A and B.
            EXPECT_NEAR ((double) result["offset_ms"], (double) wavResult["offset_ms"], 1000.0 / rate);
            EXPECT_EQ ((bool) result["flip"], (bool) wavResult["flip"]);
            ASSERT_EQ (blend.size(), wavBlend.size());
            const auto codecError = [&] (const char* name, const Signal& original)
            { return rms (minus (readMono (ws.file (name)), original)) / rms (original); };
            const auto inputError = std::max (codecError ("a.ogg", pair.a), codecError ("b.ogg", pair.b));
            EXPECT_LT (inputError, 0.5);
            EXPECT_LT (rms (minus (blend, wavBlend)) / rms (wavBlend), 1.5 * inputError);
        }
    }
}

TEST (CliFormats, RenderWritesFlacByNameOrWhenAsked)
{
    const Workspace ws;
    const auto pair = drumTake();
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);
    // Louder than full scale in places, so the FLAC's clipping is crossed.
    const std::vector<std::string> blend{ "render", ws.path ("a.wav"), ws.path ("b.wav"), "--tilt", "10", "--in-gain", "6", "--out-gain", "12" };
    const auto renderTo = [&] (std::vector<std::string> extra)
    {
        auto args = blend;
        args.insert (args.end(), extra.begin(), extra.end());
        return ws.corvane (args);
    };
    const auto magic = [&] (const char* name)
    {
        juce::MemoryBlock bytes;
        ws.file (name).loadFileAsData (bytes);
        return bytes.toString().substring (0, 4).toStdString();
    };

    ASSERT_EQ (renderTo ({ "-o", ws.path ("float.wav") }).exitCode, 0);
    const auto reference = corvane::cli::readWav (ws.file ("float.wav")).channels.at (0);
    float loudest = 0.0f;
    for (const auto s : reference)
        loudest = std::max (loudest, std::abs (s));
    ASSERT_GT (loudest, 1.0f);

    const auto run = renderTo ({ "-o", ws.path ("blend.flac") });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.out, "Wrote " + ws.path ("blend.flac") + "\n");
    EXPECT_EQ (magic ("blend.flac"), "fLaC");
    testfiles::Channels flac;
    int flacRate = 0;
    ASSERT_TRUE (testfiles::readSoundFile (ws.path ("blend.flac"), flac, flacRate));
    EXPECT_EQ (flacRate, rate);
    ASSERT_EQ (flac.size(), 1u);
    ASSERT_EQ (flac[0].size(), reference.size());
    // Each sample is the nearest 24-bit value, full scale clipped.
    constexpr double fullScale = 8388608.0;
    size_t wrong = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const auto expected = std::clamp (std::round (reference[i] * fullScale), -fullScale, fullScale - 1.0) / fullScale;
        wrong += static_cast<double> (flac[0][i]) == expected ? 0 : 1;
    }
    EXPECT_EQ (wrong, 0u);

    // --format decides over the name, in both directions; '-o -' stays a WAV.
    ASSERT_EQ (renderTo ({ "-o", ws.path ("asked.out"), "--format", "flac" }).exitCode, 0);
    EXPECT_EQ (magic ("asked.out"), "fLaC");
    EXPECT_EQ (readMono (ws.file ("asked.out")), flac[0]);
    ASSERT_EQ (renderTo ({ "-o", ws.path ("named.flac"), "--format=wav" }).exitCode, 0);
    EXPECT_EQ (magic ("named.flac"), "RIFF");
    EXPECT_EQ (corvane::cli::readWav (ws.file ("named.flac")).channels.at (0), reference);
    const auto piped = renderTo ({ "-o", "-" });
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    EXPECT_EQ (piped.outBytes.toString().substring (0, 4), "RIFF");

    // A format it does not write, and a rate FLAC cannot hold, are refused before anything
    // is written.
    corvane::cli::writeWav (ws.file ("fast.wav"), { Signal (pair.a.begin(), pair.a.begin() + 48000) }, 768000.0);
    const auto before = ws.snapshot();
    const auto unknown = renderTo ({ "-o", ws.path ("blend.mp3"), "--format", "mp3" });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_EQ (unknown.err, "corvane: render: --format is wav or flac, not 'mp3'\n");
    const auto tooFast = ws.corvane ({ "render", ws.path ("fast.wav"), ws.path ("fast.wav"), "-o", ws.path ("fast.flac") });
    EXPECT_EQ (tooFast.exitCode, 2);
    EXPECT_EQ (tooFast.err, "corvane: FLAC holds whole sample rates up to 655350 Hz, not 768000 Hz; write a WAV file instead\n");
    EXPECT_TRUE (ws.snapshot() == before);
}

TEST (CliFormats, FileCutShortIsReadForWhatItHolds)
{
    // An uncompressed file whose header claims more than it holds (a recorder that never
    // finished its header, a copy cut off by a full disk) gives the samples it holds; a
    // compressed one whose stream ends early is refused, as nothing bounds what it claims.
    const Workspace ws;
    const auto pair = drumTake();
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (ws.file ("b.wav").loadFileAsData (bytes));
    ASSERT_TRUE (ws.file ("cut.wav").replaceWithData (bytes.getData(), bytes.getSize() - 4800 * 4));
    corvane::cli::writeWav (ws.file ("held.wav"), { Signal (pair.b.begin(), pair.b.end() - 4800) }, rate);
    // huge.wav: the whole file, but its data chunk claims almost 4 GB.
    auto* data = static_cast<char*> (bytes.getData());
    size_t chunk = 12;
    while (chunk + 8 <= bytes.getSize() && std::memcmp (data + chunk, "data", 4) != 0)
        chunk += 8 + juce::ByteOrder::littleEndianInt (data + chunk + 4);
    ASSERT_LT (chunk + 8, bytes.getSize());
    const unsigned char claimed[] = { 0xc0, 0xff, 0xff, 0xff };
    std::memcpy (data + chunk + 4, claimed, 4);
    ASSERT_TRUE (ws.file ("huge.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    const auto render = [&] (const char* b, const char* out)
    { return ws.corvane ({ "render", ws.path ("a.wav"), ws.path (b), "--tilt", "40", "--delay-ms", "-0.5", "-o", ws.path (out) }); };
    for (const auto& [b, out] : { std::pair ("b.wav", "whole.wav"), std::pair ("cut.wav", "cut-out.wav"), std::pair ("held.wav", "held-out.wav"), std::pair ("huge.wav", "huge-out.wav") })
    {
        const auto run = render (b, out);
        ASSERT_EQ (run.exitCode, 0) << b << ": " << run.err;
    }
    const auto blend = [&] (const char* name)
    { return corvane::cli::readWav (ws.file (name)).channels.at (0); };
    EXPECT_EQ (blend ("cut-out.wav"), blend ("held-out.wav"));
    EXPECT_EQ (blend ("huge-out.wav"), blend ("whole.wav"));

    ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("b.flac"), { pair.b }, rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
    bytes.reset();
    ASSERT_TRUE (ws.file ("b.flac").loadFileAsData (bytes));
    ASSERT_TRUE (ws.file ("cut.flac").replaceWithData (bytes.getData(), bytes.getSize() / 2));
    const auto flac = render ("cut.flac", "flac-out.wav");
    EXPECT_EQ (flac.exitCode, 2);
    EXPECT_EQ (flac.err, "corvane: " + ws.path ("cut.flac") + " is cut short or damaged: its header claims " + std::to_string (pair.b.size()) + " samples per channel, more than the file holds\n");
    EXPECT_FALSE (ws.file ("flac-out.wav").exists());
    const auto aligned = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("cut.flac") });
    EXPECT_EQ (aligned.exitCode, 2);
    EXPECT_EQ (aligned.err, "corvane: " + ws.path ("cut.flac") + " could not be read to its end\n");
}

/** Hostile XML in a WAV's metadata: an entity that refers to itself, two that refer to
    each other, a processing instruction after the root's first child; in iXML and axml. */
struct HostileChunk
{
    const char* name;
    const char* id;
    std::string xml;
};

std::vector<HostileChunk> hostileChunks()
{
    return {
        { "iXML entity loop", "iXML", testfiles::entityLoopXml() },
        { "iXML entity cycle", "iXML", testfiles::entityCycleXml() },
        { "iXML late processing instruction", "iXML", testfiles::latePiXml() },
        { "axml entity loop", "axml", testfiles::entityLoopXml() },
    };
}

/** a.wav and b.wav of a drum take as 16-bit WAVs, and each with every hostile chunk. */
void writeHostilePairs (const Workspace& ws)
{
    const auto pair = drumTake();
    const auto a = testfiles::plainWav (pair.a, rate), b = testfiles::plainWav (pair.b, rate);
    ASSERT_TRUE (ws.file ("a.wav").replaceWithData (a.data(), a.size()));
    ASSERT_TRUE (ws.file ("b.wav").replaceWithData (b.data(), b.size()));
    int i = 0;
    for (const auto& chunk : hostileChunks())
    {
        const auto hostileA = testfiles::withChunk (a, chunk.id, chunk.xml), hostileB = testfiles::withChunk (b, chunk.id, chunk.xml);
        ASSERT_NE (hostileA.size(), a.size());
        ASSERT_TRUE (ws.file ("a" + juce::String (i) + ".wav").replaceWithData (hostileA.data(), hostileA.size()));
        ASSERT_TRUE (ws.file ("b" + juce::String (i) + ".wav").replaceWithData (hostileB.data(), hostileB.size()));
        ++i;
    }
}

TEST (CliHostileMetadata, AlignAndRenderReadTheAudioOnly)
{
    const Workspace ws;
    writeHostilePairs (ws);
    const auto align = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.wav") });
    ASSERT_EQ (align.exitCode, 0) << align.err;
    ASSERT_EQ (ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("b.wav"), "--align", "-o", ws.path ("plain.wav") }).exitCode, 0);
    const auto plain = corvane::cli::readWav (ws.file ("plain.wav")).channels.at (0);

    int i = 0;
    for (const auto& chunk : hostileChunks())
    {
        SCOPED_TRACE (chunk.name);
        const auto a = ws.path ("a" + juce::String (i) + ".wav"), b = ws.path ("b" + juce::String (i) + ".wav");
        const auto out = "out" + juce::String (i++) + ".wav";
        const auto run = ws.corvane ({ "align", a, b });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.out, align.out);
        const auto rendered = ws.corvane ({ "render", a, b, "--align", "-o", ws.path (out) });
        ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
        EXPECT_EQ (corvane::cli::readWav (ws.file (out)).channels.at (0), plain);
    }
}

TEST (CliHostileMetadata, Lv2RenderReadsTheAudioOnly)
{
    // The sanitizer builds build no corvane-lv2-render (tests/cli/CMakeLists.txt).
    if (!juce::File (CORVANE_LV2_RENDER).existsAsFile())
        GTEST_SKIP() << "corvane-lv2-render is not built here";

    const Workspace ws;
    writeHostilePairs (ws);
    const std::vector<std::string> options{ "--bundle", CORVANE_LV2_BUNDLE, "--tilt", "20", "--delay-ms", "-0.5", "--flip" };
    const auto render = [&] (const std::string& a, const std::string& b, const juce::String& out)
    {
        std::vector<std::string> args{ a, b, "-o", ws.path (out) };
        args.insert (args.end(), options.begin(), options.end());
        return ws.corvaneLv2Render (args);
    };
    ASSERT_EQ (render (ws.path ("a.wav"), ws.path ("b.wav"), "plain.wav").exitCode, 0);
    const auto plain = corvane::cli::readWav (ws.file ("plain.wav")).channels.at (0);

    for (size_t i = 0; i < hostileChunks().size(); ++i)
    {
        SCOPED_TRACE (hostileChunks()[i].name);
        const auto n = juce::String ((int) i);
        const auto run = render (ws.path ("a" + n + ".wav"), ws.path ("b" + n + ".wav"), "out" + n + ".wav");
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (corvane::cli::readWav (ws.file ("out" + n + ".wav")).channels.at (0), plain);
    }
}
} // namespace
