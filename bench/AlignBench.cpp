#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// One whole analysis of a three-second capture at the given rate, against the three
// transforms alone that it is built on (two forward, one inverse, real signals, of the
// analysis' size, with a plan made beforehand), timed alternately in every iteration so
// that a busy machine slows both alike. Which FFT engine JUCE uses is fixed at build time
// (FFTW when found). The counters are both costs and their ratio.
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

    const int maxLag = static_cast<int> (std::ceil (fs * 10.0 * 0.001));
    int order = 1;
    while ((1 << order) < length + 2 * maxLag)
        ++order;
    const juce::dsp::FFT fft (order);
    const auto size = (size_t) fft.getSize();
    std::vector<float> bufferA (2 * size), bufferB (2 * size);

    Clock::duration analysisTime{}, transformTime{};

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto result = AlignAnalysis::analyse (a.data(), b.data(), length, fs);
        benchmark::DoNotOptimize (result);
        const auto middle = Clock::now();

        state.PauseTiming();
        std::fill (bufferA.begin(), bufferA.end(), 0.0f);
        std::fill (bufferB.begin(), bufferB.end(), 0.0f);
        std::copy (a.begin(), a.end(), bufferA.begin());
        std::copy (b.begin(), b.end(), bufferB.begin());
        state.ResumeTiming();

        const auto transformStart = Clock::now();
        fft.performRealOnlyForwardTransform (bufferA.data(), true);
        fft.performRealOnlyForwardTransform (bufferB.data(), true);
        fft.performRealOnlyInverseTransform (bufferA.data());
        benchmark::DoNotOptimize (bufferA.data());
        const auto end = Clock::now();

        analysisTime += middle - start;
        transformTime += end - transformStart;
    }

    const auto runs = (double) state.iterations();
    const auto analysisMs = (double) std::chrono::duration_cast<std::chrono::microseconds> (analysisTime).count() / 1000.0 / runs;
    const auto transformMs = (double) std::chrono::duration_cast<std::chrono::microseconds> (transformTime).count() / 1000.0 / runs;
    state.counters["fft_size"] = (double) size;
    state.counters["analysis_ms"] = analysisMs;
    state.counters["transforms_ms"] = transformMs;
    state.counters["over_transforms"] = analysisMs / transformMs;
}
} // namespace

BENCHMARK (alignAnalysis)->ArgName ("rate")->Arg (44100)->Arg (48000)->Arg (96000)->Arg (192000)->Unit (benchmark::kMillisecond);
