#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The round "?" button: shows whether pop-up help is on and flips it when clicked. It
    learns the switch when it is built, clicked and on its timer, so that another
    instance's or plug-in's change shows within about a second; painting only shows what
    is known and never reads the settings file. */
class HelpButton final : public juce::Button, private juce::Timer
{
public:
    HelpButton();
    ~HelpButton() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void timerCallback() override;

    bool seen; // the switch at the last look, to repaint when it changes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpButton)
};
