// Many instances of the built bundles, as a large session holds them: the resident memory
// and the time each instance adds, and what they cost while they sit idle with audio
// running. The VST3 goes through JUCE's VST3 hosting, the LV2 through Debian's lilv, each
// as a DAW loads it.
//
//   corvane_instances_bench vst3|lv2 [COUNT [BUNDLE [IDLE_SECONDS]]]
//
// A COUNT of 0 measures the host alone, the floor of the idle figure.
// One format per run, so that neither reuses the memory the other freed.
#include "bench/Instances.h"
#include "tools/common/MessagePump.h"
#include "tools/probe/Vst3Host.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE)) / 1.0e6;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

double cpuSeconds (clockid_t clock)
{
    timespec t{};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

/** The CPU time of this process's threads by name (as the kernel keeps it, at most 15
    characters): Linux's clock of a thread found by its id. */
std::map<std::string, double> threadCpuSeconds()
{
    std::map<std::string, double> byName;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto tid = static_cast<clockid_t> (task.getFileName().getIntValue());
        byName[task.getChildFile ("comm").loadFileAsString().trim().toStdString()] += cpuSeconds ((~tid << 3) | 6);
    }
    return byName;
}

using corvane::bench::Instances;

//==============================================================================
struct Vst3Instances final : Instances
{
    explicit Vst3Instances (const juce::File& bundle)
        : types (corvane::host::findVst3Types (bundle))
    {
    }

    bool create (std::string& error) override
    {
        if (types.empty())
        {
            error = "no VST3 plug-in found";
            return false;
        }
        juce::String why;
        auto instance = corvane::host::createVst3Instance (types.front(), why);
        if (instance == nullptr)
        {
            error = why.toStdString();
            return false;
        }
        plugins.push_back (std::move (instance));
        return true;
    }

    void activate() override { plugins.back()->prepareToPlay (rate, blockSize); }

    void runAll() override
    {
        for (auto& p : plugins)
        {
            buffer.clear();
            p->processBlock (buffer, midi);
        }
    }

    int count() const override { return (int) plugins.size(); }

    std::vector<juce::PluginDescription> types;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    juce::AudioBuffer<float> buffer{ 2, blockSize };
    juce::MidiBuffer midi;
};

//==============================================================================
//==============================================================================
/** Creates and activates count instances after one that loads the library, runs a block
    each, then lets them sit with audio running in real time; prints one line each. */
bool measure (const char* name, Instances& instances, int count, double idleSeconds)
{
    std::string error;
    // The first instance loads the library and JUCE's shared state; it is not counted. With
    // a count of 0 there is none at all: what the host and its audio thread cost alone.
    if (count > 0)
    {
        if (!instances.create (error))
        {
            std::printf ("%s: %s\n", name, error.c_str());
            return false;
        }
        instances.activate();
    }
    instances.runAll();
    corvane::dispatchPendingMessages();

    const double before = residentMegabytes();
    double createMs = 0.0, activateMs = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const auto t0 = nowMs();
        if (!instances.create (error))
        {
            std::printf ("%s: instance %d: %s\n", name, i + 2, error.c_str());
            return false;
        }
        const auto t1 = nowMs();
        instances.activate();
        createMs += t1 - t0;
        activateMs += nowMs() - t1;
    }
    instances.runAll();
    corvane::dispatchPendingMessages();
    const double added = residentMegabytes() - before;
    const int counted = juce::jmax (1, count);

    // Idle with audio running: a block for every instance each 10.7 ms, on a thread of its
    // own; what the process spends beyond that thread is what idle instances cost.
    std::atomic<bool> running{ true };
    std::atomic<double> audioCpu{ 0.0 };
    const double process0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
    const auto threads0 = threadCpuSeconds();
    const double wall0 = nowMs();
    std::thread audio ([&]
                       {
                           const double thread0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
                           auto due = std::chrono::steady_clock::now();
                           const auto period = std::chrono::microseconds (static_cast<long> (1.0e6 * blockSize / rate));
                           while (running.load())
                           {
                               instances.runAll();
                               due += period;
                               std::this_thread::sleep_until (due);
                           }
                           audioCpu.store (cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - thread0); });
    corvane::runMessagesFor (static_cast<int> (idleSeconds * 1000.0));
    running.store (false);
    audio.join();
    const double wall = (nowMs() - wall0) / 1000.0;
    const double process = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - process0;
    auto threads = threadCpuSeconds();
    for (auto& [thread, seconds] : threads)
        seconds -= threads0.count (thread) != 0 ? threads0.at (thread) : 0.0;
    const double workers = threads["Torvi align"];

    std::printf ("%s, %d instances: %.2f MB resident added per instance, creation %.2f ms and activation %.2f ms per instance; "
                 "idle with audio running: %.2f %% of a core, of which the audio %.2f %%, everything else %.3f %% "
                 "(Corvane's alignment workers %.4f %%)\n",
                 name,
                 count,
                 added / counted,
                 createMs / counted,
                 activateMs / counted,
                 100.0 * process / wall,
                 100.0 * audioCpu.load() / wall,
                 100.0 * (process - audioCpu.load()) / wall,
                 100.0 * workers / wall);
    // Where the rest goes, by thread (the audio thread is the benchmark's own).
    std::printf ("  threads:");
    for (const auto& [thread, seconds] : threads)
        if (seconds > 0.0)
            std::printf (" %s %.3f %%;", thread.c_str(), 100.0 * seconds / wall);
    std::printf ("\n");
    std::fflush (stdout);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const std::string format = argc > 1 ? argv[1] : "";
    if (format != "vst3" && format != "lv2")
    {
        std::fprintf (stderr, "usage: corvane_instances_bench vst3|lv2 [COUNT [BUNDLE [IDLE_SECONDS]]]\n");
        return 2;
    }
    const int count = argc > 2 ? juce::jmax (0, std::atoi (argv[2])) : 50;
    const juce::String given (argc > 3 ? argv[3] : "");
    const juce::File bundle (given.isNotEmpty() ? given : juce::String (format == "vst3" ? CORVANE_VST3_BUNDLE : CORVANE_LV2_BUNDLE));
    const double idleSeconds = argc > 4 ? std::atof (argv[4]) : 10.0;

    if (format == "vst3")
    {
        Vst3Instances instances (bundle);
        return measure ("VST3", instances, count, idleSeconds) ? 0 : 1;
    }
    const auto instances = corvane::bench::makeLv2Instances (bundle.getFullPathName().toStdString());
    return measure ("LV2", *instances, count, idleSeconds) ? 0 : 1;
}
