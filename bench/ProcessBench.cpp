#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{
using Set = juce::AudioChannelSet;

/** CPU time of the calling thread, which other work on a shared machine does not stretch. */
double threadSeconds() noexcept
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

// Cost of one block: range(0) picks the layout (mono track with side chain, or stereo
// track), range(1) true peak, range(2) the sample rate and range(3) the block size. The
// delay lines reach back as far as the latency, 3844 samples at 384 kHz: small blocks at
// high rates show whether a block costs what its samples cost or what the latency does.
void processBlock (benchmark::State& state)
{
    const bool stereo = state.range (0) == 1;
    const auto rate = static_cast<double> (state.range (2));
    const auto blockSize = static_cast<int> (state.range (3));

    TorviAudioProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (stereo ? Set::stereo() : Set::mono());
    layout.inputBuses.add (stereo ? Set::disabled() : Set::mono());
    layout.outputBuses.add (stereo ? Set::stereo() : Set::mono());
    p.setBusesLayout (layout);
    p.prepareToPlay (rate, blockSize);
    p.ioStage().truePeak.store (state.range (1) == 1);
    p.parameterState().getRawParameterValue ("delayB")->store (-1.37f);
    p.parameterState().getRawParameterValue ("law")->store (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    juce::MidiBuffer midi;

    const double start = threadSeconds();
    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double elapsed = threadSeconds() - start;
    const auto samples = static_cast<double> (state.iterations()) * blockSize;

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns_per_sample"] = elapsed * 1.0e9 / samples;
    state.counters["times_real_time"] = samples / rate / elapsed;
}
} // namespace

BENCHMARK (processBlock)
    ->ArgNames ({ "stereo", "truePeak", "rate", "block" })
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 }, { 48000 }, { 512 } })
    ->ArgsProduct ({ { 0, 1 }, { 0 }, { 48000, 384000 }, { 1, 16 } })
    ->ArgsProduct ({ { 0, 1 }, { 0 }, { 384000 }, { 512 } });
