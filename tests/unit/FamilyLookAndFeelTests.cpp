/*
 * Renders widgets under the family look and checks single pixels against colours worked out from a
 * separate set of design numbers. Small factories build widgets in a fixed size and state, a table
 * pairs them with a pixel and a colour rule, and one parametrised test runs the table in both
 * themes. Further tests cover shadow strength, disabling through a parent, switching themes, the
 * fallback palette, and thumb and font sizes. A look must stay attached while its widget is
 * rendered and be detached before it is destroyed.
 */
#include "family/FamilyFont.h"
#include "family/FamilyLookAndFeel.h"
#include "family/SegmentedSwitch.h"
#include "family/ThemeButton.h"
#include "tests/unit/DesignNumbers.h"
#include "tests/unit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using corvane::test::colourNear;
using corvane::test::over;
using corvane::test::render;

namespace
{
using Expected = std::function<juce::Colour (const FamilyLookAndFeel&, juce::Colour ground)>;

// One widget, one pixel of it and the colour expected there. The colour is a function of the look
// and the ground, so the same row serves both themes. make is a factory, so a run of the table
// gets fresh widgets.
struct PixelCase
{
    const char* widget;
    std::function<std::unique_ptr<juce::Component>()> make;
    juce::Point<int> at;
    Expected expected;
    // The difference allowed to colourNear. Rows on partly covered edge pixels raise it, to 5 for
    // the toggle off outlines and 12 for the theme button's ring.
    int tolerance = 3;
};

// The bounds are set before setUp runs, so setUp sees the final size. At 120 x 32 the centred
// label stays clear of (20, 16), where the fill is sampled.
std::unique_ptr<juce::Component> textButton (std::function<void (juce::TextButton&)> setUp, int height = 32)
{
    auto b = std::make_unique<juce::TextButton> ("Go");
    b->setBounds (0, 0, 120, height);
    setUp (*b);
    return b;
}

// Quiet is a dynamic property on the component, not a subclass, so a plain TextButton can carry
// it.
void makeQuiet (juce::Component& c) { c.getProperties().set ("quiet", true); }

std::unique_ptr<juce::Component> toggle (bool on, bool highlighted)
{
    auto t = std::make_unique<juce::ToggleButton> ("Flip");
    t->setBounds (0, 0, 120, 32);
    t->setToggleState (on, juce::dontSendNotification);
    t->setState (highlighted ? juce::Button::buttonOver : juce::Button::buttonNormal);
    return t;
}

// JUCE insets the track of a horizontal slider by the thumb radius, 14 here, which leaves 201 - 28
// = 173 pixels of travel. Value 50 of -100 to 100 is 0.75 of the range, so its thumb sits at 14 +
// 0.75 * 173 = 143.75. Value 8 of 0 to 10 gives 14 + 0.8 * 173 = 152.4. Changing the radius or the
// width moves the pixels to sample.
std::unique_ptr<juce::Component> linearSlider (double min, double max, double value)
{
    auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    s->setRange (min, max);
    s->setValue (value, juce::dontSendNotification);
    // 201 wide puts the track's centre on the middle of pixel column 100.
    s->setBounds (0, 0, 201, 40);
    return s;
}

// The value maps onto the arc as 216 + proportion * 288 degrees. For 7.5 of 0 to 10 that is 432,
// which puts the thumb near (70, 30) and covers the sample point at 288 degrees. For 0 of -10 to
// 10 it is 360, with the thumb near (40, 8), and the sample point stays bare because the value arc
// starts at zero, not at the minimum.
std::unique_ptr<juce::Component> rotary (double min, double max, double value, bool leaf)
{
    auto s = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    s->setRange (min, max);
    s->setValue (value, juce::dontSendNotification);
    s->getProperties().set ("leaf", leaf);
    s->setBounds (0, 0, 80, 80);
    return s;
}

// A single widget shows three states at once: three segments of about 100 pixels, the first
// hovered, the second plain and the third selected. The table samples them near x 8, 108 and 208,
// and near 100 for the space between two of them.
std::unique_ptr<juce::Component> segments (bool separate)
{
    auto s = std::make_unique<SegmentedSwitch> (juce::StringArray{ "A", "B", "C" });
    s->separateSegments = separate;
    s->selected = 2;
    s->hovered = 0;
    s->setBounds (0, 0, 300, 30);
    return s;
}

// At 24 x 24 the icon is centred at x 12, so x 14 samples its filled right half and x 9 the left
// half, where the ground shows.
std::unique_ptr<juce::Component> themeButton (bool highlighted)
{
    auto b = std::make_unique<ThemeButton>();
    b->setBounds (0, 0, 24, 24);
    b->setState (highlighted ? juce::Button::buttonOver : juce::Button::buttonNormal);
    return b;
}

// The linear sliders below: the thumb of the bipolar one (value 50 of -100 ... 100) is
// centred at x 143.75, of the one-sided one (8 of 0 ... 10) at 152.4, both at y 20. The
// rotary ones (80 x 80) have their arc of radius 32 around (40, 40), from 216 to 504
// degrees clockwise from twelve o'clock; (9, 30) lies on the arc at 288 degrees.
std::vector<PixelCase> pixelCases()
{
    // The value bar is translucent, with alpha 178 of 255 in the dark theme and 140 in the light
    // one. The rules below capture this lambda by value because they are called after pixelCases
    // has returned.
    const auto barAlpha = [] (const FamilyLookAndFeel& l)
    { return l.dark ? 0xB2 : 0x8C; };

    // Translucent layers are stacked in painting order, so a slider rule lays the track over the
    // ground first and then the bar over that. On the bipolar slider the bar runs from the centre
    // at 100.5 to the thumb at 143.75, so x 120 hits it and x 60 shows bare track. On the
    // one-sided slider the bar starts at the left, so x 50 is inside it.
    return {
        { "plain button", []
          { return textButton ([] (auto&) {}); },
          { 20, 16 },
          [] (auto& l, auto)
          { return l.palette.accent; } },
        { "highlighted button", []
          { return textButton ([] (auto& b)
                               { b.setState (juce::Button::buttonOver); }); },
          { 20, 16 },
          [] (auto& l, auto)
          { return l.palette.accent.brighter (0.1f); } },
        { "pressed button", []
          { return textButton ([] (auto& b)
                               { b.setState (juce::Button::buttonDown); }); },
          { 20, 16 },
          [] (auto& l, auto)
          { return l.palette.accent.darker (0.2f); } },
        { "disabled button", []
          { return textButton ([] (auto& b)
                               { b.setEnabled (false); }); },
          { 20, 16 },
          [] (auto& l, auto)
          { return l.palette.track; } },
        { "disabled quiet button", []
          { return textButton ([] (auto& b)
                               { makeQuiet (b); b.setEnabled (false); }); },
          { 20, 16 },
          [] (auto& l, auto)
          { return l.palette.track; } },
        { "quiet button inside", []
          { return textButton ([] (auto& b)
                               { makeQuiet (b); }); },
          { 20, 16 },
          [] (auto&, auto ground)
          { return ground; } },
        { "quiet button outline", []
          { return textButton ([] (auto& b)
                               { makeQuiet (b); }); },
          { 60, 1 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.accent, 0xB2); } },
        { "quiet button highlighted", []
          { return textButton ([] (auto& b)
                               { makeQuiet (b); b.setState (juce::Button::buttonOver); }); },
          { 20, 16 },
          [] (auto& l, auto ground)
          { return ground.overlaidWith (l.palette.accent.withAlpha (0.15f)); } },
        { "quiet button pressed", []
          { return textButton ([] (auto& b)
                               { makeQuiet (b); b.setState (juce::Button::buttonDown); }); },
          { 20, 16 },
          [] (auto& l, auto ground)
          { return ground.overlaidWith (l.palette.accent.withAlpha (0.25f)); } },
        { "button two pixels high", []
          { return textButton ([] (auto&) {}, 2); },
          { 20, 1 },
          [] (auto&, auto ground)
          { return ground; } },
        { "toggle on", []
          { return toggle (true, false); },
          { 20, 16 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.accent, 0x2B); } },
        { "toggle on outline", []
          { return toggle (true, false); },
          { 60, 1 },
          [] (auto& l, auto)
          { return l.palette.accent; } },
        { "toggle on highlighted", []
          { return toggle (true, true); },
          { 20, 16 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.accent, 0x3D); } },
        { "toggle off inside", []
          { return toggle (false, false); },
          { 20, 16 },
          [] (auto&, auto ground)
          { return ground; } },
        // The 1.3 wide outline covers 0.65 of the pixel row it sits on.
        { "toggle off outline", []
          { return toggle (false, false); },
          { 60, 1 },
          [] (auto& l, auto ground)
          { return ground.interpolatedWith (l.palette.track, 0.65f); },
          5 },
        { "toggle off highlighted outline", []
          { return toggle (false, true); },
          { 60, 1 },
          [] (auto& l, auto ground)
          { return ground.interpolatedWith (l.palette.textDim, 0.65f); },
          5 },
        { "bipolar slider value bar", []
          { return linearSlider (-100, 100, 50); },
          { 120, 20 },
          [barAlpha] (auto& l, auto ground)
          { return over (ground.overlaidWith (l.palette.track), l.palette.accent, barAlpha (l)); } },
        { "bipolar slider track beside the bar", []
          { return linearSlider (-100, 100, 50); },
          { 60, 20 },
          [] (auto& l, auto)
          { return l.palette.track; } },
        { "bipolar slider centre mark", []
          { return linearSlider (-100, 100, 50); },
          { 100, 12 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.textDim, 0x80); } },
        { "bipolar slider thumb", []
          { return linearSlider (-100, 100, 50); },
          { 152, 20 },
          [] (auto& l, auto)
          { return l.palette.knob; } },
        { "bipolar slider thumb dot", []
          { return linearSlider (-100, 100, 50); },
          { 144, 20 },
          [] (auto& l, auto)
          { return l.palette.accent; } },
        { "one-sided slider bar from the left", []
          { return linearSlider (0, 10, 8); },
          { 50, 20 },
          [barAlpha] (auto& l, auto ground)
          { return over (ground.overlaidWith (l.palette.track), l.palette.accent, barAlpha (l)); } },
        { "one-sided slider has no centre mark", []
          { return linearSlider (0, 10, 8); },
          { 100, 12 },
          [] (auto&, auto ground)
          { return ground; } },
        { "rotary at zero has no value arc", []
          { return rotary (-10, 10, 0, false); },
          { 9, 30 },
          [] (auto& l, auto ground)
          { return ground.overlaidWith (l.palette.track); } },
        { "rotary at zero thumb dot", []
          { return rotary (-10, 10, 0, false); },
          { 39, 7 },
          [] (auto& l, auto)
          { return l.palette.accent; } },
        { "rotary at its minimum has no value arc", []
          { return rotary (0, 10, 0, false); },
          { 9, 30 },
          [] (auto& l, auto ground)
          { return ground.overlaidWith (l.palette.track); } },
        { "rotary value arc", []
          { return rotary (0, 10, 7.5, false); },
          { 9, 30 },
          [] (auto& l, auto)
          { return l.palette.accent; } },
        { "leaf rotary value arc", []
          { return rotary (0, 10, 7.5, true); },
          { 9, 30 },
          [] (auto& l, auto)
          { return l.palette.leaf; } },
        { "leaf rotary thumb dot", []
          { return rotary (0, 10, 7.5, true); },
          { 70, 30 },
          [] (auto& l, auto)
          { return l.palette.leaf; } },
        { "leaf rotary thumb", []
          { return rotary (0, 10, 7.5, true); },
          { 74, 30 },
          [] (auto& l, auto)
          { return l.palette.knob; } },
        { "segmented switch selected chip", []
          { return segments (false); },
          { 208, 15 },
          [] (auto& l, auto)
          { return l.palette.raised; } },
        { "segmented switch hovered chip", []
          { return segments (false); },
          { 8, 15 },
          [] (auto& l, auto ground)
          { return over (over (ground, l.palette.well, 0x73), l.palette.raised, 0x8C); } },
        { "segmented switch plain chip", []
          { return segments (false); },
          { 108, 15 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.well, 0x73); } },
        { "segmented switch track between chips", []
          { return segments (false); },
          { 100, 15 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.well, 0x73); } },
        { "separate segments selected box", []
          { return segments (true); },
          { 212, 15 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.accent, 0x2B); } },
        { "separate segments selected outline", []
          { return segments (true); },
          { 250, 1 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.accent, 0x2B).overlaidWith (l.palette.accent); } },
        { "separate segments hovered box", []
          { return segments (true); },
          { 10, 15 },
          [] (auto& l, auto ground)
          { return over (ground, l.palette.raised, 0x99); } },
        { "separate segments plain box", []
          { return segments (true); },
          { 110, 15 },
          [] (auto&, auto ground)
          { return ground; } },
        { "separate segments gap", []
          { return segments (true); },
          { 99, 15 },
          [] (auto&, auto ground)
          { return ground; } },
        { "theme button half disc", []
          { return themeButton (false); },
          { 14, 12 },
          [] (auto& l, auto)
          { return l.palette.textDim; } },
        { "theme button dark half", []
          { return themeButton (false); },
          { 9, 12 },
          [] (auto&, auto ground)
          { return ground; } },
        { "theme button ring", []
          { return themeButton (false); },
          { 12, 4 },
          [] (auto& l, auto)
          { return l.palette.textDim; },
          12 },
        { "theme button highlighted", []
          { return themeButton (true); },
          { 14, 12 },
          [] (auto& l, auto)
          { return l.palette.text; } },
    };
}

