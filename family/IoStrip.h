#pragma once

#include "family/FamilyLookAndFeel.h"
#include "family/IoHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{
/** The strip's look: the family drawing, with linear sliders as a thin centre-zero bar. */
class StripLook final : public FamilyLookAndFeel
{
public:
    StripLook();
    ~StripLook() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripLook)
};

/** The "Bypass" pill: outlined while the plug-in plays, filled in the warning colour
    while it is bypassed. */
class BypassToggle final : public juce::ToggleButton
{
public:
    BypassToggle();
    ~BypassToggle() override;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BypassToggle)
};

/** The family's row of input and output controls under a plug-in's panel: input and
    output gain knobs at the edges, the bypass toggle (and, where the product offers it,
    the gain-match toggle with its readout) in the middle. Reaches the processor only
    through IoHost, and follows its theme on a 125 ms timer. */
class IoStrip final : public juce::Component, public juce::Timer
{
public:
    class MatchButton final : public juce::ToggleButton
    {
    public:
        MatchButton();
        ~MatchButton() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MatchButton)
    };

    explicit IoStrip (IoHost& host);
    ~IoStrip() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    IoHost& host;

public:
    // The controls are reachable for the editor shell's layout checks and for tests;
    // their values live in the parameter tree.
    StripLook look;
    juce::Slider inSlider, outSlider;
    MatchButton matchButton;
    BypassToggle bypassToggle;
    juce::Rectangle<int> matchReadout;

private:
    // Declared after the controls they bind, so they go first.
    juce::AudioProcessorValueTreeState::SliderAttachment inAttachment, outAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment, bypassAttachment;

    void styleGainSlider (juce::Slider&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IoStrip)
};
} // namespace family
