#pragma once

#include <array>

namespace family
{
/** 4x oversampling inter-sample peak estimator: a 128-tap windowed-sinc interpolator in
    four polyphase branches of 32 taps. Branch k estimates the signal 15.75 - k/4 samples
    before the newest input; branch 3 is the input delayed by 15 samples.

    The branches are summed in SIMD lanes, each sum in the same order and with the same
    separate multiplies and adds as a plain scalar loop, so every level is bit-identical
    to it. */
class TruePeak final
{
public:
    /** Instruction sets for whole blocks: SSE2 (every x86-64) or AVX, four or eight lanes. */
    enum class Simd
    {
        baseline,
        avx
    };

    /** Uses AVX when this machine has it. */
    TruePeak() noexcept;

    /** Uses the given instruction set, or the baseline when this machine lacks it. */
    explicit TruePeak (Simd wanted) noexcept;

    /** Advances by one sample; returns the largest of |x| and the four branch outputs. */
    float process (float x) noexcept;

    /** Advances over a block, exactly as process() would sample by sample. Stores each
        sample's level in levels when given. Returns the block's largest level, at least 0;
        a NaN sample's level is NaN and does not count. */
    float processBlock (const float* input, int numSamples, float* levels = nullptr) noexcept;

    Simd instructionSet() const noexcept { return simd; }

    static bool avxAvailable() noexcept;

    const std::array<float, 128>& coefficients() const noexcept { return coeffs; }

private:
    alignas (16) std::array<float, 128> coeffs{};
    // Each sample is stored at pos and pos + 32, so the 32 newest are always contiguous.
    std::array<float, 64> history{};
    int pos = 0;
    Simd simd;
};
} // namespace family
