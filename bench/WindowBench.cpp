// The editor's cost as a user meets it: the built Corvane.vst3 loaded through JUCE's VST3
// hosting, its editor open in a real window, music fed in real time on a thread of its
// own. The figure is the process's CPU time over a stretch of wall time, less the audio
// thread's own (processBlock, and the thread's waking and sleeping at the block rate, which
// is the host's cost, not the editor's). Beside it, in the same run and the same way, the
// floor of a whole-window repaint: a plain opaque component of the same size that fills
// itself with one gradient and repaints whole 30 times a second.
//
// The message loop sleeps between events as a host's does; a loop that polled would cost
// more than either window. Needs a display: run it under tests/run-with-xvfb.sh
// (scripts/bench.sh does).

#include "tools/common/MessagePump.h"
#include "tools/probe/Vst3Host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

double cpuSeconds (clockid_t clock)
{
    timespec t{};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

/** Feeds the plug-in blocks of music at the pace of real time, on a thread whose CPU time
    can be read from outside. */
class AudioFeeder final
{
public:
    explicit AudioFeeder (juce::AudioProcessor& p)
        : processor (p)
        , thread ([this]
                  { run(); })
    {
    }

    ~AudioFeeder()
    {
        running = false;
        thread.join();
    }

    double threadCpuSeconds() const { return cpuSeconds (clock.load()); }

private:
    void run()
    {
        clockid_t own{};
        pthread_getcpuclockid (pthread_self(), &own);
        clock = own;
        started.signal();

        const int channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = Clock::now();
        long n = 0;

        while (running)
        {
            // A phrase that swells and fades, with B following A and its own noise.
            const auto level = 0.05f + 0.45f * static_cast<float> ((n / 20) % 10) / 10.0f;
            for (int i = 0; i < blockSize; ++i)
            {
                const auto a = (random.nextFloat() * 2.0f - 1.0f) * level;
                block.setSample (0, i, a);
                for (int c = 1; c < channels; ++c)
                    block.setSample (c, i, 0.7f * a + (random.nextFloat() * 2.0f - 1.0f) * level * 0.3f);
            }

            processor.processBlock (block, midi);
            ++n;

            next += std::chrono::duration_cast<Clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> running{ true };
    std::atomic<clockid_t> clock{ CLOCK_THREAD_CPUTIME_ID };
    juce::WaitableEvent started;
    std::thread thread;
};

/** The plain component: one gradient over the whole window, repainted whole at 30 Hz. */
class PlainGradient final : public juce::Component, private juce::Timer
{
public:
    PlainGradient()
    {
        setOpaque (true);
        startTimerHz (30);
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFF4F1EC), 0.0f, 0.0f, juce::Colour (0xFFE6E1D8), 0.0f, static_cast<float> (getHeight()), false));
        g.fillAll();
    }

private:
    void timerCallback() override { repaint(); }
};

/** CPU share of one core while the window is open and music plays, the audio thread's excluded. */
double measure (juce::Component& window, juce::AudioProcessor& processor, double seconds)
{
    window.setTopLeftPosition (0, 0);
    window.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    window.setVisible (true);

    AudioFeeder feeder (processor);
    corvane::runMessagesFor (1500);

    const auto cpu0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
    const auto audio0 = feeder.threadCpuSeconds();
    const auto wall0 = Clock::now();
    corvane::runMessagesFor (juce::roundToInt (seconds * 1000.0));
    const auto wall = std::chrono::duration<double> (Clock::now() - wall0).count();
    const auto cpu = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (feeder.threadCpuSeconds() - audio0);

    // The window goes with its owner: a hosted editor's window must not be taken from the
    // desktop while the plug-in's view still sits in it.
    return cpu / wall;
}

/** The middle value; the mean of the two middle ones for an even count. */
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}
} // namespace

int main (int argc, char** argv)
{
    // Arguments: the seconds measured per window and round (5), a bundle other than the one
    // built here, to measure an earlier build the same way ("" for this one), and the rounds (8).
    const auto seconds = argc > 1 ? std::atof (argv[1]) : 5.0;
    const juce::String bundle = argc > 2 && *argv[2] != 0 ? juce::String (argv[2]) : juce::String (CORVANE_VST3_BUNDLE);
    const auto rounds = argc > 3 ? juce::jmax (1, std::atoi (argv[3])) : 8;

    // The plug-in reads and writes the per-user settings; keep the real ones out of it.
    char pattern[] = "/tmp/corvane-window-bench-XXXXXX";
    const char* dir = mkdtemp (pattern);
    if (dir == nullptr)
        return 1;
    setenv ("HOME", dir, 1);
    setenv ("XDG_CONFIG_HOME", dir, 1);

    juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    auto plugin = corvane::host::loadFirstVst3 (juce::File (bundle), error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "loading the bundle: %s\n", error.toRawUTF8());
        return 1;
    }

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (!plugin->setBusesLayout (layout))
    {
        std::fprintf (stderr, "the plug-in refused a stereo track with a side chain\n");
        return 1;
    }
    plugin->prepareToPlay (sampleRate, blockSize);

    // A busy machine drifts over a minute by more than the difference being measured, so
    // the two windows take turns in short runs, each pair in the other order from the last,
    // and the figure is the median of the pairs' ratios.
    std::printf ("CPU share of one core, music playing, the audio thread's own time excluded;\n"
                 "the editor and the plain gradient take turns, %d rounds of %.0f s each\n",
                 rounds,
                 seconds);
    std::printf ("%-6s %-12s %-7s %10s %16s %8s\n", "scale", "window", "round", "editor", "plain gradient", "ratio");

    for (const auto scale : { 1.0, 2.5 })
    {
        const auto width = juce::roundToInt (828.0 * scale), height = juce::roundToInt (498.0 * scale);

        const auto measureEditor = [&]() -> std::optional<double>
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            if (editor == nullptr)
                return std::nullopt;
            editor->setSize (width, height);
            const auto share = measure (*editor, *plugin, seconds);
            editor.reset();
            corvane::runMessagesFor (200);
            return share;
        };
        const auto measurePlain = [&]
        {
            auto plain = std::make_unique<PlainGradient>();
            plain->setSize (width, height);
            const auto share = measure (*plain, *plugin, seconds);
            plain.reset();
            corvane::runMessagesFor (200);
            return share;
        };

        std::vector<double> editorShares, plainShares, ratios;
        for (int round = 0; round < rounds; ++round)
        {
            std::optional<double> editorShare;
            double plainShare = 0.0;
            if (round % 2 == 0)
            {
                editorShare = measureEditor();
                plainShare = measurePlain();
            }
            else
            {
                plainShare = measurePlain();
                editorShare = measureEditor();
            }
            if (!editorShare)
            {
                std::fprintf (stderr, "the plug-in opened no editor\n");
                return 1;
            }

            editorShares.push_back (*editorShare);
            plainShares.push_back (plainShare);
            ratios.push_back (*editorShare / plainShare);
            std::printf ("%-6.1f %4d x %-5d %-7d %8.1f %% %14.1f %% %8.2f\n", scale, width, height, round + 1, 100.0 * *editorShare, 100.0 * plainShare, ratios.back());
            std::fflush (stdout);
        }

        const auto [low, high] = std::minmax_element (ratios.begin(), ratios.end());
        std::printf ("%-6.1f %4d x %-5d %-7s %8.1f %% %14.1f %% %8.2f  (ratios %.2f to %.2f)\n", scale, width, height, "median", 100.0 * median (editorShares), 100.0 * median (plainShares), median (ratios), *low, *high);
        std::fflush (stdout);
    }

    plugin->releaseResources();
    return 0;
}
