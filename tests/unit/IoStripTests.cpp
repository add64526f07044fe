/*
 * Tests a strip of input gain, output gain and bypass controls by working it through its host.
 * Tests change the host's parameters, theme flag or match stage, or send mouse events and typed
 * text to the controls, then read the other side back. The painted result is checked by rendering
 * the strip over magenta and comparing pixels with the palette. A parameter set on the message
 * thread reaches its control at once, but a theme change waits for the strip's next timer tick.
 * The host is declared before the rig in each test, so it outlives the strip that reads it.
 */
#include "family/FamilyFont.h"
#include "family/IoStrip.h"
#include "family/KitDrawing.h"
#include "plugin/PluginProcessor.h"
#include "tests/TestSupport.h"
#include "tests/unit/FakeIoHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using corvane::test::colourNear;
using corvane::test::FakeIoHost;
using corvane::test::mouseAt;
using corvane::test::over;
using corvane::test::render;

/** A strip at its design size on a host, its own timer stopped so tests tick it. */
struct StripRig
{
    // Takes the host by reference, and the strip goes on reading it at later ticks and paints, so
    // the host must outlive the rig.
    explicit StripRig (family::IoHost& h)
        : strip (h)
    {
        // With the timer left running, a test that pumps messages could get a theme tick it did
        // not ask for.
        strip.stopTimer();
        // The pixel positions and bounds in the tests below hold for this size, so a change here
        // moves nearly all of them.
        strip.setSize (828, 78);
    }

    family::IoStrip strip;
};

void click (juce::Component& c, juce::ModifierKeys mods = {})
{
    // Calls the handlers directly, so no window or real mouse is needed. A JUCE button normally
    // fires on release, hence both a press and a release at the same point.
    const auto centre = c.getLocalBounds().getCentre();
    c.mouseDown (mouseAt (c, centre, mods));
    c.mouseUp (mouseAt (c, centre, mods));
}

// Finds the label among the slider's children, since JUCE gives no accessor for it. Ask again
// after a change of look instead of keeping the reference: the slider then deletes its label and
// builds another.
juce::Label& textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;

    // Throwing keeps the return type a plain reference, and GoogleTest reports the exception as a
    // failure of the running test.
    throw std::runtime_error ("slider without a text box");
}

// Builds the strip without StripRig, because the rig stops the very timer this test looks at. 125
// ms makes eight ticks a second.
TEST (IoStrip, FollowsTheThemeOnAnEighthOfASecondTimer)
{
    FakeIoHost host;
    family::IoStrip strip (host);
    EXPECT_TRUE (strip.isTimerRunning());
    EXPECT_EQ (strip.getTimerInterval(), 125);
    EXPECT_EQ (&strip.getLookAndFeel(), &strip.look);
}

TEST (IoStrip, LaysOutKnobsAtTheEdgesAndBypassInTheMiddle)
{
    FakeIoHost plain;
    StripRig rig (plain);
    auto& s = rig.strip;

    // The knobs sit 4 pixels in from the sides: the right one starts at 828 - 4 - 56 = 768. Their
    // height is the strip's less 18, here 60.
    EXPECT_EQ (s.inSlider.getBounds(), juce::Rectangle<int> (4, 6, 56, 60));
    EXPECT_EQ (s.outSlider.getBounds(), juce::Rectangle<int> (768, 6, 56, 60));
    // Bypass alone is centred both ways: (828 - 84) / 2 = 372 and (78 - 28) / 2 = 25.
    EXPECT_EQ (s.bypassToggle.getBounds(), juce::Rectangle<int> (372, 25, 84, 28));
    // On a host without gain match the button exists as a member but is never added to the strip,
    // and no space is kept for it.
    EXPECT_EQ (s.matchButton.getParentComponent(), nullptr);
    EXPECT_FALSE (s.matchButton.isVisible());
    EXPECT_TRUE (s.matchReadout.isEmpty());
    EXPECT_EQ (s.bypassToggle.getParentComponent(), &s);
    EXPECT_TRUE (s.bypassToggle.isVisible());

    FakeIoHost matching (true);
    StripRig withMatch (matching);
    auto& m = withMatch.strip;
    EXPECT_EQ (m.matchButton.getParentComponent(), &m);
    EXPECT_TRUE (m.matchButton.isVisible());
    // With gain match the middle group is centred as a whole: 80 for the button, a gap of 8, 66
    // for the readout, a gap of 20 and 84 for bypass make 258, and (828 - 258) / 2 = 285.
    EXPECT_EQ (m.matchButton.getBounds(), juce::Rectangle<int> (285, 25, 80, 28));
    EXPECT_EQ (m.matchReadout, juce::Rectangle<int> (373, 25, 66, 28));
    EXPECT_EQ (m.bypassToggle.getBounds(), juce::Rectangle<int> (459, 25, 84, 28));

    // An odd size rounds toward zero.
    m.setSize (301, 61);
    // (301 - 258) / 2 = 21.5 becomes 21 and (61 - 28) / 2 = 16.5 becomes 16. The knobs lose height
    // with the strip, 61 - 18 = 43, while the buttons keep theirs.
    EXPECT_EQ (m.matchButton.getBounds(), juce::Rectangle<int> (21, 16, 80, 28));
    EXPECT_EQ (m.outSlider.getBounds(), juce::Rectangle<int> (241, 6, 56, 43));
}

