#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A row of labelled segments of which one is selected, picked with a click. A press
    does nothing by itself: releasing outside the switch cancels the pick. */
class SegmentedSwitch : public juce::Component,
                        public juce::SettableTooltipClient
{
public:
    explicit SegmentedSwitch (juce::StringArray segmentLabels);
    ~SegmentedSwitch() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** What a click on segment index does: selects it (clamped) and tells onChange
        the index as it came. */
    virtual void userPicked (int index);

    std::function<void (int)> onChange;
    juce::StringArray labels;
    int selected = 0;
    int hovered = -1;
    bool separateSegments = false;

protected:
    /** index limited to the segments there are (0 when there are none). */
    int clampToSegments (int index) const noexcept;

private:
    int indexAt (int x) const noexcept;
    void paintTrack (juce::Graphics&);
    void paintSeparateBoxes (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedSwitch)
};

/** A segmented switch bound to a choice parameter: it shows the parameter's value, and
    each pick sets it as one complete gesture. */
class SegmentedControl final : public SegmentedSwitch
{
public:
    SegmentedControl (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::StringArray segmentLabels);
    ~SegmentedControl() override;

    void userPicked (int index) override;

private:
    void parameterChanged (float value);

    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedControl)
};
