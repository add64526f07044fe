// The look held to the design's own numbers (tests/unit/DesignNumbers.h), in the palette
// record, in the look-and-feel's colour table and in the pixels of the whole editor as a
// host opens it; and the offset knob's text box, typed into as a user would.

#include "tests/ProcessorTestHook.h"
#include "family/FamilyLookAndFeel.h"
#include "family/PopUpHelp.h"
#include "family/ScalingEditor.h"
#include "family/SharedSettings.h"
#include "plugin/PluginEditor.h"
#include "tests/TestSupport.h"
#include "tests/unit/DesignNumbers.h"
#include "tests/unit/KitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace corvane::test;
using Panel = TorviAudioProcessorEditor;
using Shell = family::ScalingEditor;

namespace
{
void setHelp (bool on)
{
    if (family::helpOn() != on)
        family::toggleHelp();
}

/** The editor a host opens, over a fresh processor with no settings file, in a theme. */
struct OpenEditor
{
    struct FreshSettings
    {
        explicit FreshSettings (bool help)
        {
            clearSettings();
            setHelp (help);
        }
    };

    explicit OpenEditor (bool dark, bool help = true)
        : fresh (help)
        , theme (design::theme (dark))
    {
        processor.parameterState().state.setProperty ("darkMode", dark, nullptr);
        shell.reset (dynamic_cast<Shell*> (processor.createEditorIfNeeded()));
        panel = dynamic_cast<Panel*> (shell->editor.get());
    }

    /** Every timer of the window ticks once, as they do while it is open, and then the
        whole window is painted at its design size. */
    juce::Image frame()
    {
        panel->timerCallback();
        shell->strip->timerCallback();
        shell->inMeter->timerCallback();
        shell->outMeter->timerCallback();
        return render (*shell, juce::Colours::magenta);
    }

    /** A point of the panel in the window's coordinates. */
    static juce::Point<int> inPanel (int x, int y) { return { 64 + x, y }; }

    /** The background gradient of the panel and the meters at a pixel row. */
    juce::Colour background (int y) const
    {
        return juce::Colour (theme.background).interpolatedWith (juce::Colour (theme.backgroundLow), (static_cast<float> (y) + 0.5f) / 420.0f);
    }

    /** The main panel's fill over the background at a pixel row. */
    juce::Colour mainPanel (int y) const { return over (background (y), juce::Colour (theme.panel), 0x8C); }

    FreshSettings fresh;
    const design::Theme& theme;
    TorviAudioProcessor processor;
    std::unique_ptr<Shell> shell;
    Panel* panel = nullptr;
};

juce::Colour pixel (const juce::Image& image, juce::Point<int> p) { return image.getPixelAt (p.x, p.y); }

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

/** The pixel of an area that stands out most from a ground colour: the core of the ink
    drawn on it. */
juce::Colour inkiest (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ground)
{
    auto best = ground;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance (image.getPixelAt (x, y), ground) > distance (best, ground))
                best = image.getPixelAt (x, y);
    return best;
}

/** Pixels of an area that pass a test. */
template <typename Test>
int countWhere (const juce::Image& image, juce::Rectangle<int> area, Test test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                ++n;
    return n;
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return countWhere (image, area, [&] (juce::Colour c)
                       { return static_cast<bool> (colourNear (c, colour, tolerance)); });
}

/** Pixels of an area at least the given share of the way from the ground to the ink
    colour on every channel where the two differ. */
int pixelsTowards (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ground, juce::Colour ink, float share)
{
    return countWhere (image, area, [&] (juce::Colour c)
                       { return static_cast<bool> (mostlyTowards (c, ground, ink, share)); });
}

/** The alpha byte with which a line of the given colour lies over the ground, measured
    down a column: lineX carries the line, groundX only what lies under it. */
double alphaOfLine (const juce::Image& image, int lineX, int groundX, juce::Range<int> rows, juce::Colour line)
{
    double sum = 0.0;
    int n = 0;
    for (int y = rows.getStart(); y < rows.getEnd(); ++y)
    {
        const auto ground = image.getPixelAt (groundX, y);
        const auto seen = image.getPixelAt (lineX, y);
        const int g[] = { ground.getRed(), ground.getGreen(), ground.getBlue() };
        const int s[] = { seen.getRed(), seen.getGreen(), seen.getBlue() };
        const int l[] = { line.getRed(), line.getGreen(), line.getBlue() };

        for (int c = 0; c < 3; ++c)
            if (std::abs (g[c] - l[c]) >= 48)
            {
                sum += static_cast<double> (g[c] - s[c]) / static_cast<double> (g[c] - l[c]);
                ++n;
            }
    }
    return n == 0 ? -1.0 : 255.0 * sum / n;
}