TEST (IoStrip, KnobsAreBoundStyledAndShowOneDecimalInDecibels)
{
    FakeIoHost host;
    StripRig rig (host);
    auto& s = rig.strip;

    for (auto* slider : { &s.inSlider, &s.outSlider })
    {
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (slider->isTextBoxEditable());
        EXPECT_EQ (slider->getTextBoxWidth(), 56);
        EXPECT_EQ (slider->getTextBoxHeight(), 16);
        // Keyboard focus stays away from the strip's controls, so that clicking one does not take
        // key presses from whatever had them.
        EXPECT_FALSE (slider->getWantsKeyboardFocus());
        EXPECT_TRUE (slider->isVisible());
    }

    // Ranges and values come from the parameters: "out" is this host's output ID.
    EXPECT_DOUBLE_EQ (s.inSlider.getMinimum(), -24.0);
    EXPECT_DOUBLE_EQ (s.outSlider.getMinimum(), -18.0);
    EXPECT_DOUBLE_EQ (s.outSlider.getMaximum(), 12.0);
    EXPECT_EQ (textBoxOf (s.inSlider).getText(), "-3.0 dB");
    EXPECT_EQ (textBoxOf (s.outSlider).getText(), "2.0 dB");

    auto* out = host.box.state.getParameter ("out");
    // setValueNotifyingHost takes a normalised 0 to 1 value, hence the conversion from decibels.
    // On the message thread the attachment updates the slider before the call returns, so the text
    // can be read straight away.
    out->setValueNotifyingHost (out->convertTo0to1 (-6.0f));
    EXPECT_EQ (textBoxOf (s.outSlider).getText(), "-6.0 dB");

    EXPECT_EQ (s.inSlider.getTooltip(), "Input gain: turns the sound up or down before this plug-in hears it. Double-click to go back to where it starts.");
    EXPECT_EQ (s.outSlider.getTooltip(), "Output gain: turns what comes out of this plug-in up or down. Double-click for 0 dB.");
    EXPECT_EQ (s.bypassToggle.getTooltip(), "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other tracks). Your music software's own bypass button for this plug-in does the same.");
    EXPECT_TRUE (s.bypassToggle.getClickingTogglesState());
    EXPECT_FALSE (s.bypassToggle.getWantsKeyboardFocus());
    EXPECT_FALSE (s.bypassToggle.getMouseClickGrabsKeyboardFocus());
    EXPECT_EQ (s.bypassToggle.getButtonText(), "Bypass");
}

