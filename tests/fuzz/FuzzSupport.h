#pragma once

#include <juce_events/juce_events.h>

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

/** Runs the call to its end on a thread with a 512 KB stack, less than the threads some
    hosts open projects and create plug-ins on: an input that the framework recurses on
    without limit crashes here as it would there, not only past a main thread's 8 MB. */
inline void onSmallStack (const std::function<void()>& call)
{
    pthread_attr_t attributes;
    pthread_t thread;
    const auto run = [] (void* c) -> void*
    {
        (*static_cast<const std::function<void()>*> (c))();
        return nullptr;
    };
    if (pthread_attr_init (&attributes) != 0 || pthread_attr_setstacksize (&attributes, 512 * 1024) != 0
        || pthread_create (&thread, &attributes, run, const_cast<std::function<void()>*> (&call)) != 0)
        std::abort();
    pthread_attr_destroy (&attributes);
    pthread_join (thread, nullptr);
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
