#include "plugin/BandPhase.h"

#include <cmath>

BandPhase::Coefficients BandPhase::design (const Section& section, double rate) noexcept
{
    const double w = 2.0 * M_PI * section.hz / rate;
    const double alpha = std::sin (w) / (2.0 * section.q);
    const double a0 = 1.0 + alpha;
    return { -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
}

std::complex<double> BandPhase::response (const Coefficients& c, double f, double rate) noexcept
{
    const auto z1 = std::polar (1.0, -2.0 * M_PI * f / rate);
    const auto z2 = z1 * z1;
    return (c.a2 + c.a1 * z1 + z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}
