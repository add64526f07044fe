/*
 * Drives the segmented switch, its parameter-bound variant and two mouse and focus helpers by
 * calling their mouse handlers directly, without a window or a message loop. Synthetic events from
 * mouseAt go in, and the tests read back the public selection, the hover index and the recorded
 * callbacks. The parameter tests put a real value tree state behind the control and check both
 * directions: a click must reach the parameter as a gesture, and a parameter change must move the
 * highlight.
 */
#include "family/HoldTracker.h"
#include "family/SegmentedSwitch.h"
#include "tests/unit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using corvane::test::ParameterBox;

namespace
{
// The press position and time are filled with the same values as the event itself, so a release
// built here carries no trace of where the press happened. The originator is separate because a
// listener on a parent sees events whose first target was a child.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p, juce::Component* originator = nullptr)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), {}, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, originator != nullptr ? originator : &c, now, p.toFloat(), now, 1, false };
}

// At 200 pixels wide, each of the two segments covers 100 pixels, which is what the x positions in
// the tests rely on.
struct TwoSegments
{
    TwoSegments()
    {
        control.setBounds (0, 0, 200, 30);
        control.onChange = [this] (int index)
        { picks.push_back (index); };
    }

    SegmentedSwitch control{ juce::StringArray{ "Linear", "Equal power" } };
    std::vector<int> picks;
};

TEST (SegmentedSwitch, ReleasesPickTheSliceUnderThemAndNothingOutside)
{
    struct Case
    {
        juce::Point<int> release;
        int picked; // -1: nothing
    };
    // Left and top edges belong to the switch, right and bottom edges do not: with a size of 200
    // by 30, x = 99 is still segment 0, x = 100 is segment 1, and x = 200 or y = 30 picks nothing.
    const Case cases[] = { { { 0, 10 }, 0 }, { { 99, 10 }, 0 }, { { 100, 10 }, 1 }, { { 199, 29 }, 1 }, { { 200, 10 }, -1 }, { { -1, 10 }, -1 }, { { 50, -1 }, -1 }, { { 150, 30 }, -1 } };

    for (const auto& c : cases)
    {
        TwoSegments s;
        // Start on the other segment so that a pick is a real change. Where nothing may be picked
        // the start is 0, and it must still be 0 afterwards.
        s.control.selected = c.picked == 0 ? 1 : 0;
        s.control.mouseUp (mouseAt (s.control, c.release));

        if (c.picked < 0)
        {
            EXPECT_TRUE (s.picks.empty()) << c.release.toString();
            EXPECT_EQ (s.control.selected, 0) << c.release.toString();
        }
        else
        {
            EXPECT_EQ (s.picks, std::vector<int>{ c.picked }) << c.release.toString();
            EXPECT_EQ (s.control.selected, c.picked) << c.release.toString();
        }
    }
}

TEST (SegmentedSwitch, APressAloneDoesNothingAndTheReleasePointDecides)
{
    TwoSegments s;
    s.control.mouseDown (mouseAt (s.control, { 20, 10 }));
    EXPECT_TRUE (s.picks.empty());

    // Pressed on the first segment, released on the second.
    s.control.mouseUp (mouseAt (s.control, { 180, 10 }));
    EXPECT_EQ (s.picks, std::vector<int>{ 1 });

    // Pressed, then dragged off the switch: the click is cancelled.
    s.control.mouseDown (mouseAt (s.control, { 20, 10 }));
    s.control.mouseUp (mouseAt (s.control, { 20, 45 }));
    EXPECT_EQ (s.picks, std::vector<int>{ 1 });
    EXPECT_EQ (s.control.selected, 1);
}

// The selection is clamped to the existing segments while the callback receives the raw index: 5
// selects segment 1 but is reported as 5.
TEST (SegmentedSwitch, PickBeyondTheLastSegmentSelectsItAndReportsTheIndexAsGiven)
{
    TwoSegments s;
    s.control.userPicked (5);
    EXPECT_EQ (s.control.selected, 1);
    EXPECT_EQ (s.picks, std::vector<int>{ 5 });

    s.control.userPicked (-3);
    EXPECT_EQ (s.control.selected, 0);
}

TEST (SegmentedSwitch, HoverFollowsTheMouseAndClearsWhenItLeaves)
{
    TwoSegments s;
    EXPECT_EQ (s.control.hovered, -1);
    s.control.mouseMove (mouseAt (s.control, { 150, 10 }));
    EXPECT_EQ (s.control.hovered, 1);
    s.control.mouseMove (mouseAt (s.control, { 10, 10 }));
    EXPECT_EQ (s.control.hovered, 0);
    s.control.mouseExit (mouseAt (s.control, { 10, 40 }));
    EXPECT_EQ (s.control.hovered, -1);
}

// Without labels there is no slice to divide the width into, so both painting and a release have
// to cope with a count of zero.
TEST (SegmentedSwitch, WithoutLabelsOnlyTheEmptyTrackIsDrawn)
{
    SegmentedSwitch empty{ juce::StringArray() };
    empty.setBounds (0, 0, 100, 30);
    const auto ground = juce::Colours::white;
    const auto track = corvane::test::render (empty, ground);
    EXPECT_NE (track.getPixelAt (50, 15), ground);

    empty.separateSegments = true;
    const auto nothing = corvane::test::render (empty, ground);
    // Every third pixel in both directions is enough to notice a leftover track, and the assertion
    // stops at the first one.
    for (int x = 0; x < 100; x += 3)
        for (int y = 0; y < 30; y += 3)
            ASSERT_EQ (nothing.getPixelAt (x, y), ground);

    empty.mouseUp (mouseAt (empty, { 50, 15 }));
    EXPECT_EQ (empty.selected, 0);
}

