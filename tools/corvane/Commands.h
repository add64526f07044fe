#pragma once

#include <juce_core/juce_core.h>

namespace corvane
{
enum ExitCode
{
    exitSuccess = 0,
    exitNoResult = 1, ///< Align refused or found no result
    exitUsage = 2     ///< bad usage, unreadable input or unwritable output
};

/** Runs the command line (the arguments after the program name) and returns the exit
    status. Must run on the message thread. */
int runCommandLine (const juce::StringArray& args);
} // namespace corvane
