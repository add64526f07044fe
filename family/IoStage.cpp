#include "family/IoStage.h"

#include <cmath>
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
        auto& detector = tap.detectors[c];
        float blockPeak = useTruePeak ? detector.processBlock (x, n) : 0.0f;
        float blockSum = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            const float mag = std::abs (v);

            if (mag > 1.0f)
            {
                clipped = true;
            }
            else if (mag >= 0.9995f)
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

            if (!useTruePeak)
                blockPeak = juce::jmax (blockPeak, mag);
            blockSum += v * v;
        }

        accumulateMax (tap.peak[c], blockPeak);
        accumulateSum (tap.sumSquares[c], blockSum);
    }

    accumulateCount (tap.samples, n);

    if (clipped)
        tap.clip.store (true, std::memory_order_relaxed);
}
} // namespace family