class FamilyLookAndFeelPixels : public ::testing::TestWithParam<bool>
{
};

// Two looks are in play: look paints, and design supplies the expected colours, so an error in the
// look's own palette cannot shift both sides alike. EXPECT carries on after a mismatch, so one run
// reports the whole table.
TEST_P (FamilyLookAndFeelPixels, WidgetsPaintThePaletteAtChosenPixels)
{
    FamilyLookAndFeel look;
    look.setDark (GetParam());

    // The expected colours come from the design's numbers, not from the look's palette.
    FamilyLookAndFeel design;
    // setDark loads the look's own palette, so it has to come before the design palette is
    // assigned, or it would overwrite it. It is still needed because barAlpha reads the dark flag.
    design.setDark (GetParam());
    design.palette = corvane::test::design::palette (GetParam());
    const auto ground = design.palette.panel;

    for (const auto& c : pixelCases())
    {
        auto widget = c.make();
        widget->setLookAndFeel (&look);
        const auto image = render (*widget, ground);
        widget->setLookAndFeel (nullptr);

        EXPECT_TRUE (colourNear (image.getPixelAt (c.at.x, c.at.y), c.expected (design, ground), c.tolerance))
            << c.widget << " at " << c.at.toString() << (look.dark ? " (dark)" : " (light)");
    }
}

