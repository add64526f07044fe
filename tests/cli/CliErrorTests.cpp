// How 'corvane' refuses: exit status, the one line it prints, and that it leaves every
// file as it was.

#include "tests/cli/CliSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace sig = corvane::signals;
using corvane::cli::Workspace;

/** Arguments with "@name" standing for the workspace file name. */
std::vector<std::string> expand (const Workspace& ws, const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    for (const auto& a : args)
        out.push_back (a.rfind ('@', 0) == 0 ? ws.path (a.substr (1)) : a);
    return out;
}

/** Mono a.wav and b.wav of one source at 48 kHz, b44.wav at 44.1 kHz, a silent quiet.wav,
    a stereo ab.wav, a text file named notes.wav and a link to b.wav. */
void writeInputs (const Workspace& ws)
{
    auto source = sig::drumHits (48000.0, 1.0, 4.0, 3);
    sig::normalise (source, 0.5f);
    corvane::cli::writeWav (ws.file ("a.wav"), { source }, 48000.0);
    corvane::cli::writeWav (ws.file ("b.wav"), { sig::fractionalDelay (source, 10.0) }, 48000.0);
    corvane::cli::writeWav (ws.file ("b44.wav"), { source }, 44100.0);
    corvane::cli::writeWav (ws.file ("quiet.wav"), { sig::Signal (source.size()) }, 48000.0);
    corvane::cli::writeWav (ws.file ("ab.wav"), { source, source }, 48000.0);
    corvane::cli::writeWav (ws.file ("short.wav"), { sig::Signal (source.begin(), source.begin() + 2400) }, 48000.0);
    ws.file ("notes.wav").replaceWithText ("Take 3: snare top and bottom.\n");
    ws.file ("sub").createDirectory();
    ASSERT_TRUE (ws.file ("b.wav").createSymbolicLink (ws.file ("link-to-b.wav"), false));
}

struct Refusal
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message; // part of the "corvane: ..." line, or Align's whole sentence
};

TEST (CliErrors, RefusalsExitWithOneLineAndTouchNoFile)
{
    const Refusal cases[] = {
        { "no command", {}, 2, "missing command" },
        { "unknown command", { "mix", "@a.wav" }, 2, "unknown command 'mix'" },
        { "missing file", { "align", "@a.wav", "@gone.wav" }, 2, "gone.wav does not exist" },
        { "align without files", { "align" }, 2, "align: expected A.wav [B.wav]" },
        { "render without OUT", { "render", "@a.wav" }, 2, "render: expected A.wav [B.wav] OUT.wav" },
        { "mismatched rates", { "align", "@a.wav", "@b44.wav" }, 2, "a.wav is at 48000 Hz but " },
        { "not an audio file", { "render", "@notes.wav", "@b.wav", "@out.wav" }, 2, "notes.wav is not a WAV or AIFF file" },
        { "a folder as input", { "align", "@sub", "@b.wav" }, 2, "sub is a folder" },
        { "too short to align", { "align", "@short.wav", "@short.wav" }, 2, "short.wav is too short to align" },
        { "OUT is A, spelt differently", { "render", "@a.wav", "@b.wav", "@sub/../a.wav" }, 2, "refusing to overwrite the input " },
        { "OUT is B through a link", { "render", "@a.wav", "@b.wav", "@link-to-b.wav" }, 2, "refusing to overwrite the input " },
        { "OUT is the stereo input", { "render", "@ab.wav", "@ab.wav", "--align" }, 2, "refusing to overwrite the input " },
        { "OUT's folder is missing", { "render", "@a.wav", "@b.wav", "@nowhere/out.wav" }, 2, "cannot write " },
        { "render mono A alone", { "render", "@a.wav", "@out.wav" }, 2, "a.wav is mono and there is no B.wav" },
        { "not a number", { "render", "@a.wav", "@b.wav", "@out.wav", "--tilt", "loud" }, 2, "render: --tilt needs a number, not 'loud'" },
        { "missing value", { "render", "@a.wav", "@b.wav", "@out.wav", "--in-gain" }, 2, "render: --in-gain needs a number" },
        { "out of range", { "render", "@a.wav", "@b.wav", "@out.wav", "--delay-ms", "12" }, 2, "--delay-ms must lie between -10 and 10, not 12" },
        { "unknown law", { "render", "@a.wav", "@b.wav", "@out.wav", "--law", "log" }, 2, "render: --law is linear or equal-power" },
        { "unknown option", { "render", "@a.wav", "@b.wav", "@out.wav", "--wet" }, 2, "render: unknown option --wet" },
        { "align and a fixed offset", { "render", "@a.wav", "@b.wav", "@out.wav", "--align", "--delay-ms", "1" }, 2, "render: --align measures" },
        { "align on mono A alone", { "align", "@a.wav" }, 1, "Needs a second source: pick a side chain, or use a stereo track." },
        { "align on a silent B", { "align", "@a.wav", "@quiet.wav" }, 1, "Signal too quiet. Play the source while aligning." },
        { "render --align on a silent B", { "render", "@a.wav", "@quiet.wav", "@out.wav", "--align" }, 1, "Signal too quiet. Play the source while aligning." },
    };

    const Workspace ws;
    writeInputs (ws);
    const auto before = ws.snapshot();

    for (const auto& c : cases)
    {
        const auto run = ws.corvane (expand (ws, c.args));
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        if (c.exitCode == 1)
            EXPECT_EQ (run.err, c.message + "\n") << c.name;
        else
            EXPECT_TRUE (run.err.rfind ("corvane: ", 0) == 0 && run.err.find (c.message) != std::string::npos
                         && std::count (run.err.begin(), run.err.end(), '\n') == 1)
                << c.name << ": " << run.err;
        EXPECT_EQ (run.out, "") << c.name;
        EXPECT_TRUE (ws.snapshot() == before) << c.name << " changed a file";
    }
}

TEST (CliErrors, HelpForTheProgramAndEachCommand)
{
    const Workspace ws;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "--help" }, "usage: corvane <command>" },
        { { "help" }, "usage: corvane <command>" },
        { { "align", "--help" }, "usage: corvane align A.wav [B.wav]" },
        { { "help", "align" }, "usage: corvane align A.wav [B.wav]" },
        { { "render", "-h" }, "usage: corvane render A.wav [B.wav] OUT.wav [options]" },
        { { "render", "@a.wav", "--help" }, "usage: corvane render A.wav [B.wav] OUT.wav [options]" },
    };

    for (const auto& [args, start] : cases)
    {
        const auto run = ws.corvane (expand (ws, args));
        EXPECT_EQ (run.exitCode, 0) << start;
        EXPECT_EQ (run.out.rfind (start, 0), 0u) << run.out;
        EXPECT_EQ (run.err, "");
    }
}
} // namespace
