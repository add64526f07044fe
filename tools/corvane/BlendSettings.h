#pragma once

#include <optional>

namespace corvane
{
/** Render settings given on the command line; an empty value keeps the processor's
    default (or, for the offset and flip, what Align measured). */
struct BlendSettings
{
    std::optional<float> tilt;      ///< -100 (only A) ... +100 (only B)
    std::optional<bool> equalPower; ///< blend law: false linear, true equal power
    std::optional<float> delayMs;   ///< B offset, -10 ... +10 ms
    std::optional<bool> flip;       ///< B polarity
    std::optional<float> inGainDb;
    std::optional<float> outGainDb;
};
} // namespace corvane