//==============================================================================
TEST (DesignNumbers, PalettesAreTheDesigns)
{
    using Field = juce::Colour FamilyPalette::*;
    const struct
    {
        const char* name;
        Field field;
        juce::uint32 design::Theme::*literal;
    } entries[] = {
        { "background", &FamilyPalette::background, &design::Theme::background },
        { "backgroundLow", &FamilyPalette::backgroundLow, &design::Theme::backgroundLow },
        { "panel", &FamilyPalette::panel, &design::Theme::panel },
        { "veil", &FamilyPalette::veil, &design::Theme::veil },
        { "text", &FamilyPalette::text, &design::Theme::text },
        { "textDim", &FamilyPalette::textDim, &design::Theme::textDim },
        { "track", &FamilyPalette::track, &design::Theme::track },
        { "accent", &FamilyPalette::accent, &design::Theme::accent },
        { "warn", &FamilyPalette::warn, &design::Theme::warn },
        { "onAccent", &FamilyPalette::onAccent, &design::Theme::onAccent },
        { "knob", &FamilyPalette::knob, &design::Theme::knob },
        { "well", &FamilyPalette::well, &design::Theme::well },
        { "raised", &FamilyPalette::raised, &design::Theme::raised },
        { "leaf", &FamilyPalette::leaf, &design::Theme::leaf },
    };

    for (const auto* t : { &design::light, &design::dark })
    {
        const auto code = t->dark ? FamilyPalette::dark() : FamilyPalette::light();
        for (const auto& e : entries)
            EXPECT_EQ ((code.*e.field).getARGB(), t->*e.literal) << t->name << " " << e.name;
        EXPECT_EQ (code.shadow, t->shadow) << t->name;

        FamilyLookAndFeel look;
        look.setDark (t->dark);
        EXPECT_EQ (look.dark, t->dark);
        for (const auto& e : entries)
            EXPECT_EQ ((look.palette.*e.field).getARGB(), t->*e.literal) << t->name << " look " << e.name;
    }
}

TEST (DesignNumbers, LookSetsTheDesignsColourTableInBothThemesAndBack)
{
    FamilyLookAndFeel look;
    for (const auto dark : { true, false, true, false })
    {
        look.setDark (dark);
        const auto& t = design::theme (dark);
        for (size_t i = 0; i < std::size (design::tableIds); ++i)
            EXPECT_EQ (look.findColour (design::tableIds[i]).getARGB(), t.table[i]) << t.name << " entry " << i;
    }
}

//==============================================================================
class DesignPixels : public ::testing::TestWithParam<bool>
{
};

TEST_P (DesignPixels, BackgroundPanelsAndShadowOfTheOpenEditor)
{
    OpenEditor e (GetParam());
    const auto& t = e.theme;
    const auto image = e.frame();

    // The gradient from background at the top to backgroundLow at the bottom, in the
    // panel and in the input meter beside it; the strip under them is backgroundLow.
    for (const auto x : { 64 + 5, 2 })
    {
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 0), juce::Colour (t.background))) << x;
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 210), e.background (210))) << x;
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 419), juce::Colour (t.backgroundLow))) << x;
    }
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 460), juce::Colour (t.backgroundLow)));

    // The main panel's fill, and its outline in textDim at the theme's own alpha byte,
    // measured down 150 rows of its left edge: the two themes' bytes are 5 apart.
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (28, 300)), e.mainPanel (300)));
    const auto outline = alphaOfLine (image, e.inPanel (24, 0).x, e.inPanel (28, 0).x, { 75, 225 }, juce::Colour (t.textDim));
    EXPECT_NEAR (outline, t.mainOutlineAlpha, 2.5);

    // The lower panel over its drop shadow of 0.05 times the theme's strength.
    const auto lower = over (over (e.mainPanel (300), juce::Colours::black, design::shadowAlpha (t, 0.05f)), juce::Colour (t.panel), 0x99);
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (190, 300)), lower));

    // The emblem's body.
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (37, 34)), juce::Colour (t.accent)));
}

TEST_P (DesignPixels, LevelBarTurnsWarnAboveMinusOneDecibel)
{
    OpenEditor e (GetParam());
    const auto& t = e.theme;
    constexpr int barY = 188;

    auto image = e.frame();
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (79, barY)), juce::Colour (t.accent)));
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (120, barY)), juce::Colour (t.track)));

    TorviAudioProcessorTestHook::setLevelA (e.processor, 1.0f);
    image = e.frame();
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (120, barY)), juce::Colour (t.warn)));
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (527, barY)), juce::Colour (t.accent)));
}