TEST (IoStrip, DoubleClickAndAltClickGoBackToTheStartingValues)
{
    FakeIoHost host;
    StripRig rig (host);
    auto& s = rig.strip;
    auto* in = host.box.state.getParameter ("inGain");
    auto* out = host.box.state.getParameter ("out");

    // One gesture on one knob: the value it must land on, and whether it is an alt-click or a
    // double-click.
    struct Row
    {
        juce::Slider* slider;
        juce::RangedAudioParameter* parameter;
        const char* id;
        float expected;
        bool alt;
    };
    const Row rows[] = {
        { &s.inSlider, in, "inGain", FakeIoHost::inGainDefault, false },
        { &s.inSlider, in, "inGain", FakeIoHost::inGainDefault, true },
        // The output knob goes to 0 dB, not to the parameter's default of 2 dB.
        { &s.outSlider, out, "out", 0.0f, false },
        { &s.outSlider, out, "out", 0.0f, true },
    };

    for (const auto& row : rows)
    {
        // 7.5 dB differs from every expected value, so a gesture that does nothing cannot pass.
        // The check after it makes sure that the parameter really took the value.
        row.parameter->setValueNotifyingHost (row.parameter->convertTo0to1 (7.5f));
        ASSERT_FLOAT_EQ (host.value (row.id), 7.5f);

        const auto centre = row.slider->getLocalBounds().getCentre();
        if (row.alt)
        {
            // JUCE's slider returns to its double-click value already on the press when the
            // modifier matches, and ignores the mouse button flags in that comparison. The release
            // carries alt alone, as the button is up by then.
            row.slider->mouseDown (mouseAt (*row.slider, centre, juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier)));
            row.slider->mouseUp (mouseAt (*row.slider, centre, juce::ModifierKeys::altModifier));
        }
        else
        {
            row.slider->mouseDoubleClick (mouseAt (*row.slider, centre, {}, 2));
        }

        // The value passes through a normalised float on its way to the parameter, so it is
        // compared with a small tolerance. That is still far too tight for 2 dB to pass as 0 dB on
        // the output knob.
        EXPECT_NEAR (host.value (row.id), row.expected, 1.0e-4f) << row.id << (row.alt ? " alt-click" : " double-click");
    }
}

// Not-a-number fails every comparison, so an ordinary clamp lets it through to the parameter.
// Infinities can be clamped and end at the range's limits.
TEST (IoStrip, TypedTextSetsTheParameterAndNanLeavesItAlone)
{
    FakeIoHost host;
    StripRig rig (host);

    struct Row
    {
        const char* typed;
        float expected;
    };
    // Starting from 5 dB each time; the output range is -18 ... 12.
    const Row rows[] = {
        { "-6", -6.0f },
        { "7.5 dB", 7.5f },
        { "nan", 5.0f },
        { "NaN dB", 5.0f },
        { "inf", 12.0f },
        { "-inf", -18.0f },
        { "40", 12.0f },
    };

    auto* out = host.box.state.getParameter ("out");
    for (const auto& row : rows)
    {
        // Each row starts again from 5 dB, which is what the two "nan" rows must find unchanged.
        out->setValueNotifyingHost (out->convertTo0to1 (5.0f));
        // The synchronous notification makes the slider parse the text and pass the value on
        // within this call, as if the user had pressed return.
        textBoxOf (rig.strip.outSlider).setText (row.typed, juce::sendNotificationSync);

        EXPECT_TRUE (std::isfinite (out->getValue())) << row.typed;
        EXPECT_NEAR (host.value ("out"), row.expected, 1.0e-4f) << row.typed;
        // The box must show the value in force, not what was typed: "nan" turns back into "5.0 dB"
        // and "40" into "12.0 dB".
        EXPECT_EQ (textBoxOf (rig.strip.outSlider).getText(), juce::String (row.expected, 1) + " dB") << row.typed;
    }
}

TEST (IoStrip, TheTypedValueGuardAlsoServesASliderWithoutAnAttachment)
{
    juce::Slider slider;
    slider.setRange (-5.0, 5.0);
    slider.setValue (2.0, juce::dontSendNotification);
    family::guardTypedValues (slider);

    // Text that is not a number gives the slider's current value, 2. getValueFromText only
    // converts and does not move the slider, so the order of the rows does not matter. The finite
    // values are exact in binary, which allows comparing with EXPECT_EQ.
    const std::pair<const char*, double> rows[] = { { "nan", 2.0 }, { "inf", 5.0 }, { "-inf", -5.0 }, { "3.5", 3.5 }, { " -1.25 ", -1.25 } };
    for (const auto& [typed, expected] : rows)
        EXPECT_EQ (slider.getValueFromText (typed), expected) << typed;
}

