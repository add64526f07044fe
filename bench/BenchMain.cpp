#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // The processor reads the per-user theme at construction; keep the real one out of it.
    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    if (const char* dir = mkdtemp (pattern))
    {
        setenv ("HOME", dir, 1);
        setenv ("XDG_CONFIG_HOME", dir, 1);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