TEST_P (DesignPixels, HelpButtonIsAnAccentDiscWithAnOnAccentMarkWhileHelpIsOn)
{
    OpenEditor e (GetParam(), true);
    const auto& t = e.theme;
    const auto image = e.frame();

    // The button is 28 x 28 at (614, 20): its 18-unit disc spans 619 ... 637 and 25 ... 43.
    const auto accent = juce::Colour (t.accent);
    const auto onAccent = juce::Colour (t.onAccent);
    const auto disc = juce::Rectangle<int> (619, 25, 18, 18) + juce::Point<int> (64, 0);
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (622, 34)), accent));
    EXPECT_TRUE (colourNear (pixel (image, e.inPanel (628, 27)), accent));

    const auto mark = disc.reduced (4, 3);
    EXPECT_TRUE (colourNear (inkiest (image, mark, accent), onAccent, 40)) << inkiest (image, mark, accent).toDisplayString (false);
    EXPECT_GE (pixelsTowards (image, mark, accent, onAccent, 0.6f), 6);
}

TEST_P (DesignPixels, MeterModeWordIsAccentForTruePeakAndTextDimForPeak)
{
    OpenEditor e (GetParam());
    const auto& t = e.theme;

    // The input meter's word sits in (5, 72, 43, 12), on the meter's gradient.
    const juce::Rectangle<int> word (5, 72, 43, 12);
    const auto ground = e.background (78);

    for (const auto truePeak : { false, true })
    {
        ASSERT_TRUE (family::writeTruePeakSetting (truePeak));
        e.processor.ioStage().truePeak = truePeak;
        const auto image = e.frame();
        ASSERT_EQ (e.processor.ioStage().truePeak.load(), truePeak);

        const auto ink = juce::Colour (truePeak ? t.accent : t.textDim);
        SCOPED_TRACE (truePeak ? "true pk" : "peak");
        EXPECT_TRUE (mostlyTowards (inkiest (image, word, ground), ground, ink, 0.7f)) << inkiest (image, word, ground).toDisplayString (false);
        EXPECT_GE (pixelsTowards (image, word, ground, ink, 0.5f), 6);
    }
}

INSTANTIATE_TEST_SUITE_P (BothThemes, DesignPixels, ::testing::Bool(), [] (const ::testing::TestParamInfo<bool>& theme)
                          { return theme.param ? "dark" : "light"; });

//==============================================================================
// The offset knob's text box, an editable label under the knob at (48, 278, 120, 74).

juce::Label& textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;

    throw std::runtime_error ("slider without a text box");
}

/** Records every value the parameter hands on to the host. */
struct HostSide final : juce::AudioProcessorParameter::Listener
{
    explicit HostSide (juce::AudioProcessorParameter& p)
        : parameter (p)
    {
        parameter.addListener (this);
    }

    ~HostSide() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override { sent.push_back (value); }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::vector<float> sent;
};

class DelayBox : public ::testing::TestWithParam<bool>
{
};

TEST_P (DelayBox, BeingTypedIntoItIsATrackBoxWithTextInTheThemesTextColour)
{
    OpenEditor e (GetParam());
    const auto& t = e.theme;
    const auto track = juce::Colour (t.track);
    const auto text = juce::Colour (t.text);
    auto& box = textBoxOf (e.panel->delaySlider);
    const auto area = e.shell->getLocalArea (&box, box.getLocalBounds());

    // Opening the box selects its whole text, as a click on it does.
    box.showEditor();
    auto* editor = box.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getHighlightedRegion().getLength(), editor->getText().length());

    // The box is track; the selection over the text is accent at 0x40, drawn at half
    // strength while the window has no keyboard focus; the selected text is text.
    auto image = e.frame();
    const auto selection = over (track, juce::Colour (t.accent), 0x20);
    const juce::Point<int> beyondText (area.getRight() - 4, area.getCentreY());
    EXPECT_TRUE (colourNear (pixel (image, beyondText), track));
    EXPECT_GE (countNear (image, area, selection, 3), 20);
    const auto selected = inkiest (image, area.reduced (1), selection);
    EXPECT_TRUE (mostlyTowards (selected, selection, text, 0.7f)) << selected.toDisplayString (false);

    // Text typed beside the selection is text on track too.
    editor->setHighlightedRegion ({});
    editor->insertTextAtCaret ("1");
    image = e.frame();
    EXPECT_EQ (countNear (image, area, selection, 3), 0);
    const auto typed = inkiest (image, area.reduced (1), track);
    EXPECT_TRUE (mostlyTowards (typed, track, text, 0.7f)) << typed.toDisplayString (false);

    box.hideEditor (true);
}

