#pragma once

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <utility>

namespace family
{
/** A colour with its alpha byte replaced, its RGB unchanged, as the palette's colours
    with an alpha are given. */
inline juce::Colour withAlphaByte (juce::Colour c, int alpha) noexcept { return c.withAlpha (static_cast<juce::uint8> (alpha)); }

/** A published display value as it is drawn: the audio thread publishes whatever a block
    produced, and an infinite or NaN value would pin a bar or a hold line for good, so it
    shows as silence. */
inline float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

/** Keeps what is typed into a slider's text box finite. A parameter attachment parses the
    text through the parameter, which lets a "nan" through its range to the host and into
    the saved project. A NaN leaves the value as it is; an infinity stops at the range's
    end. Call it once the slider's attachment exists: it wraps the attachment's parser. */
inline void guardTypedValues (juce::Slider& slider)
{
    auto parse = std::move (slider.valueFromTextFunction);
    slider.valueFromTextFunction = [&slider, parse = std::move (parse)] (const juce::String& text)
    {
        const auto typed = text.trim().getDoubleValue();

        if (std::isnan (typed))
            return slider.getValue();

        if (std::isinf (typed))
            return typed > 0.0 ? slider.getMaximum() : slider.getMinimum();

        const auto value = parse != nullptr ? parse (text) : typed;
        return std::isfinite (value) ? value : slider.getValue();
    };
}
} // namespace family