INSTANTIATE_TEST_SUITE_P (BothThemes, FamilyLookAndFeelPixels, ::testing::Bool(), [] (const ::testing::TestParamInfo<bool>& theme)
                          { return theme.param ? "dark" : "light"; });

/** The alpha a widget's drop shadow leaves at one pixel below it on a clear ground. */
int shadowAlphaAt (juce::Component& widget, bool dark, juce::Point<int> at)
{
    FamilyLookAndFeel look;
    look.setDark (dark);
    widget.setLookAndFeel (&look);
    // On a clear ground the alpha below the thumb comes from the shadow alone, so its strength can
    // be read without knowing the shadow's colour.
    const auto image = render (widget, juce::Colours::transparentBlack);
    // The caller's widget outlives this local look, so the look is detached first. JUCE asserts
    // when a look is destroyed while a component still refers to it.
    widget.setLookAndFeel (nullptr);
    return image.getPixelAt (at.x, at.y).getAlpha();
}

TEST (FamilyLookAndFeel, ThumbShadowsAreThreePointTwoTimesStrongerInTheDarkTheme)
{
    // Shadow alpha is 0.18 (linear) or 0.16 (rotary) times the palette's strength.
    auto linear = linearSlider (-100, 100, 50);
    // The thumb is centred at (143.75, 20), so the sample lies 14 pixels below its centre.
    const auto linearLight = shadowAlphaAt (*linear, false, { 144, 34 });
    const auto linearDark = shadowAlphaAt (*linear, true, { 144, 34 });
    // A small alpha makes the ratio unsteady: 29 / 9 is 3.22 but 29 / 10 is 2.9, so a single
    // rounding step nearly uses up the tolerance of 0.35. Zero would leave no ratio at all.
    ASSERT_GT (linearLight, 8);
    EXPECT_NEAR (static_cast<double> (linearDark) / linearLight, 3.2, 0.35);

    auto knob = rotary (-10, 10, 0, false);
    const auto knobLight = shadowAlphaAt (*knob, false, { 39, 15 });
    const auto knobDark = shadowAlphaAt (*knob, true, { 39, 15 });
    ASSERT_GT (knobLight, 8);
    EXPECT_NEAR (static_cast<double> (knobDark) / knobLight, 3.2, 0.35);
}