/** Counts the gestures a host would see on one parameter. */
struct GestureCounter final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0, ends = 0;
};

// "wide" runs from -2 to 5, beyond both ends of a three-segment control, so that clamping can be
// tested. "law" has exactly one value per segment.
juce::AudioProcessorValueTreeState::ParameterLayout lawLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ "law", 1 }, "Blend Law", juce::StringArray{ "Linear", "Equal Power" }, 0));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ "wide", 1 }, "Wide", juce::NormalisableRange<float> (-2.0f, 5.0f), 0.0f));
    return layout;
}

TEST (SegmentedControl, AClickIsOneCompleteGestureAndTheHighlightFollowsTheParameter)
{
    ParameterBox box (lawLayout());
    auto* law = box.state.getParameter ("law");
    // Set before the control exists, so the highlight can only be right if construction reads the
    // current value rather than waiting for a change.
    law->setValueNotifyingHost (1.0f);

    SegmentedControl control (box.state, "law", { "Linear", "Equal power" });
    control.setBounds (0, 0, 200, 30);
    EXPECT_EQ (control.selected, 1); // the initial update

    GestureCounter gestures;
    law->addListener (&gestures);

    // The selected segment again: the framework sends nothing.
    control.mouseUp (mouseAt (control, { 150, 10 }));
    EXPECT_EQ (gestures.begins, 0);
    EXPECT_EQ (gestures.ends, 0);

    control.mouseUp (mouseAt (control, { 20, 10 }));
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (law->getValue(), 0.0f);
    EXPECT_EQ (control.selected, 0);

    // Automation from the host moves the highlight without a gesture of ours.
    law->setValueNotifyingHost (1.0f);
    EXPECT_EQ (control.selected, 1);
    EXPECT_EQ (gestures.begins, 1);

    // The counter is destroyed before the box that owns the parameter, so it has to be taken off
    // the listener list first.
    law->removeListener (&gestures);
}

// Halves go to the even neighbour: 0.5 gives 0 and 1.5 gives 2. Rounding comes before the clamp,
// so 4.7 becomes 5 and ends on the last segment, 2.
TEST (SegmentedControl, ParameterValuesRoundToTheNearestSegmentAndClamp)
{
    ParameterBox box (lawLayout());
    auto* wide = box.state.getParameter ("wide");
    SegmentedControl control (box.state, "wide", { "a", "b", "c" });

    const std::pair<float, int> cases[] = { { 1.4f, 1 }, { 1.6f, 2 }, { 0.5f, 0 }, { 1.5f, 2 }, { 4.7f, 2 }, { -1.2f, 0 }, { -2.0f, 0 }, { 0.0f, 0 } };

    for (auto [value, segment] : cases)
    {
        // No rounding or clamping can yield -7, so a missed update shows. Neighbouring cases
        // differ in value, which makes each one a real parameter change.
        control.selected = -7;
        wide->setValueNotifyingHost (wide->convertTo0to1 (value));
        EXPECT_EQ (control.selected, segment) << value;
    }
}

// Neither way of moving the selection, from the parameter or from a pick, may reach onChange on
// the bound control.
TEST (SegmentedControl, CallbackNeverCallsOnChange)
{
    ParameterBox box (lawLayout());
    SegmentedControl control (box.state, "law", { "Linear", "Equal power" });
    int calls = 0;
    control.onChange = [&calls] (int)
    { ++calls; };

    box.state.getParameter ("law")->setValueNotifyingHost (1.0f);
    control.userPicked (0);
    EXPECT_EQ (control.selected, 0);
    EXPECT_EQ (calls, 0);
}

TEST (HoldTracker, RemembersThePressedComponentUntilAnyRelease)
{
    juce::Component panel, group;
    juce::TextButton inner, other;
    panel.addAndMakeVisible (group);
    group.addAndMakeVisible (inner);
    panel.addAndMakeVisible (other);

    family::HoldTracker tracker;
    EXPECT_EQ (tracker.held.get(), nullptr);

    // The event arrives at the panel but started on the inner button, and it is the originator
    // that has to be remembered.
    tracker.mouseDown (mouseAt (panel, {}, &inner));
    EXPECT_EQ (tracker.held.get(), &inner);

    tracker.mouseUp (mouseAt (panel, {}, &other));
    EXPECT_EQ (tracker.held.get(), nullptr);

    auto doomed = std::make_unique<juce::TextButton>();
    tracker.mouseDown (mouseAt (panel, {}, doomed.get()));
    // Deleting the held component must leave a null pointer behind, not a dangling one.
    doomed.reset();
    EXPECT_EQ (tracker.held.get(), nullptr);
}

// The root is itself a button and keeps its focus settings: only buttons below it are changed, at
// whatever depth, here one and three levels down. The text editor must still take keys.
TEST (NoKeysOnButtons, ReachesNestedButtonsAndLeavesTheRestAlone)
{
    juce::TextButton root;
    juce::Component panel, inner;
    juce::TextEditor editor;
    juce::ToggleButton top, deep;
    root.addAndMakeVisible (panel);
    root.addAndMakeVisible (top);
    panel.addAndMakeVisible (inner);
    panel.addAndMakeVisible (editor);
    inner.addAndMakeVisible (deep);

    family::noKeysOnButtons (root);

    for (auto* b : { &top, &deep })
    {
        EXPECT_FALSE (b->getWantsKeyboardFocus());
        EXPECT_FALSE (b->getMouseClickGrabsKeyboardFocus());
    }

    EXPECT_TRUE (root.getWantsKeyboardFocus());
    EXPECT_TRUE (root.getMouseClickGrabsKeyboardFocus());
    EXPECT_TRUE (editor.getWantsKeyboardFocus());
}
} // namespace
