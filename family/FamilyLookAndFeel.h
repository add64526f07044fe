#pragma once

#include "family/FamilyPalette.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The family look of the framework's standard widgets: pill buttons and toggles, flat
    sliders with a round shadowed thumb, light labels. Every instance starts light.

    Two component properties change the drawing: "quiet" on a button (outlined pill with
    accent text) and "leaf" on a rotary slider (green value arc and dot).
*/
class FamilyLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FamilyLookAndFeel();
    ~FamilyLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

    /** Switches the palette and the framework colours this look sets. Repaints nothing:
        callers repaint or send a look-and-feel change to the components that use it. */
    void setDark (bool shouldBeDark);

    FamilyPalette palette;
    bool dark = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FamilyLookAndFeel)
};

/** The palette a kit widget paints with: its look-and-feel's when that is a family one,
    otherwise the light palette. */
const FamilyPalette& familyPalette (const juce::Component&);
