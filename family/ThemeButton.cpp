/*
 * Draws a ring around a half-filled disc, centred in the button and brighter or dimmer with the
 * mouse state.
 */
#include "family/ThemeButton.h"

#include "family/FamilyLookAndFeel.h"

ThemeButton::ThemeButton()
    : juce::Button ("theme")
{
    setTooltip ("Switch light / dark");
    setWantsKeyboardFocus (false);
}

ThemeButton::~ThemeButton() = default;

void ThemeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    const auto x0 = (static_cast<float> (getWidth()) - 16.0f) / 2.0f;
    const auto y0 = (static_cast<float> (getHeight()) - 16.0f) / 2.0f;

    g.setColour (highlighted || down ? p.text : p.textDim);
    // Half the 1.5 stroke falls outside the path, so the 0.75 inset keeps it within the 16-unit
    // square.
    g.drawEllipse (x0 + 0.75f, y0 + 0.75f, 14.5f, 14.5f, 1.5f);

    // The lit right half of a disc, the same icon in both themes.
    juce::Path half;
    // Angles run clockwise from twelve o'clock; the 2.5 inset leaves a gap of 1 inside the ring.
    half.addPieSegment (x0 + 2.5f, y0 + 2.5f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi, 0.0f);
    g.fillPath (half);
}
