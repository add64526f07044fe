// 'corvane render' and 'corvane-lv2-render' on whole recordings as a user runs them: the
// built tools on a 10-minute and a 60-minute pair at 48 kHz (32-bit float WAV), timed from
// start to exit, with their peak resident memory. Given an earlier build of the tools, it
// runs them too, taking turns, so both are measured in the same run on the same files,
// which are written first and read from the page cache.

#include "bench/ToolRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace corvane::bench;

/** One way of rendering, by the build measured and, when given, the earlier one. */
struct Mode
{
    const char* name;
    std::vector<std::string> (*arguments) (const std::string& tool, const std::string& a, const std::string& b, const std::string& out);
    std::string tool, earlierTool;
};

struct Figures
{
    std::vector<double> wall, memory;
};
} // namespace

int main (int argc, char** argv)
{
    // Arguments: turns per file (1), then an earlier corvane and corvane-lv2-render to
    // compare with.
    const int turns = argc > 1 ? std::max (1, std::atoi (argv[1])) : 1;
    const std::string earlierCorvane = argc > 2 ? argv[2] : "";
    const std::string earlierLv2 = argc > 3 ? argv[3] : "";

    const ScratchFolder folder ("corvane-render-bench");
    const auto& dir = folder.dir;
    struct Pair
    {
        const char* name;
        double seconds;
        juce::File a, b;
    };
    std::vector<Pair> pairs{ { "10-minute", 600.0, dir.getChildFile ("a10.wav"), dir.getChildFile ("b10.wav") },
                             { "60-minute", 3600.0, dir.getChildFile ("a60.wav"), dir.getChildFile ("b60.wav") } };
    for (const auto& pair : pairs)
    {
        if (!writePair (pair.a, pair.b, pair.seconds, 32))
        {
            std::fprintf (stderr, "writing the test files failed\n");
            return 1;
        }
    }

    const std::vector<Mode> modes{
        { "corvane render", [] (const std::string& tool, const std::string& a, const std::string& b, const std::string& out)
          { return std::vector<std::string>{ tool, "render", a, b, "-o", out, "--force" }; },
          CORVANE_TOOL,
          earlierCorvane },
        { "corvane render --align", [] (const std::string& tool, const std::string& a, const std::string& b, const std::string& out)
          { return std::vector<std::string>{ tool, "render", a, b, "-o", out, "--force", "--align" }; },
          CORVANE_TOOL,
          earlierCorvane },
        { "corvane render -o -", [] (const std::string& tool, const std::string& a, const std::string& b, const std::string&)
          { return std::vector<std::string>{ tool, "render", a, b, "-o", "-" }; },
          CORVANE_TOOL,
          earlierCorvane },
        { "corvane-lv2-render", [] (const std::string& tool, const std::string& a, const std::string& b, const std::string& out)
          { return std::vector<std::string>{ tool, "--bundle", CORVANE_LV2_BUNDLE, a, b, "-o", out, "--force" }; },
          CORVANE_LV2_RENDER,
          earlierLv2 },
    };

    const auto out = dir.getChildFile ("out.wav").getFullPathName().toStdString();
    std::printf ("48 kHz, 32-bit float WAV pairs, %d turn(s) each, wall time from start to exit, peak resident memory; %u cores\n", turns, std::thread::hardware_concurrency());
    for (const auto& pair : pairs)
    {
        const auto a = pair.a.getFullPathName().toStdString(), b = pair.b.getFullPathName().toStdString();
        std::printf ("%s pair (2 x %.0f MB)\n", pair.name, (double) pair.a.getSize() / 1.0e6);
        for (const auto& mode : modes)
        {
            Figures now, before;
            for (int turn = 0; turn < turns; ++turn)
            {
                for (auto* figures : { &now, &before })
                {
                    const auto& tool = figures == &now ? mode.tool : mode.earlierTool;
                    if (tool.empty())
                        continue;
                    // The output of the turn before goes first, so no turn pays for removing it.
                    juce::File (out).deleteFile();
                    const auto run = runTool (mode.arguments (tool, a, b, out));
                    if (run.status != 0)
                    {
                        std::fprintf (stderr, "%s (%s) failed: exit status %d\n", mode.name, tool.c_str(), run.status);
                        return 1;
                    }
                    figures->wall.push_back (run.wallSeconds);
                    figures->memory.push_back (run.peakMegabytes);
                }
            }
            std::printf ("  %-24s %7.2f s %8.1f MB", mode.name, median (now.wall), median (now.memory));
            if (!before.wall.empty())
                std::printf ("   earlier build: %7.2f s %8.1f MB   time %.3f of it", median (before.wall), median (before.memory), median (now.wall) / median (before.wall));
            std::printf ("\n");
            std::fflush (stdout);
        }
    }
    return 0;
}
