#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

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

    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * 512);
}
} // namespace

BENCHMARK (processBlock)->ArgNames ({ "stereo", "truePeak" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } });
