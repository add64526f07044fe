// The built Corvane.vst3 loaded through JUCE's VST3 hosting, as a DAW runs it: the cost of
// one block on a stereo track with a mono side chain, against a plain copy of the same
// buffers timed alternately in the same iterations, so that a busy machine slows both alike.

#include "tools/common/MessagePump.h"
#include "tools/probe/Vst3Host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;
using Set = juce::AudioChannelSet;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void setParameter (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (128) == name)
            p->setValue (normalised);
}

// range(0): 1 with the side chain, 0 without.
void hostedStereoTrack (benchmark::State& state)
{
    const bool sideChain = state.range (0) == 1;
    juce::String error;
    auto plugin = corvane::host::loadFirstVst3 (juce::File (CORVANE_VST3_BUNDLE), error);
    if (plugin == nullptr)
    {
        state.SkipWithError (("loading the bundle: " + error).toRawUTF8());
        return;
    }

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (Set::stereo());
    layout.inputBuses.add (sideChain ? Set::mono() : Set::disabled());
    layout.outputBuses.add (Set::stereo());
    if (!plugin->setBusesLayout (layout))
    {
        state.SkipWithError ("the plug-in refused the layout");
        return;
    }

    // An offset of a fractional number of samples and the equal-power law: the full path.
    setParameter (*plugin, "B Offset", (-1.37f + 10.0f) / 20.0f);
    setParameter (*plugin, "Blend Law", 1.0f);
    plugin->prepareToPlay (sampleRate, blockSize);
    corvane::dispatchPendingMessages();

    const int channels = plugin->getTotalNumInputChannels();
    juce::AudioBuffer<float> source (channels, blockSize), block (channels, blockSize), copy (channels, blockSize);
    juce::Random random (1);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;

    Clock::duration pluginTime{}, copyTime{};

    for (auto _ : state)
    {
        block.makeCopyOf (source, true);

        const auto start = Clock::now();
        plugin->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));

        const auto middle = Clock::now();
        copy.makeCopyOf (source, true);
        benchmark::DoNotOptimize (copy.getReadPointer (0));
        benchmark::ClobberMemory();

        const auto end = Clock::now();
        pluginTime += middle - start;
        copyTime += end - middle;
    }

    plugin->releaseResources();

    const auto blocks = (double) state.iterations();
    const auto pluginNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (pluginTime).count() / blocks;
    const auto copyNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (copyTime).count() / blocks;
    const double blockNs = 1.0e9 * blockSize / sampleRate;
    state.counters["plugin_ns_per_block"] = pluginNs;
    state.counters["copy_ns_per_block"] = copyNs;
    state.counters["times_real_time"] = blockNs / pluginNs;
    state.counters["over_copy"] = pluginNs / copyNs;
}
} // namespace

BENCHMARK (hostedStereoTrack)->ArgName ("sideChain")->Arg (1)->Arg (0);

int main (int argc, char** argv)
{
    // The plug-in reads the per-user theme when it is created; keep the real one out of it.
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
