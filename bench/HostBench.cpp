// The built Corvane.vst3 loaded through JUCE's VST3 hosting, as a DAW runs it: the cost of
// one block on a stereo track with a mono side chain, against a plain copy of the same
// buffers timed alternately in the same iterations, so that a busy machine slows both alike;
// with and without a six-section band-phase correction playing, as a project restores it.

#include "tools/common/MessagePump.h"
#include "tools/probe/Vst3Host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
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

constexpr float offsetMs = -1.37f;

/** Six sections, three on each path or all on B's, fitted for the offset the benchmark
    sets. */
std::unique_ptr<juce::XmlElement> sixSections (bool allOnB)
{
    auto correction = std::make_unique<juce::XmlElement> ("BandPhase");
    correction->setAttribute ("offsetMs", juce::String (offsetMs));
    correction->setAttribute ("flip", 0);
    const double hz[] = { 80.0, 250.0, 700.0, 1800.0, 4000.0, 9000.0 };
    for (int k = 0; k < 6; ++k)
    {
        auto* section = correction->createNewChildElement ("Section");
        section->setAttribute ("hz", hz[k]);
        section->setAttribute ("q", 0.5 + 0.5 * k);
        section->setAttribute ("path", k % 2 == 0 && !allOnB ? "a" : "b");
    }
    return correction;
}

/** The plug-in's own state as the host holds it (its part inside JUCE's VST3 state), or
    null. */
std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    const auto host = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    const auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock own;
    if (component == nullptr || !own.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
}

/** Restores the plug-in's state with a correction added, as a project that holds one. */
bool restoreWithACorrection (juce::AudioPluginInstance& plugin, bool allOnB)
{
    auto own = pluginState (plugin);
    if (own == nullptr)
        return false;
    own->addChildElement (sixSections (allOnB).release());
    juce::MemoryBlock ownBlob;
    juce::AudioProcessor::copyXmlToBinary (*own, ownBlob);

    juce::XmlElement host ("VST3PluginState");
    host.createNewChildElement ("IComponent")->addTextElement (ownBlob.toBase64Encoding());
    juce::MemoryBlock hostBlob;
    juce::AudioProcessor::copyXmlToBinary (host, hostBlob);
    plugin.setStateInformation (hostBlob.getData(), (int) hostBlob.getSize());

    const auto restored = pluginState (plugin);
    return restored != nullptr && restored->getChildByName ("BandPhase") != nullptr;
}

/** Each run's cost of a block, by its arguments, for the comparison printed at the end. */
std::map<std::pair<int, int>, double> nsPerBlock;

// range(0): 1 with the side chain, 0 without; range(1): 0 without a correction, 1 with six
// sections playing, three on each path, 2 with all six on B's.
void hostedStereoTrack (benchmark::State& state)
{
    const bool sideChain = state.range (0) == 1;
    const int bandPhase = static_cast<int> (state.range (1));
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
    setParameter (*plugin, "B Offset", (offsetMs + 10.0f) / 20.0f);
    setParameter (*plugin, "Blend Law", 1.0f);
    if (bandPhase > 0 && !restoreWithACorrection (*plugin, bandPhase == 2))
    {
        state.SkipWithError ("the plug-in did not keep the correction");
        return;
    }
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
    nsPerBlock[{ sideChain ? 1 : 0, bandPhase }] = pluginNs;
}
} // namespace

BENCHMARK (hostedStereoTrack)->ArgNames ({ "sideChain", "bandPhase" })->Args ({ 1, 0 })->Args ({ 1, 1 })->Args ({ 1, 2 })->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 0, 2 });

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

    // The correction's cost: how fast a block runs with it, against the same run without.
    for (int sideChain : { 1, 0 })
        for (int layout : { 1, 2 })
        {
            const auto with = nsPerBlock.find ({ sideChain, layout }), without = nsPerBlock.find ({ sideChain, 0 });
            if (with != nsPerBlock.end() && without != nsPerBlock.end())
                std::printf ("band phase, %s, %s: %.0f ns a block against %.0f without, %.2f times as fast\n", sideChain == 1 ? "side chain" : "stereo", layout == 1 ? "three sections on each path" : "six on B's", with->second, without->second, without->second / with->second);
        }
    return 0;
}
