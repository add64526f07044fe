#include "family/TruePeak.h"
#include "tests/reference/ScalarTruePeak.h"

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

// The true-peak detector against the plain scalar loop over the same 512-sample blocks of
// noise, the two timed alternately in every iteration so that a busy machine slows both
// alike. range(0): 0 = sample by sample, 1 = whole blocks on the baseline instruction set,
// 2 = whole blocks with AVX. The counters are each cost per sample and their ratio.
void truePeakAgainstScalar (benchmark::State& state)
{
    const auto path = state.range (0);
    if (path == 2 && !family::TruePeak::avxAvailable())
    {
        state.SkipWithError ("this machine has no AVX");
        return;
    }

    constexpr int blockSize = 512;
    family::TruePeak detector (path == 2 ? family::TruePeak::Simd::avx : family::TruePeak::Simd::baseline);
    corvane::test::ScalarTruePeak reference;

    float block[blockSize];
    juce::Random random (1);
    for (auto& x : block)
        x = 2.0f * random.nextFloat() - 1.0f;

    Clock::duration newTime{}, scalarTime{};

    for (auto _ : state)
    {
        const auto start = Clock::now();
        float peak = 0.0f;
        if (path == 0)
        {
            for (const float x : block)
                peak = juce::jmax (peak, detector.process (x));
        }
        else
        {
            peak = detector.processBlock (block, blockSize);
        }
        benchmark::DoNotOptimize (peak);

        const auto middle = Clock::now();
        float referencePeak = 0.0f;
        for (const float x : block)
            referencePeak = juce::jmax (referencePeak, reference.process (x));
        benchmark::DoNotOptimize (referencePeak);

        const auto end = Clock::now();
        newTime += middle - start;
        scalarTime += end - middle;
    }

    const auto samples = (double) state.iterations() * blockSize;
    const auto newNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (newTime).count() / samples;
    const auto scalarNs = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (scalarTime).count() / samples;
    state.counters["new_ns_per_sample"] = newNs;
    state.counters["scalar_ns_per_sample"] = scalarNs;
    state.counters["speedup"] = scalarNs / newNs;
}
} // namespace

BENCHMARK (truePeakAgainstScalar)->ArgName ("path")->DenseRange (0, 2);
