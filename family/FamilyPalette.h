#pragma once

#include <juce_graphics/juce_graphics.h>

/** The colours and shadow strength every widget of the family paints with. */
struct FamilyPalette
{
    juce::Colour background, backgroundLow, panel, veil, text, textDim, track, accent, warn, onAccent, knob, well, raised, leaf;

    /** Multiplies the alpha of every drop shadow the kit draws. */
    float shadow = 1.0f;

    static FamilyPalette light() noexcept;
    static FamilyPalette dark() noexcept;
};