TEST (IoStrip, ThemeFollowsTheHostOnTheNextTick)
{
    FakeIoHost host;
    StripRig rig (host);
    auto& s = rig.strip;

    EXPECT_FALSE (s.look.dark);
    EXPECT_EQ (&s.bypassToggle.getLookAndFeel(), &s.look);
    EXPECT_EQ (textBoxOf (s.inSlider).findColour (juce::Label::textColourId), FamilyPalette::light().textDim);

    // This alone changes nothing in the strip, which looks at the flag only when it ticks.
    host.dark = true;
    s.timerCallback();
    EXPECT_TRUE (s.look.dark);
    EXPECT_EQ (familyPalette (s.bypassToggle).background, FamilyPalette::dark().background);
    // The text boxes copy their colours when the look changes.
    EXPECT_EQ (textBoxOf (s.inSlider).findColour (juce::Label::textColourId), FamilyPalette::dark().textDim);

    // Magenta belongs under the strip so that any place the strip fails to paint stands out in the
    // comparison.
    const auto image = render (s, juce::Colours::magenta);
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 40), FamilyPalette::dark().backgroundLow));

    // The rig never ticks, so a dark look here proves that the constructor already reads the
    // host's theme.
    FakeIoHost darkFromTheStart (false, true);
    StripRig darkRig (darkFromTheStart);
    EXPECT_TRUE (darkRig.strip.look.dark);
}

