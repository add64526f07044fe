#include "family/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace family
{
namespace
{
    // Every lane of a sum must see a separate multiply and add, never a fused one: the
    // baseline and AVX instruction sets have no FMA, so the compiler cannot contract.
    struct Sse
    {
        using Float = float __attribute__ ((vector_size (16)));
        using Int = std::int32_t __attribute__ ((vector_size (16)));
    };

    struct Avx
    {
        using Float = float __attribute__ ((vector_size (32)));
        using Int = std::int32_t __attribute__ ((vector_size (32)));
    };

    /** Levels of count samples (a multiple of twice the lane count) at w[0 ... count - 1],
        with the 31 samples before them at w[-31 ... -1]. Lanes hold consecutive samples;
        lane s of sums[k] accumulates branch k of its sample over j = 0 ... 31 in order, as
        the scalar loop does, so each sum is bit-identical to it. */
    template <typename Isa>
    [[gnu::always_inline]] inline float groupLevels (const float* coeffs, const float* w, int count, float* levels) noexcept
    {
        using Float = typename Isa::Float;
        using Int = typename Isa::Int;
        constexpr int lanes = (int) (sizeof (Float) / sizeof (float));

        // Never NaN: a NaN level fails the comparison below and is skipped, as juce::jmax skips it.
        Float peak{};

        for (int i = 0; i < count; i += 2 * lanes)
        {
            // Two vectors per branch keep eight sums in flight, enough to hide the adds' latency.
            Float sums[4][2]{};

            for (int j = 0; j < 32; ++j)
            {
                Float h[2];
                std::memcpy (&h[0], w + i - j, sizeof (Float));
                std::memcpy (&h[1], w + i + lanes - j, sizeof (Float));

                for (int k = 0; k < 4; ++k)
                {
                    const float c = coeffs[4 * j + k];
                    sums[k][0] += c * h[0];
                    sums[k][1] += c * h[1];
                }
            }

            for (int q = 0; q < 2; ++q)
            {
                Float x;
                std::memcpy (&x, w + i + q * lanes, sizeof (Float));

                // level = max (|x|, |y0|, ..., |y3|) in that order, keeping the left operand
                // when the right one is NaN, as std::max does.
                Float level = (Float) ((Int) x & 0x7fffffff);
                for (int k = 0; k < 4; ++k)
                {
                    const Float y = (Float) ((Int) sums[k][q] & 0x7fffffff);
                    level = y > level ? y : level;
                }

                if (levels != nullptr)
                    std::memcpy (levels + i + q * lanes, &level, sizeof (Float));

                peak = level > peak ? level : peak;
            }
        }

        float result = 0.0f;
        for (int s = 0; s < lanes; ++s)
            result = std::max (result, peak[s]);
        return result;
    }

    float groupLevelsBaseline (const float* coeffs, const float* w, int count, float* levels) noexcept
    {
        return groupLevels<Sse> (coeffs, w, count, levels);
    }

#if defined(__x86_64__) || defined(__i386__)
    __attribute__ ((target ("avx"))) float groupLevelsAvx (const float* coeffs, const float* w, int count, float* levels) noexcept
    {
        return groupLevels<Avx> (coeffs, w, count, levels);
    }
#endif
} // namespace

TruePeak::TruePeak() noexcept
    : TruePeak (Simd::avx)
{
}

TruePeak::TruePeak (Simd wanted) noexcept
    : simd (wanted == Simd::avx && avxAvailable() ? Simd::avx : Simd::baseline)
{
    constexpr double pi = 3.14159265358979323846;

    for (int i = 0; i < 127; ++i)
    {
        const double x = (i - 63) * 0.25 * pi;
        const double s = i == 63 ? 1.0 : std::sin (x) / x;
        const double w = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
        coeffs[(size_t) i] = static_cast<float> (w * s);
    }

    coeffs[127] = 0.0f;

    // Each branch must pass a constant with gain 1.
    for (size_t k = 0; k < 4; ++k)
    {
        float sum = 0.0f;
        for (size_t j = 0; j < 32; ++j)
            sum += coeffs[4 * j + k];

        for (size_t j = 0; j < 32; ++j)
            coeffs[4 * j + k] /= sum;
    }
}

bool TruePeak::avxAvailable() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // Safe before static constructors have run too.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
#else
    return false;
#endif
}

float TruePeak::process (float x) noexcept
{
    pos = (pos + 1) & 31;
    history[(size_t) pos] = x;
    history[(size_t) pos + 32] = x;
    const float* newest = history.data() + pos + 32;

    // Lane k accumulates branch k: the four coefficients of tap j are contiguous.
    Sse::Float y{};
    for (int j = 0; j < 32; ++j)
    {
        Sse::Float c;
        std::memcpy (&c, coeffs.data() + 4 * j, sizeof c);
        y += c * newest[-j];
    }

    float level = std::abs (x);
    for (int k = 0; k < 4; ++k)
        level = std::max (level, std::abs (y[k]));
    return level;
}

float TruePeak::processBlock (const float* input, int numSamples, float* levels) noexcept
{
    const int groupSize = simd == Simd::avx ? 16 : 8;
    const int grouped = numSamples - numSamples % groupSize;
    float peak = 0.0f;

    if (grouped > 0)
    {
        // The groups read a contiguous copy: the 31 samples before it, then the input.
        constexpr int chunk = 256;
        alignas (32) float stage[31 + chunk];
        std::copy_n (history.data() + pos + 2, 31, stage);

        for (int i = 0; i < grouped; i += chunk)
        {
            const int count = std::min (chunk, grouped - i);
            std::copy_n (input + i, count, stage + 31);
            float* const out = levels != nullptr ? levels + i : nullptr;
#if defined(__x86_64__) || defined(__i386__)
            const float chunkPeak = simd == Simd::avx ? groupLevelsAvx (coeffs.data(), stage + 31, count, out)
                                                      : groupLevelsBaseline (coeffs.data(), stage + 31, count, out);
#else
            const float chunkPeak = groupLevelsBaseline (coeffs.data(), stage + 31, count, out);
#endif
            peak = std::max (peak, chunkPeak);
            std::copy_n (stage + count, 31, stage);
        }

        // The 31 newest samples back into the ring, the newest at 31 and 63.
        std::copy_n (stage, 31, history.data() + 1);
        std::copy_n (stage, 31, history.data() + 33);
        pos = 31;
    }

    for (int i = grouped; i < numSamples; ++i)
    {
        const float level = process (input[i]);
        if (levels != nullptr)
            levels[i] = level;
        peak = peak < level ? level : peak;
    }

    return peak;
}
} // namespace family
