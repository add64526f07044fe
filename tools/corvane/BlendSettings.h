#pragma once

#include <optional>

namespace corvane
{
/** Render settings given on the command line; an empty value keeps the processor's
    default (or, for the offset and flip, what Align measured). Numbers are kept as given,
    so a value beyond a float's range is refused as out of range like any other. */
struct BlendSettings
{
    std::optional<double> tilt;     ///< -100 (only A) ... +100 (only B)
    std::optional<bool> equalPower; ///< blend law: false linear, true equal power
    std::optional<double> delayMs;  ///< B offset, -10 ... +10 ms
    std::optional<bool> flip;       ///< B polarity
    std::optional<double> inGainDb;
    std::optional<double> outGainDb;
};
} // namespace corvane
