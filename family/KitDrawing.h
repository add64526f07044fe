#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace family
{
/** A colour with its alpha byte replaced, its RGB unchanged, as the palette's colours
    with an alpha are given. */
inline juce::Colour withAlphaByte (juce::Colour c, int alpha) noexcept { return c.withAlpha (static_cast<juce::uint8> (alpha)); }

/** A published display value as it is drawn: the audio thread publishes whatever a block
    produced, and an infinite or NaN value would pin a bar or a hold line for good, so it
    shows as silence. */
inline float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }
} // namespace family
