#include "family/TruePeak.h"

#include <algorithm>
#include <cmath>

namespace family
{
TruePeak::TruePeak() noexcept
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

float TruePeak::process (float x) noexcept
{
    pos = (pos + 1) & 31;
    history[(size_t) pos] = x;

    float level = std::abs (x);

    for (size_t k = 0; k < 4; ++k)
    {
        float y = 0.0f;
        for (int j = 0; j < 32; ++j)
            y += coeffs[4 * (size_t) j + k] * history[(size_t) ((pos - j) & 31)];

        level = std::max (level, std::abs (y));
    }

    return level;
}
} // namespace family