/** The readout drawn the way the strip should draw it, for comparing pixels. */
juce::Image expectedReadout (const FamilyPalette& p, const juce::String& text)
{
    // As large as the readout's bounds in the layout test, so that pixel (0, 0) here pairs with
    // the readout's top left corner.
    juce::Image image (juce::Image::ARGB, 66, 28, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (p.backgroundLow);
    // 0xcc is 204 of 255, the text colour at 80 %.
    g.setColour (p.text.withAlpha (static_cast<juce::uint8> (0xcc)));
    g.setFont (familyFont (12.0f, true));
    g.drawText (text, 0, 0, 66, 28, juce::Justification::centredLeft, true);
    return image;
}

// Counts the pixels of the area that differ from an expected image whose origin is the area's top
// left corner. Zero means a match within 2 steps per channel.
int differingPixels (const juce::Image& strip, juce::Rectangle<int> area, const juce::Image& expected)
{
    int differing = 0;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            if (!colourNear (strip.getPixelAt (area.getX() + x, area.getY() + y), expected.getPixelAt (x, y), 2))
                ++differing;
    return differing;
}

TEST (IoStrip, MatchReadoutShowsTheStagesCorrectionWithATrueMinus)
{
    FakeIoHost host (true);
    StripRig rig (host);
    auto& s = rig.strip;
    const auto& p = s.look.palette;
    const auto minus = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

    EXPECT_EQ (s.matchButton.getTooltip(), "Gain match: keeps the output as loud as the sound that came in, so that when you change settings you hear what they do to the sound and not just a change in loudness. It makes up for In and for whatever the plug-in does. Out is yours to trim on top.");
    EXPECT_FALSE (s.matchButton.getWantsKeyboardFocus());

    // A correction is set while match is still off, so the empty readout below comes from the
    // switch and not from a missing value.
    host.stage.matchDb = -3.0f;
    auto image = render (s, juce::Colours::magenta);
    EXPECT_EQ (differingPixels (image, s.matchReadout, expectedReadout (p, {})), 0) << "match off shows no readout";

    // The click reaches the parameter through the button's attachment. The comparisons that follow
    // mean nothing with match off, hence the assertion after it.
    click (s.matchButton);
    ASSERT_FLOAT_EQ (host.value ("gainMatch"), 1.0f);

    image = render (s, juce::Colours::magenta);
    EXPECT_EQ (differingPixels (image, s.matchReadout, expectedReadout (p, minus + "3.0 dB")), 0);
    // Also proves that the pixel comparison is fine enough to tell the two signs apart.
    EXPECT_GT (differingPixels (image, s.matchReadout, expectedReadout (p, "-3.0 dB")), 0) << "a hyphen is not the minus";

    // No tick comes between this and the render, so the readout has to fetch the correction while
    // it paints. Zero is shown with a plus sign.
    host.stage.matchDb = 0.0f;
    image = render (s, juce::Colours::magenta);
    EXPECT_EQ (differingPixels (image, s.matchReadout, expectedReadout (p, "+0.0 dB")), 0);
}

/** Pixels of the rectangle at least half-way from the ground towards the colour: text
    drawn in that colour, antialiased. */
int inkTowards (const juce::Image& image, juce::Rectangle<int> r, juce::Colour ground, juce::Colour colour)
{
    // A count is used because antialiased glyph edges make exact pixels unreliable. Callers ask
    // for more than 20 such pixels, enough to show that text in this colour is there.
    int ink = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            ink += corvane::test::mostlyTowards (image.getPixelAt (x, y), ground, colour, 0.5f) ? 1 : 0;
    return ink;
}

//==============================================================================
class IoStripPixels : public ::testing::TestWithParam<bool>
{
};

TEST_P (IoStripPixels, BackgroundHairlineKnobsTextsAndBypassPill)
{
    FakeIoHost host (false, GetParam());
    StripRig rig (host);
    auto& s = rig.strip;
    const auto& p = s.look.palette;

    auto image = render (s, juce::Colours::magenta);

    EXPECT_TRUE (colourNear (image.getPixelAt (200, 40), p.backgroundLow));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 77), p.backgroundLow));
    // The hairline runs across the top row from edge to edge: left, middle and right are sampled.
    // 0x29 is 41 of 255, about 16 % of textDim over the strip's colour.
    for (const auto x : { 0, 414, 827 })
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 0), over (p.backgroundLow, p.textDim, 0x29), 2)) << x;

    // No Match toggle and no readout: the band left of the bypass pill is empty.
    for (int y = 20; y < 58; ++y)
        for (int x = 270; x < 370; ++x)
            ASSERT_TRUE (colourNear (image.getPixelAt (x, y), p.backgroundLow, 1)) << x << "," << y;

    // Bypass off: an outline only, the inside stays the strip's colour; its text is
    // `text` at 0xbf.
    EXPECT_TRUE (colourNear (image.getPixelAt (380, 39), p.backgroundLow));
    // The pill covers y 25 to 52, so row 26 near its centre falls on the top outline. Half the way
    // to the colour is enough, as the line is antialiased.
    EXPECT_TRUE (corvane::test::mostlyTowards (image.getPixelAt (413, 26), p.backgroundLow, p.track, 0.5f));
    // Forces the hover look without a mouse. It has to be undone afterwards, or the later render
    // with bypass on would show the hovered button.
    s.bypassToggle.setState (juce::Button::buttonOver);
    EXPECT_TRUE (corvane::test::mostlyTowards (render (s, juce::Colours::magenta).getPixelAt (413, 26), p.backgroundLow, p.textDim, 0.5f));
    s.bypassToggle.setState (juce::Button::buttonNormal);
    // Lies well inside the pill's 372 to 455 by 25 to 52, so the outline is not counted as text.
    const juce::Rectangle<int> bypassText (390, 30, 50, 18);
    EXPECT_GT (inkTowards (image, bypassText, p.backgroundLow, over (p.backgroundLow, p.text, 0xbf)), 20);

    // Knobs, drawn by the family look: the track arc, a short value arc and dot in
    // `accent`, the thumb in `knob`.
    for (auto* slider : { &s.inSlider, &s.outSlider })
    {
        // The slider is 60 high and its text box takes the lowest 16, which leaves 44 for the knob
        // itself.
        const auto box = slider->getBounds().withHeight (44);
        int accent = 0, knob = 0, track = 0;
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                accent += colourNear (c, p.accent, 6) ? 1 : 0;
                knob += colourNear (c, p.knob, 3) ? 1 : 0;
                track += colourNear (c, p.track, 3) ? 1 : 0;
            }
        // Lower bounds only: they show that each part is drawn in its colour without fixing the
        // exact shape of the arcs.
        EXPECT_GT (accent, 8);
        EXPECT_GT (knob, 20);
        EXPECT_GT (track, 30);

        // The " dB" text box under the knob, in textDim.
        const auto textBox = slider->getBounds().withTrimmedTop (44);
        EXPECT_GT (inkTowards (image, textBox, p.backgroundLow, p.textDim), 20);
    }

    // Bypass on: a pill filled with `warn` and `onAccent` text.
    host.box.state.getParameter ("bypass")->setValueNotifyingHost (1.0f);
    ASSERT_TRUE (s.bypassToggle.getToggleState());
    image = render (s, juce::Colours::magenta);
    // The same pixel showed the strip's colour while bypass was off, so this sees the fill and not
    // the outline.
    EXPECT_TRUE (colourNear (image.getPixelAt (380, 39), p.warn));
    EXPECT_TRUE (colourNear (image.getPixelAt (447, 33), p.warn));
    EXPECT_GT (inkTowards (image, bypassText, p.warn, p.onAccent), 20);
    // x 371 and 457 lie just outside the pill on either side, so the fill must not spill over its
    // bounds.
    EXPECT_TRUE (colourNear (image.getPixelAt (371, 39), p.backgroundLow));
    EXPECT_TRUE (colourNear (image.getPixelAt (457, 39), p.backgroundLow));
}

