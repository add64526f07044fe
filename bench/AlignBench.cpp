#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// One whole analysis of a three-second capture at the given rate: three large FFTs and
// the weighting. Which FFT engine JUCE uses is fixed at build time (FFTW when found).
void alignAnalysis (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    const int length = juce::jmin (static_cast<int> (fs * 3.0), TorviAudioProcessor::maxCaptureSamples);
    std::vector<float> a ((size_t) length), b ((size_t) length);
    juce::Random random (2);
    for (int i = 0; i < length; ++i)
        a[(size_t) i] = random.nextFloat() - 0.5f;
    for (int i = 0; i < length; ++i)
        b[(size_t) i] = i >= 24 ? -a[(size_t) i - 24] : 0.0f;

    for (auto _ : state)
    {
        auto result = TorviAudioProcessor::AlignWorker::analyse (a.data(), b.data(), length, fs);
        benchmark::DoNotOptimize (result);
    }
}

void fftRoundTrip (benchmark::State& state)
{
    const int order = static_cast<int> (state.range (0));
    juce::dsp::FFT fft (order);
    std::vector<std::complex<float>> in ((size_t) 1 << order), out (in.size());
    juce::Random random (3);
    for (auto& x : in)
        x = { random.nextFloat(), 0.0f };

    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), false);
        fft.perform (out.data(), in.data(), true);
        benchmark::DoNotOptimize (in.data());
    }
}
} // namespace

BENCHMARK (alignAnalysis)->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
BENCHMARK (fftRoundTrip)->DenseRange (18, 20)->Unit (benchmark::kMillisecond);
