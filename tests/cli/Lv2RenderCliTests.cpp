// corvane-lv2-render: the built LV2 bundle, hosted through lilv as a DAW hosts it, renders
// files sample for sample as 'corvane render' does. The bundle is always given with
// --bundle, so nothing installed for the user plays a part.

#include "tests/cli/CliSupport.h"
#include "tests/helpers/TestSoundFiles.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>

namespace
{
namespace sig = corvane::signals;
namespace testfiles = corvane::testfiles;
using corvane::cli::Signal;
using corvane::cli::Workspace;

// Every file the tests write uses this rate, except b44.wav at 44100 Hz, which is there to be
// refused. It is a whole number, so the casts to int lose nothing.
constexpr double rate = 48000.0;

/** A two-microphone take of drum hits: B 0.74 ms late and inverted. A lasts 1.5 s and 77
    samples, so neither it nor the latency tail ends on a whole block; B comes as long as A
    (b.wav), longer (b-long.wav) and shorter (b-short.wav). Also both as integer files,
    A of 16 bits and B of 24; and B as a FLAC, whole (b.flac), cut short by a full disk
    (cut.flac) and of a length its header leaves unknown (stream.flac). */
struct Lv2RenderFixture
{
    // The order matters: a is filled first because the cuts of B take their length from it, and
    // the two broken FLACs are made from b.flac once that is on disk.
    Lv2RenderFixture()
    {
        auto source = sig::drumHits (rate, 1.7, 5.0, 44);
        sig::normalise (source, 0.5f);
        sig::MicModel mic;
        // Half a sample off the grid, so no whole-sample shift lines B up with A: 35.5 / 48 is
        // about 0.74 ms.
        mic.offsetSamples = 35.5;
        mic.inverted = true;
        const auto pair = sig::recordPair (source, rate, mic);

        // 1.5 s is 72000 samples, and 77 more make 72077, the count the cut-short warning is
        // expected to name. The copy checks no bounds, so the recording must be at least this
        // long.
        a.assign (pair.a.begin(), pair.a.begin() + 72077);
        // Gives the first length samples of B. Nothing checks the length against B's own, so a
        // caller must stay within the recording.
        const auto cut = [&pair] (size_t length)
        { return Signal (pair.b.begin(), pair.b.begin() + (std::ptrdiff_t) length); };
        corvane::cli::writeWav (ws.file ("a.wav"), { a }, rate);
        corvane::cli::writeWav (ws.file ("b.wav"), { cut (a.size()) }, rate);
        corvane::cli::writeWav (ws.file ("b-long.wav"), { pair.b }, rate);
        // One second of B, which leaves the last 24077 samples of A with nothing beside them.
        corvane::cli::writeWav (ws.file ("b-short.wav"), { cut (48000) }, rate);
        corvane::cli::writeWav (ws.file ("a16.wav"), { a }, rate, 16);
        corvane::cli::writeWav (ws.file ("b24.wav"), { cut (a.size()) }, rate, 24);

        testfiles::writeSoundFile (ws.path ("b.flac"), { cut (a.size()) }, static_cast<int> (rate), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        juce::MemoryBlock bytes;
        ws.file ("b.flac").loadFileAsData (bytes);
        // Only the tail goes, so the header still promises the full length. The size is unsigned:
        // a FLAC of fewer than 4000 bytes would wrap round to a huge count.
        ws.file ("cut.flac").replaceWithData (bytes.getData(), bytes.getSize() - 4000);
        ws.file ("b.flac").copyFileTo (ws.file ("stream.flac"));
        // Changes the file in place, hence the copy: b.flac has to keep its length for the case
        // that reads it whole.
        testfiles::forgetFlacLength (ws.path ("stream.flac"));
    }

    Workspace ws;
    Signal a;
};

// Gives both tools the same inputs and options and compares the two files they write. The
// command-line tool's render is the reference, so this shows that the two agree, not that the
// blend itself is right.
TEST (CliLv2Render, RendersAsTheCommandLineToolDoes)
{
    const struct
    {
        const char* name;
        const char *a, *b;
        std::vector<std::string> options;
    } cases[] = {
        { "defaults", "a.wav", "b.wav", {} },
        { "every setting away from its default", "a.wav", "b.wav", { "--tilt", "30", "--law", "equal-power", "--delay-ms", "-2.5", "--flip", "--in-gain", "3", "--out-gain", "-6" } },
        { "B longer than A, values after '='", "a.wav", "b-long.wav", { "--tilt=-40", "--delay-ms=4.25", "--out-gain=2" } },
        { "B shorter than A", "a.wav", "b-short.wav", { "--tilt", "100", "--flip", "--in-gain", "-3" } },
        { "integer files", "a16.wav", "b24.wav", { "--tilt", "15", "--delay-ms", "0.6" } },
        { "a FLAC B", "a.wav", "b.flac", { "--tilt", "-20", "--delay-ms", "0.74", "--flip" } },
        { "a FLAC B of unknown length", "a.wav", "stream.flac", { "--delay-ms", "0.74", "--flip" } },
    };

    const Lv2RenderFixture f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case after the first replaces the last one's lv2.wav.
        f.ws.file ("cli.wav").deleteFile();
        // No --force here, so a cli.wav left by the case before would make the tool refuse with
        // exit code 2; that is why it is deleted first.
        std::vector<std::string> cliArgs{ "render", f.ws.path (c.a), f.ws.path (c.b), "-o", f.ws.path ("cli.wav") };
        std::vector<std::string> lv2Args{ "--bundle", CORVANE_LV2_BUNDLE, f.ws.path (c.a), f.ws.path (c.b), "-o", f.ws.path ("lv2.wav"), "--force" };
        cliArgs.insert (cliArgs.end(), c.options.begin(), c.options.end());
        lv2Args.insert (lv2Args.end(), c.options.begin(), c.options.end());

        const auto cli = f.ws.corvane (cliArgs);
        const auto lv2 = f.ws.corvaneLv2Render (lv2Args);
        // A failed run ends the whole test, since the files read below would be absent or left
        // over from another case.
        ASSERT_EQ (cli.exitCode, 0) << cli.err;
        ASSERT_EQ (lv2.exitCode, 0) << lv2.err;
        // Success has to be silent too: a warning about the FLAC of unknown length, for one, would
        // fail here.
        EXPECT_EQ (lv2.err, "");

        const auto expected = corvane::cli::readWav (f.ws.file ("cli.wav"));
        const auto actual = corvane::cli::readWav (f.ws.file ("lv2.wav"));
        ASSERT_EQ (actual.channels.size(), 1u);
        EXPECT_EQ (actual.sampleRate, rate);
        EXPECT_TRUE (actual.isFloat && actual.bitsPerSample == 32);
        // OUT is as long as A whatever B's length, so b-long.wav and b-short.wav must both give
        // 72077 samples.
        ASSERT_EQ (actual.channels[0].size(), f.a.size());
        ASSERT_EQ (expected.channels.at (0).size(), f.a.size());

        // Not bit for bit: 1.0e-6 is 120 dB below full scale.
        EXPECT_LE (corvane::cli::maxDifference (actual.channels[0], expected.channels[0]), 1.0e-6f);
        // Two silent files would agree perfectly, so the output must also reach a tenth of A's
        // level.
        EXPECT_GT (sig::rms (actual.channels[0]), 0.1 * sig::rms (f.a));
    }

    // An OUT ending in .flac is a 24-bit FLAC for both, as close as the blends are.
    const auto cli = f.ws.corvane ({ "render", f.ws.path ("a.wav"), f.ws.path ("b.wav"), "-o", f.ws.path ("cli.flac") });
    const auto lv2 = f.ws.corvaneLv2Render ({ "--bundle", CORVANE_LV2_BUNDLE, f.ws.path ("a.wav"), f.ws.path ("b.wav"), "-o", f.ws.path ("lv2.flac") });
    ASSERT_EQ (cli.exitCode, 0) << cli.err;
    ASSERT_EQ (lv2.exitCode, 0) << lv2.err;
    testfiles::Channels expected, actual;
    int expectedRate = 0, actualRate = 0;
    ASSERT_TRUE (testfiles::readSoundFile (f.ws.path ("cli.flac"), expected, expectedRate));
    ASSERT_TRUE (testfiles::readSoundFile (f.ws.path ("lv2.flac"), actual, actualRate));
    EXPECT_EQ (actualRate, expectedRate);
    ASSERT_EQ (actual.size(), 1u);
    ASSERT_EQ (expected.size(), 1u);
    // Each tool rounds to 24 bits by itself, so blends that differ by less than 1.0e-6 can land
    // one step further apart. One step is 1 / 2^23, about 1.2e-7.
    EXPECT_LE (corvane::cli::maxDifference (actual[0], expected[0]), 1.0e-6f + 1.0f / 8388608.0f);
    EXPECT_GT (sig::rms (actual[0]), 0.1 * sig::rms (f.a));
}

TEST (CliLv2Render, ASilentBPlaysAAloneWhateverTheBlend)
{
    // Nothing on B: the LV2 has no B, and plays A with its gains, neither blended, flipped
    // nor offset against itself (the command-line tool, whose B is a file, blends silence).
    const Lv2RenderFixture f;
    corvane::cli::writeWav (f.ws.file ("silent.wav"), { Signal (f.a.size(), 0.0f) }, rate);
    // Each setting would show if it were applied to a blend: under the linear law a tilt of 80
    // alone would leave A at a tenth of its level.
    const auto lv2 = f.ws.corvaneLv2Render ({ "--bundle", CORVANE_LV2_BUNDLE, f.ws.path ("a.wav"), f.ws.path ("silent.wav"), "-o", f.ws.path ("lv2.wav"), "--tilt", "80", "--flip", "--delay-ms", "3", "--in-gain", "-6", "--out-gain", "2" });
    ASSERT_EQ (lv2.exitCode, 0) << lv2.err;
    const auto out = corvane::cli::readWav (f.ws.file ("lv2.wav")).channels.at (0);
    ASSERT_EQ (out.size(), f.a.size());
    // The two gains add up in decibels, -6 + 2 = -4, a factor of about 0.63 on every sample of A.
    const float gain = juce::Decibels::decibelsToGain (-4.0f);
    float worst = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - gain * f.a[i]));
    EXPECT_LE (worst, 1.0e-5f);
}

TEST (CliLv2Render, WarnsOfAWavCutShortAsTheCommandLineToolDoes)
{
    const Lv2RenderFixture f;
    const auto whole = testfiles::plainWav (f.a, static_cast<int> (rate));
    // Keeps the 44 bytes of header and 50000 mono samples of 2 bytes, 100044 bytes in all, while
    // the header goes on claiming 72077 samples.
    f.ws.file ("cut.wav").replaceWithData (whole.data(), 44 + 2 * 50000);

    const auto cli = f.ws.corvane ({ "render", f.ws.path ("a.wav"), f.ws.path ("cut.wav"), "-o", f.ws.path ("cli.wav") });
    const auto lv2 = f.ws.corvaneLv2Render ({ "--bundle", CORVANE_LV2_BUNDLE, f.ws.path ("a.wav"), f.ws.path ("cut.wav"), "-o", f.ws.path ("lv2.wav") });
    const auto warning = f.ws.path ("cut.wav") + " is cut short: its header gives 72077 samples per channel, the file holds 50000\n";
    // A WAV cut short is still rendered, with a warning and exit code 0, whereas cut.flac is
    // refused with 2 in the last test.
    EXPECT_EQ (cli.exitCode, 0);
    EXPECT_EQ (lv2.exitCode, 0);
    // The whole of standard error is compared, so a second line or another wording fails. Only the
    // tool's name may differ between the two.
    EXPECT_EQ (cli.err, "corvane: warning: " + warning);
    EXPECT_EQ (lv2.err, "corvane-lv2-render: warning: " + warning);
    EXPECT_LE (corvane::cli::maxDifference (corvane::cli::readWav (f.ws.file ("lv2.wav")).channels.at (0), corvane::cli::readWav (f.ws.file ("cli.wav")).channels.at (0)), 1.0e-6f);
}

TEST (CliLv2Render, KeepsTheTimeReferenceOfAsBroadcastWav)
{
    const Lv2RenderFixture f;
    // Ten hours are 36000 s, or 1728000000 samples. The odd 1234 on top catches a reference
    // rounded to whole seconds.
    constexpr std::uint64_t tenOClock = 48000ull * 36000ull + 1234ull;
    ASSERT_TRUE (testfiles::writeBroadcastWav (f.ws.path ("bwf.wav"), f.a, static_cast<int> (rate), tenOClock, "scene 4 take 2"));
    for (const auto* out : { "lv2.wav", "lv2.flac" })
    {
        SCOPED_TRACE (out);
        const auto run = f.ws.corvaneLv2Render ({ "--bundle", CORVANE_LV2_BUNDLE, f.ws.path ("bwf.wav"), f.ws.path ("b.wav"), "-o", f.ws.path (out) });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        testfiles::BroadcastChunk chunk;
        const bool wav = juce::String (out).endsWith (".wav");
        // One check for both outputs: the WAV must have the chunk and the FLAC must not. Only for
        // the WAV is there a time reference to compare.
        ASSERT_EQ (testfiles::readBroadcastChunk (f.ws.path (out), chunk), wav);
        if (wav)
        {
            EXPECT_EQ (chunk.timeReference, tenOClock);
        }
    }
}

TEST (CliLv2Render, RefusesWithOneLineAndWritesNothing)
{
    const Lv2RenderFixture f;
    const std::string bundle (CORVANE_LV2_BUNDLE);
    const auto a = f.ws.path ("a.wav"), b = f.ws.path ("b.wav"), out = f.ws.path ("out.wav");
    // The same samples as A under another rate, so the rate is the only reason to refuse it.
    corvane::cli::writeWav (f.ws.file ("b44.wav"), { f.a }, 44100.0);
    const auto taken = f.ws.path ("taken.wav");
    corvane::cli::writeWav (f.ws.file ("taken.wav"), { f.a }, rate);
    corvane::cli::writeWav (f.ws.file ("empty.wav"), { Signal() }, rate);
    // Taken after the last input is written and before the first run. A file changed by one case
    // therefore fails that case and also those after it.
    const auto before = f.ws.snapshot();

    const struct
    {
        std::vector<std::string> args;
        // 2 stands for arguments or files the tool will not take, 1 for a bundle it cannot find.
        // That last case names the workspace folder itself, which exists but is no LV2 bundle.
        int exitCode;
        // A part of the line is enough, so the cases need not spell out the workspace's path.
        const char* message;
    } cases[] = {
        { {}, 2, "expected A.wav B.wav -o OUT.wav" },
        { { a, b }, 2, "expected A.wav B.wav -o OUT.wav" },
        { { a, b, "-o", out, "--tilt", "lots" }, 2, "--tilt needs a number, not 'lots'" },
        { { a, b, "-o", out, "--law", "cubic" }, 2, "--law is linear or equal-power, not 'cubic'" },
        { { a, b, "-o", out, "--flip=yes" }, 2, "--flip takes no value" },
        { { a, b, "-o", out, "--wet", "50" }, 2, "unknown option --wet" },
        { { "--bundle", bundle, a, b, "-o", out, "--delay-ms", "10.5" }, 2, "--delay-ms must lie between -10 and 10, not 10.5" },
        { { "--bundle", bundle, a, b, "-o", out, "--tilt", "1e300" }, 2, "--tilt must lie between -100 and 100, not 1e+300" },
        { { "--bundle", bundle, a, b, "-o", out, "--in-gain=-3.5e38" }, 2, "--in-gain must lie between -24 and 24, not -3.5e+38" },
        { { "--bundle", bundle, a, f.ws.path ("b44.wav"), "-o", out }, 2, "resample one of them first" },
        { { "--bundle", bundle, a, f.ws.path ("missing.wav"), "-o", out }, 2, "missing.wav does not exist" },
        { { "--bundle", bundle, a, f.ws.path ("cut.flac"), "-o", out }, 2, "cut.flac is cut short or damaged" },
        { { "--bundle", bundle, f.ws.path ("empty.wav"), b, "-o", out }, 2, "empty.wav holds no samples" },
        { { "--bundle", bundle, a, b, "-o", a, "--force" }, 2, "refusing to overwrite the input " },
        { { "--bundle", bundle, a, b, "-o", taken }, 2, "taken.wav exists; add --force to replace it" },
        { { "--bundle", f.ws.path (""), a, b, "-o", out }, 1, "no LV2 bundle at " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.args));
        const auto run = f.ws.corvaneLv2Render (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_EQ (run.out, "");
        // Counting line ends catches usage text printed after the message, and also a message
        // without its line end.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Searching backwards from position 0 can match only at the very start, so the line has to
        // begin with the tool's name.
        EXPECT_EQ (run.err.rfind ("corvane-lv2-render: ", 0), 0u) << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        // Also notices an out.wav that was begun and left behind, and an input touched despite
        // --force.
        EXPECT_TRUE (f.ws.snapshot() == before) << "a file changed";
    }
}
} // namespace
