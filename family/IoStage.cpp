#include "family/IoStage.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace family
{
namespace
{
    // Read-modify-write with compare-exchange, so a reader's exchange with 0 between
    // our load and store is never overwritten by a stale value.
    void accumulateMax (std::atomic<float>& field, float value) noexcept
    {
        auto current = field.load (std::memory_order_relaxed);
        while (value > current && !field.compare_exchange_weak (current, value, std::memory_order_relaxed))
        {
        }
    }

    void accumulateSum (std::atomic<float>& field, float value) noexcept
    {
        auto current = field.load (std::memory_order_relaxed);
        while (!field.compare_exchange_weak (current, current + value, std::memory_order_relaxed))
        {
        }
    }

    // Saturates instead of wrapping: with no meter reading the tap (an editor that stays
    // closed), 2^31 samples pass in about 12 hours at 48 kHz.
    void accumulateCount (std::atomic<int>& field, int n) noexcept
    {
        constexpr int most = std::numeric_limits<int>::max();
        auto current = field.load (std::memory_order_relaxed);
        while (!field.compare_exchange_weak (current, current > most - n ? most : current + n, std::memory_order_relaxed))
        {
        }
    }

    constexpr float clipFloor = 0.9995f;

    struct BlockLevels
    {
        float peak = 0.0f; // largest magnitude; a NaN sample does not count, as with juce::jmax
        float sumSquares = 0.0f;
        bool nearFullScale = false; // some sample reaches the clip test's range
    };

    /** One pass over a block in SIMD lanes. The energy is summed in eight lanes and then
        across them, so it may differ from a sample-by-sample sum in the last bits; the peak
        is exact. */
    BlockLevels measure (const float* x, int n) noexcept
    {
        using Float = float __attribute__ ((vector_size (16)));
        using Int = std::int32_t __attribute__ ((vector_size (16)));
        constexpr int lanes = 4;

        Float peak[2]{}, sum[2]{};
        Int near[2]{};
        const Float threshold{ clipFloor, clipFloor, clipFloor, clipFloor };

        int i = 0;
        for (; i + 2 * lanes <= n; i += 2 * lanes)
        {
            for (int q = 0; q < 2; ++q)
            {
                Float v;
                std::memcpy (&v, x + i + q * lanes, sizeof (Float));
                const Float mag = (Float) ((Int) v & 0x7fffffff);
                peak[q] = mag > peak[q] ? mag : peak[q];
                sum[q] += v * v;
                near[q] |= mag >= threshold;
            }
        }

        BlockLevels result;
        const Float lanePeak = peak[0] > peak[1] ? peak[0] : peak[1];
        const Float laneSum = sum[0] + sum[1];
        const Int laneNear = near[0] | near[1];
        for (int k = 0; k < lanes; ++k)
        {
            result.peak = juce::jmax (result.peak, lanePeak[k]);
            result.sumSquares += laneSum[k];
            result.nearFullScale = result.nearFullScale || laneNear[k] != 0;
        }

        for (; i < n; ++i)
        {
            const float mag = std::abs (x[i]);
            result.peak = juce::jmax (result.peak, mag);
            result.sumSquares += x[i] * x[i];
            result.nearFullScale = result.nearFullScale || mag >= clipFloor;
        }

        return result;
    }
} // namespace

void IoStage::feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int m = juce::jmin (2, buffer.getNumChannels());
    tap.channels.store (m, std::memory_order_relaxed);

    if (buffer.getNumChannels() == 0)
    {
        accumulateCount (tap.samples, n);
        return;
    }

    bool clipped = false;

    for (int c = 0; c < m; ++c)
    {
        const bool useTruePeak = truePeak.load (std::memory_order_relaxed);
        const float* x = buffer.getReadPointer (c);
        auto& run = tap.clipRun[c];
        const auto levels = measure (x, n);
        const float blockPeak = useTruePeak ? tap.detectors[c].processBlock (x, n) : levels.peak;

        // Most blocks have no sample near full scale, and then every sample ends a run.
        if (!levels.nearFullScale)
        {
            if (n > 0)
                run = 0;
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float mag = std::abs (x[i]);

                if (mag > 1.0f)
                {
                    clipped = true;
                }
                else if (mag >= clipFloor)
                {
                    // A run of samples flat at full scale is a clip the converter already cut off.
                    if (run >= 2)
                        clipped = true;
                    if (run < std::numeric_limits<int>::max())
                        ++run;
                }
                else
                {
                    run = 0;
                }
            }
        }

        accumulateMax (tap.peak[c], blockPeak);
        accumulateSum (tap.sumSquares[c], levels.sumSquares);
    }

    accumulateCount (tap.samples, n);

    if (clipped)
        tap.clip.store (true, std::memory_order_relaxed);
}
} // namespace family