// Runs every TEST_P of this suite twice, including the one defined below, with false named Light
// and true named Dark.
INSTANTIATE_TEST_SUITE_P (BothThemes, IoStripPixels, ::testing::Bool(), [] (const auto& theme)
                          { return std::string (theme.param ? "Dark" : "Light"); });

TEST_P (IoStripPixels, LinearSlidersUnderTheStripLookAreAThinCentreZeroBar)
{
    // Declared before the slider, so that it is destroyed after the component that uses it.
    family::StripLook look;
    look.setDark (GetParam());
    const auto& p = look.palette;

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&look);
    slider.setRange (-12.0, 12.0);
    slider.setValue (6.0, juce::dontSendNotification);
    slider.setBounds (0, 0, 200, 40);
    EXPECT_EQ (look.getSliderThumbRadius (slider), 8);

    const auto ground = p.panel;
    const auto image = render (slider, ground);
    slider.setLookAndFeel (nullptr);

    // Laid out 8 pixels in from each side: track 4 high around y 20 from x 12 to 188,
    // zero in the middle at x 100, the thumb at three quarters of 8 ... 192, x 146.
    EXPECT_TRUE (colourNear (image.getPixelAt (30, 19), p.track));
    EXPECT_TRUE (colourNear (image.getPixelAt (30, 23), ground));
    // x 120 lies between zero at 100 and the thumb at 146, the stretch that is filled. The accent
    // is laid over the track at 80 % in the dark theme (0xcc) and about 70 % in the light one
    // (0xb2).
    EXPECT_TRUE (colourNear (image.getPixelAt (120, 19), over (p.track, p.accent, GetParam() ? 0xcc : 0xb2)));
    // Left of zero the bare track shows: the fill starts at zero, not at the left end of the
    // range.
    EXPECT_TRUE (colourNear (image.getPixelAt (80, 19), p.track));
    // The zero mark rises above the track to y 15 but not as far as y 11. The low share allows for
    // the mark covering only part of this pixel column.
    EXPECT_TRUE (corvane::test::mostlyTowards (image.getPixelAt (99, 15), ground, over (ground, p.textDim, 0x80), 0.35f));
    EXPECT_TRUE (colourNear (image.getPixelAt (99, 11), ground));
    // The thumb has an accent centre with the knob colour around it, seen 5 pixels to the right
    // and 5 below. At 11 pixels below, past the radius of 8, it has ended.
    EXPECT_TRUE (colourNear (image.getPixelAt (146, 20), p.accent));
    EXPECT_TRUE (colourNear (image.getPixelAt (151, 20), p.knob));
    EXPECT_TRUE (colourNear (image.getPixelAt (146, 25), p.knob));
    EXPECT_FALSE (colourNear (image.getPixelAt (146, 31), p.knob, 6));
}

