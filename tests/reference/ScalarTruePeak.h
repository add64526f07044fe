#pragma once

#include <array>

namespace corvane::test
{
/** The true-peak detector as a plain scalar loop over a wrapping ring: the reference the
    SIMD detector must match bit for bit, in the tests and in the benchmark. It takes the
    coefficients of a family::TruePeak. */
class ScalarTruePeak final
{
public:
    ScalarTruePeak() noexcept;

    /** Advances by one sample; returns the largest of |x| and the four branch outputs. */
    float process (float x) noexcept;

private:
    std::array<float, 128> coeffs{};
    std::array<float, 32> history{};
    int pos = 0;
};
} // namespace corvane::test
