/*
 * Draws a round button for a switch that is held outside it, keeping just the last value seen. A
 * click flips the switch, and a half-second timer polls it and repaints when the value differs.
 */
#include "family/HelpButton.h"

#include "family/FamilyFont.h"
#include "family/FamilyLookAndFeel.h"
#include "family/PopUpHelp.h"

HelpButton::HelpButton()
    : juce::Button ("help")
    , seen (family::helpOn())
{
    setTooltip ("Pop-up help: on or off");
    setWantsKeyboardFocus (false);
    onClick = [this]
    {
        // Storing the result here spares the next timer tick a second repaint.
        seen = family::toggleHelp();
        repaint();
    };
    startTimer (500);
}

HelpButton::~HelpButton() = default;

void HelpButton::timerCallback()
{
    if (const auto on = family::helpOn(); on != seen)
    {
        seen = on;
        repaint();
    }
}

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = familyPalette (*this);
    const auto on = family::lastKnownHelpOn();
    const auto x0 = (static_cast<float> (getWidth()) - 18.0f) / 2.0f;
    const auto y0 = (static_cast<float> (getHeight()) - 18.0f) / 2.0f;

    if (on)
    {
        g.setColour (p.accent);
        g.fillEllipse (x0, y0, 18.0f, 18.0f);
        g.setColour (p.onAccent);
    }
    else
    {
        g.setColour (highlighted || down ? p.text : p.textDim);
        // The 0.75 inset is half the stroke width, so the ring's outer edge matches the 18 pixel
        // disc.
        g.drawEllipse (x0 + 0.75f, y0 + 0.75f, 16.5f, 16.5f, 1.5f);
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText ("?", juce::roundToInt (x0), juce::roundToInt (y0), 18, 18, juce::Justification::centred, true);
}