//==============================================================================
TEST (IoStripOnTheProcessor, ControlsMoveItsParametersAndTheHostsBypassMovesTheToggle)
{
    corvane::test::clearSettings();
    TorviAudioProcessor processor;
    StripRig rig (processor);
    auto& s = rig.strip;
    const auto value = [&processor] (const char* id)
    { return processor.parameterState().getRawParameterValue (id)->load(); };

    EXPECT_EQ (textBoxOf (s.outSlider).getText(), "0.0 dB");
    EXPECT_DOUBLE_EQ (s.outSlider.getMaximum(), 12.0);

    click (s.bypassToggle);
    EXPECT_FLOAT_EQ (value ("bypass"), 1.0f);
    // Leaves bypass off again, which the wait further down needs: with the toggle already on it
    // would end at once and prove nothing.
    click (s.bypassToggle);
    EXPECT_FLOAT_EQ (value ("bypass"), 0.0f);

    textBoxOf (s.inSlider).setText ("-6", juce::sendNotificationSync);
    EXPECT_NEAR (value ("inGain"), -6.0f, 1.0e-4f);
    s.outSlider.setValue (3.5, juce::sendNotificationSync);
    EXPECT_NEAR (value ("trim"), 3.5f, 1.0e-4f);
    textBoxOf (s.outSlider).setText ("nan", juce::sendNotificationSync);
    EXPECT_NEAR (value ("trim"), 3.5f, 1.0e-4f);
    // (28, 20) is over the knob and not its text box, which starts at y 44. The input was at -6
    // dB, so reaching 0 shows a real return.
    s.inSlider.mouseDoubleClick (mouseAt (s.inSlider, { 28, 20 }, {}, 2));
    EXPECT_NEAR (value ("inGain"), 0.0f, 1.0e-4f);

    // The host's own bypass switch, set from the host's thread: the toggle follows once
    // the message thread runs.
    auto* hostBypass = processor.getBypassParameter();
    // Away from the message thread the attachment only posts an update, so the toggle cannot have
    // moved when join returns. Joining first makes sure that the parameter is set before the
    // messages are pumped.
    std::thread ([hostBypass]
                 { hostBypass->setValueNotifyingHost (1.0f); })
        .join();
    corvane::test::pumpMessagesUntil ([&s]
                                      { return s.bypassToggle.getToggleState(); },
                                      2000);
    EXPECT_TRUE (s.bypassToggle.getToggleState());

    // The project's theme reaches the strip on its next tick.
    processor.parameterState().state.setProperty ("darkMode", true, nullptr);
    // The strip's own timer is stopped by the rig, so the new property is picked up by this call.
    s.timerCallback();
    EXPECT_TRUE (s.look.dark);
}

//==============================================================================
TEST (IoStripPictures, SavesTheStripIdleAndDrivenInBothThemes)
{
    for (const auto dark : { false, true })
    {
        for (const auto driven : { false, true })
        {
            FakeIoHost host (false, dark);
            StripRig rig (host);
            if (driven)
            {
                host.box.state.getParameter ("bypass")->setValueNotifyingHost (1.0f);
                rig.strip.inSlider.setValue (-6.0, juce::sendNotificationSync);
                rig.strip.outSlider.setValue (3.5, juce::sendNotificationSync);
            }

            // Gives each of the four combinations its own file, for example
            // "strip-dark-driven.png".
            const auto name = juce::String ("strip-") + (dark ? "dark" : "light") + (driven ? "-driven" : "-idle") + ".png";
            const auto file = corvane::test::savePicture (render (rig.strip, juce::Colours::magenta), name);
            // JUCE reports a size of 0 for a file that does not exist, so this catches a failed
            // write as well as a nearly empty picture.
            EXPECT_GT (file.getSize(), 2000) << file.getFullPathName();
        }
    }
}
} // namespace
