#pragma once

#include "plugin/AlignAnalysis.h"
#include "tools/corvane/BlendSettings.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace corvane
{
enum class Command
{
    help,
    version,
    align,
    render
};

/** What render writes. */
enum class OutputFormat
{
    wav,
    flac
};

/** What one invocation asks for. Paths are kept as the user wrote them. */
struct Invocation
{
    Command command = Command::help;
    Command helpTopic = Command::help; ///< for Command::help: the program or a subcommand
    juce::String pathA, pathB;         ///< render; pathB empty: A is stereo (left A, right B)
    juce::StringArray pathsB;          ///< align: every B, measured in turn; none: A is stereo
    bool json = false;                 ///< align: one JSON line per B
    bool scan = false;                 ///< align: a result for every window, not the best one
    juce::String reportPath;           ///< align's --report: the picture of the chosen window, OUT.png
    juce::String settingsPath;         ///< render: a line of 'align --json' giving offset and flip
    juce::String pathOut;              ///< render's -o; "-" is standard output
    bool force = false;                ///< render may replace an existing OUT
    bool alignFirst = false;
    bool bandPhase = true;              ///< align, render: Align's band-phase correction is applied; --no-band-phase leaves it out
    std::optional<double> startSeconds; ///< where Align's three seconds begin; searched when not given
    AlignRange range;                   ///< --range: how far B's offset may lie either way
    BlendSettings settings;
    std::optional<OutputFormat> outputFormat; ///< render's --format; else by OUT's name
};

struct ParseResult
{
    Invocation invocation;
    juce::String error; ///< empty when the command line was understood
};

/** The widest --range, in ms. */
constexpr double maxRangeMs = 100.0;

/** The format render writes: --format, else FLAC for an OUT whose name ends in .flac, else
    WAV (also on standard output). */
OutputFormat outputFormatOf (const Invocation& inv);

/** Parses the arguments after the program name. */
ParseResult parseCommandLine (const juce::StringArray& args);

juce::String helpText (Command topic);
} // namespace corvane