TEST_P (DelayBox, TypedNanKeepsTheOffsetAndInfinitiesStopAtTheRangesEnds)
{
    OpenEditor e (GetParam());
    auto& slider = e.panel->delaySlider;
    auto& box = textBoxOf (slider);
    auto* delay = e.processor.parameterState().getParameter ("delayB");
    const auto offset = [&e]
    { return e.processor.parameterState().getRawParameterValue ("delayB")->load(); };

    const struct
    {
        const char* typed;
        float expected;
    } rows[] = {
        { "nan", 1.25f },
        { "NaN ms", 1.25f },
        { "inf", 10.0f },
        { "-inf", -10.0f },
        { "1e999", 10.0f },
        { "-2.5", -2.5f },
        { "40", 10.0f },
    };

    for (const auto& row : rows)
    {
        delay->setValueNotifyingHost (delay->convertTo0to1 (1.25f));
        HostSide host (*delay);

        // Typed into the box's own editor and committed as the return key or a click
        // elsewhere does.
        box.showEditor();
        auto* editor = box.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        editor->insertTextAtCaret (row.typed);
        box.hideEditor (false);

        EXPECT_EQ (box.getText(), TorviAudioProcessorEditor::delayText (row.expected)) << row.typed;
        EXPECT_NEAR (offset(), row.expected, 1.0e-4f) << row.typed;
        EXPECT_TRUE (std::isfinite (delay->getValue())) << row.typed;
        for (const auto v : host.sent)
            EXPECT_TRUE (std::isfinite (v)) << row.typed;
    }
}

INSTANTIATE_TEST_SUITE_P (BothThemes, DelayBox, ::testing::Bool(), [] (const ::testing::TestParamInfo<bool>& theme)
                          { return theme.param ? "dark" : "light"; });

//==============================================================================
// Real mouse input through the window's peer: a window needs a display, so ctest runs
// this on a private Xvfb display.

TEST (DesignOnScreen, APressOnAlignIsHeldAndNamesNoControlUnderAnotherPointer)
{
    if (std::getenv ("CORVANE_PRIVATE_DISPLAY") == nullptr)
        GTEST_SKIP() << "needs the private display of tests/run-with-xvfb.sh";

    OpenEditor e (false);
    const auto& t = e.theme;
    auto& panel = *e.panel;
    panel.stopTimer();
    e.shell->addToDesktop (0);
    e.shell->setVisible (true);
    auto* peer = e.shell->getPeer();
    ASSERT_NE (peer, nullptr);

    using Source = juce::MouseInputSource::InputSourceType;
    const auto send = [peer] (Source type, juce::Component& target, juce::ModifierKeys buttons)
    {
        const auto at = peer->getComponent().getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
        peer->handleMouseEvent (type, at, buttons, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    const juce::ModifierKeys up, down (juce::ModifierKeys::leftButtonModifier);

    // The blend readout is lit, and the blend pill shown, while the blend slider is the
    // control in use; the readout's backing is then opaque panel.
    const auto readoutLit = [&]
    {
        const auto image = e.frame();
        return colourNear (pixel (image, e.inPanel (60, 100)), juce::Colour (t.panel));
    };
    ASSERT_FALSE (readoutLit());

    // A press on the Align button is held by the tracker for as long as it lasts.
    send (Source::mouse, panel.alignButton, up);
    send (Source::mouse, panel.alignButton, down);
    EXPECT_EQ (panel.holdTracker.held.get(), &panel.alignButton);
    send (Source::mouse, panel.blendSlider, down);
    EXPECT_EQ (panel.holdTracker.held.get(), &panel.alignButton);
    EXPECT_FALSE (readoutLit());

    // Released over the blend slider, the mouse hovers it and names it.
    send (Source::mouse, panel.blendSlider, up);
    EXPECT_EQ (panel.holdTracker.held.get(), nullptr);
    EXPECT_TRUE (readoutLit());

    // A second pointer (a pen; this platform has no touch) held on the Align button
    // while the mouse hovers the blend slider: the press decides, and no control is
    // named until it ends.
    send (Source::pen, panel.alignButton, up);
    send (Source::pen, panel.alignButton, down);
    EXPECT_EQ (panel.holdTracker.held.get(), &panel.alignButton);
    send (Source::mouse, panel.blendSlider, up);
    EXPECT_FALSE (readoutLit());
    send (Source::pen, panel.alignButton, up);
    EXPECT_EQ (panel.holdTracker.held.get(), nullptr);
    EXPECT_TRUE (readoutLit());

    e.shell->removeFromDesktop();
}
} // namespace
