#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::fuzz
{
/** Starts JUCE's message system once for the whole run, and points HOME and
    XDG_CONFIG_HOME at a fresh temporary folder, so nothing touches the user's files.
    Returns that folder. */
inline juce::File initialise()
{
    static const juce::File folder = []
    {
        char pattern[] = "/tmp/corvane-fuzz-XXXXXX";
        const char* dir = mkdtemp (pattern);
        if (dir == nullptr)
            std::abort();
        setenv ("HOME", dir, 1);
        setenv ("XDG_CONFIG_HOME", (std::string (dir) + "/config").c_str(), 1);
        return juce::File (dir);
    }();
    // Lives as long as the process: libFuzzer ends it from inside its loop. The folder goes
    // at a normal exit; after a finding it stays for a look.
    static const auto* const initialiser = []
    {
        std::atexit ([]
                     { folder.deleteRecursively(); });
        return new juce::ScopedJuceInitialiser_GUI();
    }();
    juce::ignoreUnused (initialiser);
    return folder;
}

/** A broken contract ends the run like a crash, so libFuzzer keeps the input. */
inline void require (bool holds, const char* contract)
{
    if (holds)
        return;
    std::fprintf (stderr, "contract broken: %s\n", contract);
    std::abort();
}
} // namespace corvane::fuzz
