#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The round "?" button: shows whether pop-up help is on and flips it when clicked. */
class HelpButton final : public juce::Button
{
public:
    HelpButton();
    ~HelpButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};
