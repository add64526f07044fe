#pragma once

#include <array>

namespace family
{
/** 4x oversampling inter-sample peak estimator: a 128-tap windowed-sinc interpolator in
    four polyphase branches of 32 taps. Branch k estimates the signal 15.75 - k/4 samples
    before the newest input; branch 3 is the input delayed by 15 samples. */
class TruePeak final
{
public:
    TruePeak() noexcept;

    /** Advances by one sample; returns the largest of |x| and the four branch outputs. */
    float process (float x) noexcept;

    const std::array<float, 128>& coefficients() const noexcept { return coeffs; }

private:
    std::array<float, 128> coeffs{};
    std::array<float, 32> history{};
    int pos = 0;
};
} // namespace family
