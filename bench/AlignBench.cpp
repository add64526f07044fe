#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>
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
    const bool hits = state.range (1) != 0; // 1: hits, B a delay; 2: hits, B's phase turned
    const int length = juce::jmin (static_cast<int> (fs * 3.0), TorviAudioProcessor::maxCaptureSamples);
    std::vector<float> a ((size_t) length), b ((size_t) length);
    juce::Random random (2);
    // Steady noise, or hits: bursts dying away over 30 ms, eight a second, over a faint
    // floor, so that the analysis also weighs the moments after each attack.
    const auto hitPeriod = static_cast<int> (fs * 0.125);
    for (int i = 0; i < length; ++i)
        a[(size_t) i] = (random.nextFloat() - 0.5f) * (hits ? 0.001f + std::exp (-(float) (i % hitPeriod) / (float) (0.03 * fs)) : 1.0f);
    for (int i = 0; i < length; ++i)
        b[(size_t) i] = i >= 24 ? -a[(size_t) i - 24] : 0.0f;
    if (state.range (1) == 2)
    {
        // B's phase also turned, by a first-order all-pass at 300 Hz: the analysis then
        // fits a band-phase correction too.
        const double t = std::tan (juce::MathConstants<double>::pi * 300.0 / fs), c = (t - 1.0) / (t + 1.0);
        double x1 = 0.0, y1 = 0.0;
        for (auto& v : b)
        {
            const double x0 = v, y0 = c * x0 + x1 - c * y1;
            x1 = x0;
            y1 = y0;
            v = (float) y0;
        }
    }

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
double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE)) / 1.0e6;
}

// What an instance holds for Align, measured as resident memory: before the first press,
// while Listening has filled both windows and the worker has judged them (unrelated noise,
// so it listens on), and once the capture is cancelled. Runs once.
void alignMemory (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    for (auto _ : state)
    {
        TorviAudioProcessor p;
        p.prepareToPlay (fs, 512);
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (3);
        const auto play = [&] (double seconds)
        {
            for (int n = 0; n < static_cast<int> (seconds * fs / 512); ++n)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        block.setSample (c, i, 0.2f * (random.nextFloat() - 0.5f));
                p.processBlock (block, midi);
                if (p.alignView().state == TorviAudioProcessor::alignAnalysing)
                    while (p.alignView().state == TorviAudioProcessor::alignAnalysing)
                        std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        };
        play (0.1);
        const double before = residentMegabytes();
        p.requestAlign();
        play (6.5);
        const double listening = residentMegabytes();
        const auto windows = p.captureBytes();
        p.requestAlign(); // cancels
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        state.counters["before_MB"] = before;
        state.counters["listening_added_MB"] = listening - before;
        state.counters["after_cancel_added_MB"] = residentMegabytes() - before;
        state.counters["windows_MB"] = static_cast<double> (windows) / 1.0e6;
    }
}
} // namespace

BENCHMARK (alignMemory)->ArgName ("rate")->Arg (48000)->Arg (192000)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (alignAnalysis)->ArgNames ({ "rate", "hits" })->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 0, 1, 2 } })->Unit (benchmark::kMillisecond);
