/*
 * Keeps the last 32 samples in a ring and runs four 32-tap filters over them for each new sample.
 */
#include "tests/reference/ScalarTruePeak.h"

#include "family/TruePeak.h"

#include <algorithm>
#include <cmath>

namespace corvane::test
{
ScalarTruePeak::ScalarTruePeak() noexcept
    : coeffs (family::TruePeak (family::TruePeak::Simd::baseline).coefficients())
{
}

float ScalarTruePeak::process (float x) noexcept
{
    pos = (pos + 1) & 31;
    history[(size_t) pos] = x;

    float level = std::abs (x);

    for (size_t k = 0; k < 4; ++k)
    {
        float y = 0.0f;
        // The mask wraps negative indices too: pos 2 with j 5 reads slot 29.
        for (int j = 0; j < 32; ++j)
            y += coeffs[4 * (size_t) j + k] * history[(size_t) ((pos - j) & 31)];

        level = std::max (level, std::abs (y));
    }

    return level;
}
} // namespace corvane::test
