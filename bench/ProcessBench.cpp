#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Set = juce::AudioChannelSet;

// Cost of one 512-sample block at 48 kHz: range(0) picks the layout, range(1) true peak.
void processBlock (benchmark::State& state)
{
    const bool stereo = state.range (0) == 1;
    TorviAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (stereo ? Set::stereo() : Set::mono());
    layout.inputBuses.add (stereo ? Set::disabled() : Set::mono());
    layout.outputBuses.add (stereo ? Set::stereo() : Set::mono());
    p.setBusesLayout (layout);
    p.prepareToPlay (48000.0, 512);
    p.stage.truePeak.store (state.range (1) == 1);
    p.parameters.getRawParameterValue ("delayB")->store (-1.37f);
    p.parameters.getRawParameterValue ("law")->store (1.0f);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    state.SetItemsProcessed (state.iterations() * 512);
    state.counters["times_real_time"] = (double) state.iterations() * 512 / 48000.0 / elapsed.count();
}
} // namespace

BENCHMARK (processBlock)->ArgNames ({ "stereo", "truePeak" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } });
