// Inputs whose length is out of the ordinary: near 2^31 samples, unknown to the header
// (a FLAC from a streaming encoder), or shorter than the header says (a WAV cut short).

#include "tests/cli/CliSupport.h"
#include "tests/helpers/TestSoundFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdint>

namespace
{
namespace sig = corvane::signals;
namespace testfiles = corvane::testfiles;
using corvane::cli::Workspace;

constexpr double rate = 48000.0;

/** A drum take heard by two mics, B 0.5 ms late and inverted, 2 s: a.wav, and B as b.wav. */
sig::MicPair writeTake (const Workspace& ws)
{
    auto source = sig::drumHits (rate, 2.0, 4.0, 17);
    sig::normalise (source, 0.5f);
    sig::MicModel mic;
    mic.offsetSamples = 24.0;
    mic.inverted = true;
    const auto pair = sig::recordPair (source, rate, mic);
    corvane::cli::writeWav (ws.file ("a.wav"), { pair.a }, rate);
    corvane::cli::writeWav (ws.file ("b.wav"), { pair.b }, rate);
    return pair;
}

TEST (CliInputLength, FlacOfUnknownLengthIsReadToItsEnd)
{
    const Workspace ws;
    const auto take = writeTake (ws);
    ASSERT_TRUE (testfiles::writeSoundFile (ws.path ("b.flac"), { take.b }, static_cast<int> (rate), SF_FORMAT_FLAC | SF_FORMAT_PCM_24));
    ws.file ("b.flac").copyFileTo (ws.file ("stream.flac"));
    ASSERT_TRUE (testfiles::forgetFlacLength (ws.path ("stream.flac")));

    // The same file, its length known or not, gives the same result and the same blend.
    const auto known = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("b.flac") });
    const auto unknown = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("stream.flac") });
    ASSERT_EQ (known.exitCode, 0) << known.err;
    EXPECT_EQ (unknown.exitCode, 0) << unknown.err;
    EXPECT_EQ (unknown.out, known.out);
    EXPECT_EQ (unknown.err, "");

    for (const auto* name : { "b.flac", "stream.flac" })
    {
        const auto run = ws.corvane ({ "render", ws.path ("a.wav"), ws.path (name), "-o", ws.path (juce::String (name) + ".wav"), "--tilt", "20" });
        ASSERT_EQ (run.exitCode, 0) << name << ": " << run.err;
    }
    const auto fromKnown = corvane::cli::readWav (ws.file ("b.flac.wav"));
    const auto fromUnknown = corvane::cli::readWav (ws.file ("stream.flac.wav"));
    ASSERT_EQ (fromUnknown.channels.size(), 1u);
    ASSERT_EQ (fromUnknown.channels[0].size(), take.a.size());
    EXPECT_EQ (corvane::cli::maxDifference (fromUnknown.channels[0], fromKnown.channels.at (0)), 0.0f);
}

TEST (CliInputLength, WavCutShortIsReadAsFarAsItGoesWithAWarning)
{
    const Workspace ws;
    const auto take = writeTake (ws);
    // B as a 16-bit WAV, cut at 1.5 s as by a full disk, and the same 1.5 s whole.
    const auto whole = testfiles::plainWav (take.b, static_cast<int> (rate));
    constexpr size_t present = 72000;
    ws.file ("cut.wav").replaceWithData (whole.data(), 44 + 2 * present);
    const auto head = testfiles::plainWav (corvane::cli::Signal (take.b.begin(), take.b.begin() + present), static_cast<int> (rate));
    ws.file ("head.wav").replaceWithData (head.data(), head.size());

    const auto warning = "corvane: warning: " + ws.path ("cut.wav") + " is cut short: its header gives " + std::to_string (take.b.size()) + " samples per channel, the file holds " + std::to_string (present) + "\n";

    // Once per file, whatever the command; the exit status and everything else as for the
    // part that is there.
    const auto align = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("cut.wav") });
    const auto alignHead = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("head.wav") });
    ASSERT_EQ (alignHead.exitCode, 0) << alignHead.err;
    EXPECT_EQ (align.exitCode, 0);
    EXPECT_EQ (align.err, warning);
    EXPECT_EQ (align.out, alignHead.out);

    const auto scan = ws.corvane ({ "align", ws.path ("a.wav"), ws.path ("cut.wav"), ws.path ("b.wav"), "--scan", "--json" });
    EXPECT_EQ (scan.exitCode, 0);
    EXPECT_EQ (scan.err, warning);

    const auto render = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("cut.wav"), "-o", ws.path ("cut-out.wav"), "--align" });
    const auto renderHead = ws.corvane ({ "render", ws.path ("a.wav"), ws.path ("head.wav"), "-o", ws.path ("head-out.wav"), "--align" });
    ASSERT_EQ (renderHead.exitCode, 0) << renderHead.err;
    EXPECT_EQ (render.exitCode, 0);
    EXPECT_EQ (render.err, warning);
    EXPECT_EQ (corvane::cli::maxDifference (corvane::cli::readWav (ws.file ("cut-out.wav")).channels.at (0), corvane::cli::readWav (ws.file ("head-out.wav")).channels.at (0)), 0.0f);
}

// As many 16-bit frames as a WAV's 32-bit sizes allow: 2^31 - 19, 12.4 hours at 48 kHz.
constexpr std::uint32_t longestWavFrames = (0xffffffffu - 36u) / 2u;

TEST (CliInputLength, FileNearTwoToTheThirtyOneSamples)
{
    const Workspace ws;
    ASSERT_TRUE (testfiles::writeSparseWav (ws.path ("long.wav"), longestWavFrames, static_cast<int> (rate)));
    ASSERT_EQ (ws.file ("long.wav").getSize(), 44 + 2 * static_cast<juce::int64> (longestWavFrames));
    auto b = sig::drumHits (rate, 1.0, 4.0, 3);
    sig::normalise (b, 0.5f);
    corvane::cli::writeWav (ws.file ("b.wav"), { b }, rate);

    // Align reads it window by window, to its end: every window of the silent file is quiet.
    for (const auto& pinned : std::vector<std::vector<std::string>>{ {}, { "--start", "44739" } })
    {
        auto args = std::vector<std::string>{ "align", ws.path ("long.wav"), ws.path ("b.wav") };
        args.insert (args.end(), pinned.begin(), pinned.end());
        SCOPED_TRACE (pinned.empty() ? "searched" : "pinned near the end");
        const auto run = ws.corvane (args);
        EXPECT_EQ (run.exitCode, 1) << run.err;
        EXPECT_NE (run.err.find ("Signal too quiet"), std::string::npos) << run.err;
        EXPECT_EQ (run.err.find ("unexpected"), std::string::npos) << run.err;
    }
}
} // namespace
