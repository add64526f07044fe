// Inputs whose length is out of the ordinary: near 2^31 samples.

#include "tests/cli/CliSupport.h"
#include "tests/helpers/TestSoundFiles.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
namespace sig = corvane::signals;
namespace testfiles = corvane::testfiles;
using corvane::cli::Workspace;

constexpr double rate = 48000.0;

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

    // A render holds the files in memory: refused before any is read, with one sentence.
    const auto render = ws.corvane ({ "render", ws.path ("long.wav"), ws.path ("b.wav"), "-o", ws.path ("out.wav") });
    EXPECT_EQ (render.exitCode, 2) << render.err;
    EXPECT_EQ (render.err.rfind ("corvane: " + ws.path ("long.wav") + " is too long to render on this machine", 0), 0u) << render.err;
    EXPECT_EQ (render.err.find ('\n'), render.err.size() - 1) << render.err;
    EXPECT_FALSE (ws.file ("out.wav").exists());
}
} // namespace