// JUCE's isEnabled is false for a child of a disabled parent, although the button's own flag was
// not touched. The quiet style has to give way here: the pill is filled with the track colour
// instead of being left hollow.
TEST (FamilyLookAndFeel, ButtonInsideADisabledParentIsATrackPillWithDimText)
{
    FamilyLookAndFeel look;
    juce::Component parent;
    parent.setLookAndFeel (&look);
    parent.setBounds (0, 0, 120, 32);
    juce::TextButton button ("Go");
    makeQuiet (button);
    button.setBounds (parent.getLocalBounds());
    parent.addAndMakeVisible (button);
    parent.setEnabled (false);

    // The block searched below surrounds the label's centre at (60, 16). Its wide tolerance of 30
    // also catches text pixels that antialiasing has blended slightly away from the accent.
    const auto image = render (parent, look.palette.panel);
    EXPECT_TRUE (colourNear (image.getPixelAt (20, 16), look.palette.track));
    // No pixel of the label carries the accent that an enabled quiet button's text has.
    for (int x = 40; x < 80; ++x)
        for (int y = 8; y < 24; ++y)
            ASSERT_FALSE (colourNear (image.getPixelAt (x, y), look.palette.accent, 30)) << x << "," << y;

    parent.setLookAndFeel (nullptr);
}

