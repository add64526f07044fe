#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The round light/dark button; the editor installs what a click does. */
class ThemeButton final : public juce::Button
{
public:
    ThemeButton();
    ~ThemeButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ThemeButton)
};