void expectSamePalette (const FamilyPalette& a, const FamilyPalette& b)
{
    // Pointers to members let one loop compare the colours. A colour added to FamilyPalette has to
    // be added here too, or a difference in it goes unnoticed.
    const juce::Colour FamilyPalette::*fields[] = { &FamilyPalette::background, &FamilyPalette::backgroundLow, &FamilyPalette::panel, &FamilyPalette::veil, &FamilyPalette::text, &FamilyPalette::textDim, &FamilyPalette::track, &FamilyPalette::accent, &FamilyPalette::warn, &FamilyPalette::onAccent, &FamilyPalette::knob, &FamilyPalette::well, &FamilyPalette::raised, &FamilyPalette::leaf };

    for (auto field : fields)
        EXPECT_EQ (a.*field, b.*field);

    EXPECT_EQ (a.shadow, b.shadow);
}

// Entries of the look's colour table that must survive a round trip through dark. An ID that
// setDark starts to set needs adding here to be covered.
const int colourTableIds[] = { juce::Slider::textBoxTextColourId, juce::Slider::textBoxOutlineColourId, juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId, juce::Label::textColourId, juce::TextEditor::textColourId, juce::TextEditor::backgroundColourId, juce::TextEditor::highlightColourId, juce::CaretComponent::caretColourId };

// fresh stays in its initial light state as the reference, while look goes to dark and back. A
// colour that switching to light fails to put back shows up as a difference between the two.
TEST (FamilyLookAndFeel, DarkThenLightRestoresTheLightPaletteAndColourTable)
{
    FamilyLookAndFeel fresh;
    FamilyLookAndFeel look;
    EXPECT_FALSE (look.dark);
    expectSamePalette (look.palette, FamilyPalette::light());

    look.setDark (true);
    EXPECT_TRUE (look.dark);
    expectSamePalette (look.palette, FamilyPalette::dark());
    EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId), FamilyPalette::dark().track);
    // Colours are in ARGB order: both highlights use FF9447, at alpha 0x40, about 25 percent, for
    // the slider box and 0x4C, about 30 percent, for the text editor.
    EXPECT_EQ (look.findColour (juce::Slider::textBoxHighlightColourId), juce::Colour (0x40FF9447));
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId), juce::Colour (0x4CFF9447));

    look.setDark (false);
    EXPECT_FALSE (look.dark);
    expectSamePalette (look.palette, FamilyPalette::light());
    for (auto id : colourTableIds)
        EXPECT_EQ (look.findColour (id), fresh.findColour (id)) << std::hex << id;

    EXPECT_EQ (look.findColour (juce::Label::textColourId), FamilyPalette::light().textDim);
    EXPECT_EQ (look.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (look.findColour (juce::CaretComponent::caretColourId), FamilyPalette::light().accent);
}

// A component uses its own look or else the nearest parent's. The stranger has a plain
// LookAndFeel_V4, which carries no family palette, so it falls back to light although its parent
// is dark.
TEST (FamilyLookAndFeel, WidgetUnderAForeignLookPaintsLightInsideADarkParent)
{
    FamilyLookAndFeel look;
    look.setDark (true);
    juce::LookAndFeel_V4 foreign;

    juce::Component parent;
    parent.setLookAndFeel (&look);
    parent.setBounds (0, 0, 48, 24);
    ThemeButton inherits, stranger;
    inherits.setBounds (0, 0, 24, 24);
    stranger.setBounds (24, 0, 24, 24);
    stranger.setLookAndFeel (&foreign);
    parent.addAndMakeVisible (inherits);
    parent.addAndMakeVisible (stranger);

    // Comparing addresses shows that familyPalette returns the look's own palette by reference and
    // not a copy.
    EXPECT_EQ (&familyPalette (inherits), &look.palette);
    EXPECT_EQ (familyPalette (stranger).background, FamilyPalette::light().background);
    // A component with no parent and no look of its own resolves to JUCE's default look, which
    // also leads to the light palette.
    EXPECT_EQ (familyPalette (juce::Component()).text, FamilyPalette::light().text);

    const auto image = render (parent, juce::Colours::grey);
    EXPECT_TRUE (colourNear (image.getPixelAt (14, 12), FamilyPalette::dark().textDim));
    EXPECT_TRUE (colourNear (image.getPixelAt (24 + 14, 12), FamilyPalette::light().textDim));

    stranger.setLookAndFeel (nullptr);
    parent.setLookAndFeel (nullptr);
}

TEST (FamilyLookAndFeel, ThumbRadiusIsFourteenOnHorizontalSliders)
{
    FamilyLookAndFeel look;
    // The sliders are 16 x 300. JUCE's V4 rule, half the thickness capped at 12, would give the
    // horizontal styles 12, so 14 shows the family look's own value. The vertical slider gets half
    // of its width, which is 8. The slider pixel positions sampled earlier rely on the 14 as well.
    const std::pair<juce::Slider::SliderStyle, int> cases[] = { { juce::Slider::LinearHorizontal, 14 }, { juce::Slider::LinearBar, 14 }, { juce::Slider::TwoValueHorizontal, 14 }, { juce::Slider::ThreeValueHorizontal, 14 }, { juce::Slider::LinearVertical, 8 } };

    for (auto [style, radius] : cases)
    {
        juce::Slider slider (style, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, 16, 300);
        EXPECT_EQ (look.getSliderThumbRadius (slider), radius) << style;
    }
}

// Name and style are compared with what familyFont returns and not with a literal, so the test
// holds whichever typeface is installed.
TEST (FamilyLookAndFeel, LabelsUseTheLightFamilyFontAtTwelve)
{
    FamilyLookAndFeel look;
    juce::Label label;
    const auto font = look.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_EQ (font.getTypefaceName(), familyFont (12.0f, true).getTypefaceName());
    EXPECT_EQ (font.getTypefaceStyle(), familyFont (12.0f, true).getTypefaceStyle());
}
} // namespace
