// The editor panel over a real processor, painted into images with the software renderer.

#include "tests/ProcessorTestHook.h"
#include "family/FamilyFont.h"
#include "family/SharedSettings.h"
#include "plugin/PluginEditor.h"
#include "tests/unit/WorkerWatch.h"
#include "tests/unit/KitTestSupport.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>

using namespace corvane::test;
using Set = juce::AudioChannelSet;
using Panel = TorviAudioProcessorEditor;

namespace
{
// Clears the settings from its constructor, so that as a member of a rig it can do so before the
// members declared after it are built.
struct FreshSettings
{
    FreshSettings() { clearSettings(); }
};

// The bare panel over a processor of its own, with no window around it, so panel coordinates are
// image coordinates. Nothing here waits for the timer: each helper ticks the panel itself and then
// looks at it.
struct PanelRig
{
    explicit PanelRig (Set in = Set::stereo(), Set side = Set::disabled())
        : rig (48000.0, in, side, in)
    {
        panel = std::make_unique<Panel> (rig.processor);
    }

    TorviAudioProcessor& processor() { return rig.processor; }

    // The theme is written to the processor's state, not to the panel. The tick afterwards lets
    // the panel pick it up, so the palette is already the new one when this returns.
    void setDark (bool dark)
    {
        processor().parameterState().state.setProperty ("darkMode", dark, nullptr);
        panel->timerCallback();
    }

    /** One frame as a window shows it: a timer tick, then the paint. */
    juce::Image paint()
    {
        panel->timerCallback();
        // The tick has to come first: levels, correlation, held control and theme reach the panel
        // in the timer callback, and a paint alone would show the previous frame.
        return render (*panel, juce::Colours::magenta);
    }

    /** Enough frames for the phase bar's smoothing to settle. */
    juce::Image settle()
    {
        // Together with the tick inside paint() this makes 61 ticks. Level bars move on each of
        // them too, so a test that counts single steps of a fall must use paint() instead.
        for (int i = 0; i < 60; ++i)
            panel->timerCallback();
        return paint();
    }

    // A reference into the panel's own look-and-feel: it follows a theme change, but it must not
    // be used once the panel has been reset.
    const FamilyPalette& palette() const { return panel->lookAndFeel.palette; }

    /** The background gradient at a pixel row. */
    juce::Colour background (int y) const { return palette().background.interpolatedWith (palette().backgroundLow, (static_cast<float> (y) + 0.5f) / 420.0f); }

    /** The main panel over the background at a pixel row. */
    juce::Colour mainPanel (int y) const { return over (background (y), palette().panel, 0x8C); }

    // The order of these three matters. Members are built from the top down, so the settings are
    // cleared before the processor and the panel can read them; they are destroyed from the bottom
    // up, so the panel goes before the processor it refers to.
    FreshSettings fresh;
    ProcessorRig rig;
    std::unique_ptr<Panel> panel;
};

// Counts the pixels within the tolerance of a colour. The area is half open: its right column and
// bottom row, as getRight() and getBottom() give them, are not looked at. It must lie inside the
// image.
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourNear (image.getPixelAt (x, y), colour, tolerance))
                ++n;
    return n;
}

/** Pixels that differ from the ground by more than a faint antialiasing edge: text ink. */
int inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ground)
{
    // Pixels within 255 of the ground less those within 24 of it: what remains is clearly
    // different from the ground, in whatever colour the text is drawn.
    return countNear (image, area, ground, 255) - countNear (image, area, ground, 24);
}

/** Pixels of an orange hue (the accent in both themes) among neutral greys. */
int orangeIn (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // A neutral grey has equal red and blue and gives 0, so backgrounds, tracks and plain
            // text drop out in both themes. Green is not looked at, so a red would count as well.
            if (c.getRed() - c.getBlue() > 60)
                ++n;
        }
    return n;
}

// Reads the setting through a newly opened settings object, not through the processor. A missing
// entry reads as false, so true can only come from a value that was stored.
bool settingsDark()
{
    auto file = family::openSettings (family::sharedSettingsOptions());
    return file.getBoolValue ("darkMode", false);
}

// Broadband noise with a hit every 100 ms: a clear correlation peak for the analysis.
Signal hits (int length)
{
    auto s = noise (length, 71, 0.2f);
    // The envelope starts again every 4800 samples, 100 ms at 48 kHz. Its gain is 1.0 on the hit,
    // about 0.49 after 600 samples (0.2 + 0.8 x 0.37) and practically 0.2 by the end of the
    // period, so the noise between hits is quiet but not silent.
    for (int i = 0; i < length; ++i)
        s[(size_t) i] *= 0.2f + 0.8f * std::exp (-static_cast<float> (i % 4800) / 600.0f);
    return s;
}
} // namespace

// Pins the geometry that the pixel tests below rely on for their fixed coordinates, along with the
// texts and the focus behaviour. If a control is moved here, those coordinates have to move with
// it.
TEST (EditorPanel, LayoutMatchesTheDesign)
{
    PanelRig r;
    auto& e = *r.panel;
    using R = juce::Rectangle<int>;

    // Rectangles are x, y, width, height. The rows add up: flipButton ends at 198 + 221 = 419,
    // bandPhaseButton starts 10 further on and ends at 429 + 221 = 650, which is also where
    // lawSwitch ends (198 + 452). blendTrack and blendSlider must stay equal, since one is a plain
    // rectangle and the other a component's bounds.
    const struct
    {
        const char* name;
        R actual, expected;
    } cases[] = {
        { "themeButton", e.themeButton.getBounds(), { 648, 20, 28, 28 } },
        { "helpButton", e.helpButton.getBounds(), { 614, 20, 28, 28 } },
        { "blendArea", e.blendArea, { 24, 58, 652, 142 } },
        { "blendTrack", e.blendTrack, { 56, 140, 588, 32 } },
        { "blendSlider", e.blendSlider.getBounds(), { 56, 140, 588, 32 } },
        { "alignButton", e.alignButton.getBounds(), { 34, 206, 84, 30 } },
        { "alignOnButton", e.alignOnButton.getBounds(), { 128, 206, 126, 30 } },
        { "statusLabel", e.statusLabel.getBounds(), { 264, 206, 402, 30 } },
        { "lowerPanel", e.lowerPanel, { 34, 246, 632, 108 } },
        { "delayArea", e.delayArea, { 34, 246, 148, 108 } },
        { "delaySlider", e.delaySlider.getBounds(), { 48, 278, 120, 74 } },
        { "flipButton", e.flipButton.getBounds(), { 198, 262, 221, 30 } },
        { "bandPhaseButton", e.bandPhaseButton.getBounds(), { 429, 262, 221, 30 } },
        { "lawSwitch", e.lawSwitch.getBounds(), { 198, 304, 452, 30 } },
        { "phaseBar", e.phaseBar, { 44, 370, 612, 4 } },
    };

    EXPECT_EQ (e.getBounds(), R (0, 0, 700, 420));
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name;

    EXPECT_EQ (e.flipButton.getButtonText(), "Flip B polarity");
    EXPECT_EQ (e.bandPhaseButton.getButtonText(), "Band phase");
    EXPECT_EQ (e.alignButton.getButtonText(), "Align");
    EXPECT_EQ (e.alignOnButton.getButtonText(), "Alignment on");
    EXPECT_EQ (e.lawSwitch.labels.joinIntoString ("|"), "Linear|Equal power");
    EXPECT_EQ (e.statusLabel.getTooltip(), "What the alignment is doing, or what it found");
    EXPECT_EQ (e.alignButton.getTooltip(), "Press, then play the source: listens until A and B match clearly, then sets their timing and polarity. Press again to cancel.");
    EXPECT_EQ (e.bandPhaseButton.getTooltip(), "Turns B's phase band by band so that every band of the blend adds up (Align measures it). Off: the offset and the flip alone.");
    EXPECT_EQ (e.delaySlider.getTextBoxWidth(), 90);
    EXPECT_EQ (e.delaySlider.getTextBoxHeight(), 18);
    EXPECT_FALSE (e.alignButton.getWantsKeyboardFocus());
    EXPECT_FALSE (e.flipButton.getWantsKeyboardFocus());
    EXPECT_FALSE (e.bandPhaseButton.getWantsKeyboardFocus());
    // A different property from the three above: it only says that a click does not take the
    // keyboard focus, and leaves open whether the button can get it in another way.
    EXPECT_FALSE (e.alignOnButton.getMouseClickGrabsKeyboardFocus());
}

TEST (EditorPanel, ControlsDriveTheirParameters)
{
    PanelRig r;
    auto& e = *r.panel;

    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameter can be read on the next line without pumping messages.
    e.delaySlider.setValue (1.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (r.rig.get ("delayB"), 1.25f);
    EXPECT_EQ (e.delaySlider.getTextFromValue (e.delaySlider.getValue()), "+1.25 ms");

    e.blendSlider.setValue (40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (r.rig.get ("tilt"), 40.0f);

    // Double-click returns both to zero.
    EXPECT_TRUE (e.blendSlider.isDoubleClickReturnEnabled());
    EXPECT_EQ (e.blendSlider.getDoubleClickReturnValue(), 0.0);
    EXPECT_TRUE (e.delaySlider.isDoubleClickReturnEnabled());
    EXPECT_EQ (e.delaySlider.getDoubleClickReturnValue(), 0.0);

    // From here the other direction is checked, from parameter to control. No messages are pumped
    // in between, so the control has to follow within the call when the change comes from this
    // thread.
    r.rig.set ("flipB", 1.0f);
    EXPECT_TRUE (e.flipButton.getToggleState());
    r.rig.set ("law", 1.0f);
    EXPECT_EQ (e.lawSwitch.selected, 1);

    // Band phase starts on; a click turns it off and back on, as does the host.
    ASSERT_EQ (r.rig.get ("bandPhase"), 1.0f);
    EXPECT_TRUE (e.bandPhaseButton.getToggleState());
    // Off has to come first: the parameter starts at 1, so waiting for on first would succeed at
    // once, before the click had done anything.
    for (const auto on : { false, true })
    {
        e.bandPhaseButton.triggerClick();
        // triggerClick only posts the click, so the message loop has to run before the parameter
        // can change. The toggle state is looked at after that.
        EXPECT_TRUE (pumpMessagesUntil ([&]
                                        { return r.rig.get ("bandPhase") == (on ? 1.0f : 0.0f); },
                                        2000))
            << on;
        EXPECT_EQ (e.bandPhaseButton.getToggleState(), on);
    }
    for (const auto on : { false, true })
    {
        r.rig.set ("bandPhase", on ? 1.0f : 0.0f);
        EXPECT_EQ (e.bandPhaseButton.getToggleState(), on);
    }
}

TEST (EditorPanel, DelayText)
{
    // The sign goes by the rounded value: 0.004 is above zero but shows as 0.00 and gets no plus,
    // while 0.01 is the first step that does. Negative values bring their own minus.
    const struct
    {
        double value;
        const char* text;
    } cases[] = { { 0.0, "0.00 ms" }, { 0.004, "0.00 ms" }, { 0.01, "+0.01 ms" }, { 1.25, "+1.25 ms" }, { -2.5, "-2.50 ms" }, { 10.0, "+10.00 ms" } };

    for (const auto& c : cases)
        EXPECT_EQ (Panel::delayText (c.value), c.text) << c.value;
}

TEST (EditorPanel, BlendReadoutRoundsHalvesToEven)
{
    // Before rounding, B's share is (tilt + 100) / 2 and A's is the rest. Tilt 33 gives 33.5 and
    // 66.5, which go to the even 34 and 66; tilt 35 gives 32.5 and 67.5, so 32 and 68. Rounding
    // both halves up would show 34 and 67, which add up to 101.
    const struct
    {
        float tilt;
        int a, b;
    } cases[] = { { -100.0f, 100, 0 }, { 0.0f, 50, 50 }, { 33.0f, 34, 66 }, { 35.0f, 32, 68 }, { 100.0f, 0, 100 } };

    for (const auto& c : cases)
    {
        const auto s = Panel::blendShares (c.tilt);
        EXPECT_EQ (s.a, c.a) << c.tilt;
        EXPECT_EQ (s.b, c.b) << c.tilt;
    }
}

TEST (EditorPanel, AlignsLongestSentencesFitTheStatusLineUnsquashed)
{
    // The longest sentences Align says, a correction's bands included: at the label's own
    // font, never squeezed narrower, on no more lines than its height holds.
    PanelRig r;
    auto& e = *r.panel;
    EXPECT_EQ (e.statusLabel.getMinimumHorizontalScale(), 1.0f);
    const auto font = e.statusLabel.getFont();
    const auto area = e.statusLabel.getBorderSize().subtractedFrom (e.statusLabel.getLocalBounds());
    // Whole lines only: the height left inside the label's border divided by the font height, cut
    // down to an integer and at least 1. The assertion below then demands room for two.
    const auto lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
    ASSERT_GE (lines, 2);
    for (const auto& sentence : { AlignAnalysis::describe (-10.0f, true, false, BandPhase::maxSections),
                                  AlignAnalysis::outOfRangeMessage (-14.2f),
                                  AlignAnalysis::bSilentMessage() })
    {
        juce::GlyphArrangement laidOut;
        laidOut.addJustifiedText (font, sentence, 0.0f, 0.0f, (float) area.getWidth(), juce::Justification::left);
        // Glyphs on one line share a baseline, so the number of different baselines is the number
        // of lines the sentence was wrapped onto.
        std::set<float> baselines;
        for (int i = 0; i < laidOut.getNumGlyphs(); ++i)
            baselines.insert (laidOut.getGlyph (i).getBaselineY());
        EXPECT_LE ((int) baselines.size(), lines) << sentence;
    }
}

TEST (EditorPanel, StatusLineDimmingAndAlignButton)
{
    PanelRig r;
    auto& p = r.processor();
    auto& e = *r.panel;
    const auto listening = TorviAudioProcessor::alignListening;

    // The rows cover the order of precedence. While idle, alignment being off hides any message;
    // while listening or analysing it hides nothing. Waiting for sound is only said at a count of
    // 0: with 72000 of 144000 collected the line says 50% even if waiting is set. A count past the
    // length stays at 100%, and a length of 0 gives 0% instead of a division by zero.
    const struct
    {
        int state, length, count;
        bool waiting;
        const char* message;
        bool alignOn;
        const char* expected;
    } cases[] = {
        { TorviAudioProcessor::alignIdle, 0, 0, false, "", true, "Press Align, then play the source" },
        { TorviAudioProcessor::alignIdle, 0, 0, false, "", false, "Alignment is off" },
        { TorviAudioProcessor::alignIdle, 0, 0, false, "Delayed A by 0.73 ms (confidence high)", true, "Delayed A by 0.73 ms (confidence high)" },
        { TorviAudioProcessor::alignIdle, 0, 0, false, "Delayed A by 0.73 ms (confidence high)", false, "Alignment is off" },
        { TorviAudioProcessor::alignIdle, 0, 0, true, "Align cancelled. Press Align to listen again.", true, "Align cancelled. Press Align to listen again." },
        { TorviAudioProcessor::alignIdle, 0, 0, false, "Offset is beyond +/-10 ms, so Corvane can't correct it. (B is 14.2 ms late)", true, "Offset is beyond +/-10 ms, so Corvane can't correct it. (B is 14.2 ms late)" },
        { listening, 144000, 0, false, "", true, "Listening... 0%" },
        { listening, 144000, 0, true, "", true, "Listening... waiting for sound" },
        { listening, 144000, 72000, false, "", true, "Listening... 50%" },
        { listening, 144000, 72000, true, "", true, "Listening... 50%" },
        { listening, 144000, 144000, false, "", true, "Listening... 100%" },
        { listening, 144000, 200000, false, "", true, "Listening... 100%" },
        { listening, 0, 100, false, "", true, "Listening... 0%" },
        { listening, 144000, 72000, false, "", false, "Listening... 50%" },
        { TorviAudioProcessor::alignAnalysing, 144000, 144000, false, "", false, "Analysing..." },
        { TorviAudioProcessor::alignAnalysing, 144000, 0, true, "", true, "Analysing..." },
    };

    for (const auto& c : cases)
    {
        // Sets the alignment's state directly, with no audio and no worker. The label and the
        // button only follow at the timerCallback below, so that tick must stay after both
        // settings.
        TorviAudioProcessorTestHook::showAlign (p, c.state, c.length, c.count, c.waiting, c.message);
        r.rig.set ("alignOn", c.alignOn ? 1.0f : 0.0f);
        e.timerCallback();

        EXPECT_EQ (e.statusLabel.getText(), c.expected);
        const auto alpha = c.alignOn ? 1.0f : 0.4f;
        EXPECT_FLOAT_EQ (e.delaySlider.getAlpha(), alpha) << c.expected;
        EXPECT_FLOAT_EQ (e.flipButton.getAlpha(), alpha) << c.expected;
        EXPECT_FLOAT_EQ (e.bandPhaseButton.getAlpha(), alpha) << c.expected;
        // Enabled while Listening too, to cancel.
        EXPECT_EQ (e.alignButton.isEnabled(), c.state != TorviAudioProcessor::alignAnalysing) << c.expected;
    }
}

TEST (EditorPanel, ThemeButtonChangesStateFileAndThenThePalette)
{
    PanelRig r;
    auto& p = r.processor();
    auto& e = *r.panel;
    // The starting point is light because the rig has cleared the settings. Without this check a
    // panel that opened dark could make the test pass for the wrong reason.
    ASSERT_FALSE (e.lookAndFeel.dark);

    e.themeButton.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return p.themeState().isDark(); },
                                    2000));
    // One click has to reach three places: the project's state, the processor's ioDark() and the
    // shared settings file. They are checked separately because any one of them could lag behind
    // the others.
    EXPECT_TRUE (static_cast<bool> (p.parameterState().state.getProperty ("darkMode")));
    EXPECT_TRUE (p.ioDark());
    EXPECT_TRUE (settingsDark());

    // The palette is only claimed to be dark after an explicit tick. It is not claimed to be light
    // before that, since the panel's own timer may have run while messages were pumped.
    e.timerCallback();
    EXPECT_TRUE (e.lookAndFeel.dark);
    EXPECT_EQ (e.lookAndFeel.palette.background, FamilyPalette::dark().background);

    // Two clicks within one tick: the panel never sees the intermediate theme.
    e.themeButton.onClick();
    // onClick is called directly, so no message and no timer tick can come between the two clicks.
    // The state is light here while the panel still shows dark.
    EXPECT_FALSE (p.themeState().isDark());
    EXPECT_TRUE (e.lookAndFeel.dark);
    e.themeButton.onClick();
    e.timerCallback();
    EXPECT_TRUE (p.themeState().isDark());
    EXPECT_TRUE (e.lookAndFeel.dark);
    EXPECT_TRUE (settingsDark());

    // The project's setting outlives the panel; a new panel opens in it.
    r.panel.reset();
    // Built over the same processor, whose state is still dark. From here on e refers to the
    // destroyed panel and must not be used. This panel is declared after the rig, so it is
    // destroyed before the processor.
    Panel again (p);
    EXPECT_TRUE (again.lookAndFeel.dark);
}

TEST (EditorPanel, PaintsBackgroundEmblemAndPanels)
{
    for (const auto dark : { false, true })
    {
        PanelRig r;
        r.setDark (dark);
        const auto& p = r.palette();
        const auto image = r.paint();
        SCOPED_TRACE (dark ? "dark" : "light");

        // The vertical gradient, top, middle and bottom.
        EXPECT_TRUE (colourNear (image.getPixelAt (5, 0), r.background (0)));
        EXPECT_TRUE (colourNear (image.getPixelAt (690, 210), r.background (210)));
        EXPECT_TRUE (colourNear (image.getPixelAt (5, 419), r.background (419)));
        // Guards the three checks above: if the two ends of the gradient were nearly the same
        // colour, a flat fill would pass them too.
        EXPECT_FALSE (colourNear (p.background, p.backgroundLow, 3));

        // Emblem: body, leaf and stem in the theme's greens.
        EXPECT_TRUE (colourNear (image.getPixelAt (37, 34), p.accent));
        EXPECT_TRUE (colourNear (image.getPixelAt (41, 22), juce::Colour (dark ? 0xFF8FBD73 : 0xFF6E9F57), 12));

        // Main panel, with its outline at the left edge.
        EXPECT_TRUE (colourNear (image.getPixelAt (28, 300), r.mainPanel (300)));
        // The outline lies over the panel's fill, not over the bare background, and its alpha byte
        // depends on the theme, so the expected colour is blended in that order.
        EXPECT_TRUE (colourNear (image.getPixelAt (24, 300), over (r.mainPanel (300), p.textDim, dark ? 0x38 : 0x33)));

        // Lower panel over its own drop shadow, then its outline.
        const auto shadowAlpha = juce::roundToInt (255.0f * juce::jmin (p.shadow * 0.05f, 0.6f));
        // Blended from the bottom up: main panel, black shadow, then the panel colour at 0x99,
        // which is 60% and so lets the shadow show through. The shadow's opacity is 0.05 times the
        // theme's strength, capped at 0.6; the cap would take effect from a strength of 12.
        const auto lower = over (over (r.mainPanel (300), juce::Colours::black, shadowAlpha), p.panel, 0x99);
        EXPECT_TRUE (colourNear (image.getPixelAt (190, 300), lower));
        // With a tolerance of 1 this makes sure the two panels can be told apart at all; otherwise
        // the check of the lower panel could pass with that panel not drawn.
        EXPECT_FALSE (colourNear (image.getPixelAt (28, 300), image.getPixelAt (190, 300), 1));
    }
}

TEST (EditorPanel, LevelBars)
{
    for (const auto dark : { false, true })
    {
        PanelRig r;
        r.setDark (dark);
        auto& proc = r.processor();
        const auto& p = r.palette();
        SCOPED_TRACE (dark ? "dark" : "light");
        // Probe points on one row through both bars. A's bar starts at 78 and is 96 wide over a 60
        // dB range, so aStub lies inside the 3-unit stub, and aMid, 42 units in, is only reached
        // by levels above about -34 dBFS.
        constexpr int barY = 188, aStub = 79, aMid = 120, bStub = 527, bMid = 560;

        // Silence: a 3-unit accent stub at each bar's left end, the rest is track.
        auto image = r.paint();
        EXPECT_TRUE (colourNear (image.getPixelAt (aStub, barY), p.accent));
        EXPECT_TRUE (colourNear (image.getPixelAt (aMid, barY), p.track));
        EXPECT_TRUE (colourNear (image.getPixelAt (bStub, barY), p.accent));
        EXPECT_TRUE (colourNear (image.getPixelAt (bMid, barY), p.track));

        // -6 dBFS on A only; B grows from its own left end too.
        TorviAudioProcessorTestHook::setLevelA (proc, 0.5f);
        TorviAudioProcessorTestHook::setLevelB (proc, 0.5f);
        image = r.paint();
        EXPECT_TRUE (colourNear (image.getPixelAt (aMid, barY), p.accent));
        EXPECT_TRUE (colourNear (image.getPixelAt (bMid, barY), p.accent));
        // 0.5 is -6.02 dBFS, so the bar ends near 78 + 86.4 = 164.4 and the probe at 168 falls
        // just past its end. This pins the scale, where the probes at the middle only show that
        // the bar has grown.
        EXPECT_TRUE (colourNear (image.getPixelAt (78 + 90, barY), p.track)); // 96 x 54/60 = 86.4 wide

        // Above -1 dBFS the bar turns warn; just below it stays accent.
        TorviAudioProcessorTestHook::setLevelA (proc, std::pow (10.0f, -0.9f / 20.0f));
        // The two levels lie 0.1 dB either side of the limit, about 0.902 for A and 0.881 for B,
        // so one frame shows both colours and the limit is pinned between them.
        TorviAudioProcessorTestHook::setLevelB (proc, std::pow (10.0f, -1.1f / 20.0f));
        image = r.paint();
        EXPECT_TRUE (colourNear (image.getPixelAt (aMid, barY), p.warn));
        EXPECT_TRUE (colourNear (image.getPixelAt (bMid, barY), p.accent));

        // After the block the bars fall by 0.88 per frame rather than at once.
        TorviAudioProcessorTestHook::setLevelA (proc, 0.0f);
        // Exactly one tick, hence exactly one step of the fall: 0.88 x 0.902 is about 0.793. A
        // second paint or a settle() here would take further steps and break the expectation
        // below.
        r.paint();
        EXPECT_NEAR (r.panel->shownLevelA, 0.88f * std::pow (10.0f, -0.9f / 20.0f), 1.0e-6f);
    }
}

TEST (EditorPanel, NonFiniteDisplayValuesShowAsZero)
{
    PanelRig r;
    auto& proc = r.processor();
    const auto& p = r.palette();

    // Infinity and NaN are both tried, since a clamp to a range would deal with the first but not
    // necessarily with the second.
    TorviAudioProcessorTestHook::setLevelA (proc, std::numeric_limits<float>::infinity());
    TorviAudioProcessorTestHook::setLevelB (proc, std::numeric_limits<float>::quiet_NaN());
    TorviAudioProcessorTestHook::setCorrelation (proc, std::numeric_limits<float>::quiet_NaN());
    auto image = r.settle();
    // Each shown value must be zero, not the last good one. The bar then looks as it does in
    // silence, with its accent stub and the rest track.
    EXPECT_EQ (r.panel->shownLevelA, 0.0f);
    EXPECT_EQ (r.panel->shownLevelB, 0.0f);
    EXPECT_EQ (r.panel->shownCorrelation, 0.0f);
    EXPECT_TRUE (colourNear (image.getPixelAt (79, 188), p.accent));
    EXPECT_TRUE (colourNear (image.getPixelAt (120, 188), p.track));

    // The next finite block shows normally: nothing is stuck.
    TorviAudioProcessorTestHook::setLevelA (proc, 0.5f);
    // The correlation is smoothed from frame to frame, and a NaN that once got into the smoothed
    // value would stay there whatever came next. Reaching 0.5 again shows that it was kept out.
    TorviAudioProcessorTestHook::setCorrelation (proc, 0.5f);
    image = r.settle();
    EXPECT_TRUE (colourNear (image.getPixelAt (120, 188), p.accent));
    EXPECT_NEAR (r.panel->shownCorrelation, 0.5f, 1.0e-4f);
}

TEST (EditorPanel, PhaseBarAndKnob)
{
    for (const auto dark : { false, true })
    {
        const struct
        {
            float correlation;
            bool negative;
        } cases[] = { { -0.2f, true }, { 0.0f, false }, { 0.8f, false } };

        for (const auto& c : cases)
        {
            // A new rig for each case, so the smoothing starts from the same place and nothing is
            // left over from the case before.
            PanelRig r;
            r.setDark (dark);
            const auto& p = r.palette();
            TorviAudioProcessorTestHook::setCorrelation (r.processor(), c.correlation);
            const auto image = r.settle();
            SCOPED_TRACE (juce::String (dark ? "dark " : "light ") + juce::String (c.correlation));

            const auto bar = c.negative ? p.warn : p.accent;
            // The bar runs from 44 to 656, so its centre is 350 and its half width 306. A
            // correlation of -0.2 puts the knob at 288.8, and 0.8 puts it at 594.8.
            const auto knobX = 350.0f + c.correlation * 306.0f;
            // A pixel's centre lies half a unit after its index, so half is taken off before
            // rounding: 288.8 gives pixel 288, and 594.8 gives 594.
            const int dotX = juce::roundToInt (knobX - 0.5f);
            constexpr int barY = 372;

            EXPECT_TRUE (colourNear (image.getPixelAt (dotX, barY), bar, 6));
            // Three units right and three up from the centre is past the coloured dot but still on
            // the knob, so the two colours are checked apart.
            EXPECT_TRUE (colourNear (image.getPixelAt (juce::roundToInt (knobX + 3.0f), barY - 3), p.knob, 6));

            // The fill runs from the centre to the knob; outside it the track shows.
            const auto filled = over (p.track, bar, 0x80);
            // Halfway between centre and knob: 319 for -0.2 and 472 for 0.8. At 0 there is no fill
            // and the knob covers this point, so the check is skipped.
            const int inside = juce::roundToInt ((350.0f + knobX) / 2.0f);
            if (c.correlation != 0.0f)
            {
                EXPECT_TRUE (colourNear (image.getPixelAt (inside, barY), filled));
            }
            // The probe is on the side away from the fill: right of the centre for a negative
            // correlation, left of it otherwise.
            EXPECT_TRUE (colourNear (image.getPixelAt (c.correlation < 0.0f ? 400 : 300, barY), p.track));

            // A 4-unit bar over the panel, with a 10-unit centre tick (hidden by a centred knob).
            EXPECT_TRUE (colourNear (image.getPixelAt (100, 369), r.mainPanel (369)));
            EXPECT_TRUE (colourNear (image.getPixelAt (100, 371), p.track));
            // The tick spans 367 to 377 around the bar's middle at 372, so row 368 is on it and
            // row 365 above it. A centred knob would cover both the tick and the rows around it.
            if (c.correlation != 0.0f)
            {
                EXPECT_FALSE (colourNear (image.getPixelAt (350, 368), r.mainPanel (368), 2));
                EXPECT_TRUE (colourNear (image.getPixelAt (350, 365), r.mainPanel (365)));
            }
        }
    }
}

TEST (EditorPanel, HeldDelayKnobShowsItsPillAndAWiderPhaseBar)
{
    for (const auto dark : { false, true })
    {
        PanelRig r;
        r.setDark (dark);
        auto& e = *r.panel;
        const auto& p = r.palette();
        SCOPED_TRACE (dark ? "dark" : "light");
        e.delaySlider.setValue (1.25, juce::sendNotificationSync);

        // No control in use: no pill, a 4-unit bar.
        auto image = r.paint();
        EXPECT_FALSE (e.phaseEmphasis);
        EXPECT_TRUE (colourNear (image.getPixelAt (562, 387), r.mainPanel (387)));
        EXPECT_TRUE (colourNear (image.getPixelAt (100, 368), r.mainPanel (368)));

        // Setting the tracker's held control stands in for a mouse press, so no window or mouse
        // event is needed. It takes effect at the tick inside the next paint().
        e.holdTracker.held = &e.delaySlider;
        image = r.paint();
        EXPECT_TRUE (e.phaseEmphasis);

        // The bar is 10 units tall (367 ... 377) and the tick 16 (364 ... 380).
        EXPECT_TRUE (colourNear (image.getPixelAt (100, 367), p.track));
        EXPECT_TRUE (colourNear (image.getPixelAt (100, 376), p.track));
        EXPECT_TRUE (colourNear (image.getPixelAt (100, 378), r.mainPanel (378)));
        EXPECT_FALSE (colourNear (image.getPixelAt (350, 365), r.mainPanel (365), 2));

        // The pill ends at (566, 387): its fill, then accent text "B OFFSET  +1.25 ms".
        const auto pillFill = over (r.mainPanel (387), p.panel, 0xEB);
        // The pill's right end is fixed at 566, so 562 is inside it and 568 outside, whatever its
        // text. Its left end depends on the text and is worked out below.
        EXPECT_TRUE (colourNear (image.getPixelAt (562, 387), pillFill));
        EXPECT_TRUE (colourNear (image.getPixelAt (568, 387), r.mainPanel (387)));
        // Font size, kerning and the 12 units of padding must be the same as in the panel's
        // drawing of the pill, since the expected left end is 566 less the width computed from
        // them.
        const auto font = familyFont (10.5f, false).withExtraKerningFactor (0.05f);
        const auto w = juce::GlyphArrangement::getStringWidth (font, "B OFFSET  +1.25 ms") + 12.0f;
        const auto left = juce::roundToInt (566.0f - w);
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 4, 387), pillFill));
        EXPECT_TRUE (colourNear (image.getPixelAt (left - 3, 387), r.mainPanel (387)));
        // The area is inset by 6 at each end, the pill's padding, so only the text can supply the
        // orange pixels. The next check makes sure no pill is drawn at the left under the bar.
        EXPECT_GT (orangeIn (image, { left + 6, 381, juce::roundToInt (w) - 12, 12 }), 30);
        EXPECT_EQ (orangeIn (image, { 44, 380, 250, 14 }), 0);

        // The band phase switch is one of the alignment's controls too: its pill, off, at
        // the same place, and the wider bar.
        r.rig.set ("bandPhase", 0.0f);
        e.holdTracker.held = &e.bandPhaseButton;
        image = r.paint();
        EXPECT_TRUE (e.phaseEmphasis);
        EXPECT_TRUE (colourNear (image.getPixelAt (100, 367), p.track));
        // The text is shorter or longer than the one before, so the left end is computed again
        // from its own width; only the right end stays where it was.
        const auto bandWidth = juce::GlyphArrangement::getStringWidth (font, "BAND PHASE  off") + 12.0f;
        const auto bandLeft = juce::roundToInt (566.0f - bandWidth);
        EXPECT_TRUE (colourNear (image.getPixelAt (bandLeft + 4, 387), pillFill));
        EXPECT_TRUE (colourNear (image.getPixelAt (bandLeft - 3, 387), r.mainPanel (387)));
        EXPECT_GT (orangeIn (image, { bandLeft + 6, 381, juce::roundToInt (bandWidth) - 12, 12 }), 30);

        // A press on a control outside the five names none of them.
        e.holdTracker.held = &e.alignButton;
        image = r.paint();
        EXPECT_FALSE (e.phaseEmphasis);
        EXPECT_TRUE (colourNear (image.getPixelAt (562, 387), r.mainPanel (387)));
    }
}

TEST (EditorPanel, HeldBlendSliderLightsTheReadout)
{
    PanelRig r;
    auto& e = *r.panel;
    const auto& p = r.palette();
    const juce::Rectangle<int> readout (44, 72, 612, 56);

    auto image = r.paint();
    // At rest the readout is in the text colour with no accent at all; held, the counts swap
    // round. Checking both colours both times shows that the whole readout changes, not a part of
    // it.
    EXPECT_EQ (countNear (image, readout, p.accent), 0);
    EXPECT_GT (countNear (image, readout, p.text), 40);

    // A press on the slider's thumb area counts for the slider.
    e.holdTracker.held = &e.blendSlider;
    image = r.paint();
    // The point lies in the readout's empty margin, so it shows the backing itself, which is
    // opaque panel colour while the slider is held.
    EXPECT_TRUE (colourNear (image.getPixelAt (60, 100), p.panel));
    EXPECT_GT (countNear (image, readout, p.accent), 40);
    EXPECT_EQ (countNear (image, readout, p.text), 0);
}

TEST (EditorPanel, HintFollowsTheSideChain)
{
    PanelRig stereo;
    PanelRig side (Set::mono(), Set::mono());
    const auto hint = juce::Rectangle<int> (402, 22, 200, 20);

    // One ground colour serves for the whole area because it is only 20 rows high: row 32 is its
    // middle, and the gradient changes less over 10 rows than the tolerance in inkIn allows.
    const auto ink = [&] (PanelRig& r)
    { return inkIn (r.paint(), hint, r.background (32)); };

    // Each processor has to process a block first, as the side chain's activity is something it
    // reports from processing. The two signals are left and right for one rig, main input and side
    // chain for the other.
    for (auto* r : { &stereo, &side })
        r->rig.run ({ noise (512, 1), noise (512, 2) });
    ASSERT_FALSE (stereo.processor().displayValues().sidechainActive);
    ASSERT_TRUE (side.processor().displayValues().sidechainActive);

    // "A  this track      B  sidechain" carries more ink than "A  left      B  right".
    EXPECT_GT (ink (side), ink (stereo) + 20);
}

// The whole path in one go: click, listening to real audio, hand-over to the worker, and the
// result coming back into parameters, status line and controls. The worker is held at one step so
// that a state that passes quickly can be looked at.
TEST (EditorPanel, AlignFromTheEditorEndToEnd)
{
    PanelRig r;
    auto& proc = r.processor();
    auto& e = *r.panel;
    // Stops the timer so every status line below comes from one explicit tick.
    e.stopTimer();

    const int length = 160000;
    const auto a = hits (length);
    Signal b (a.size(), 0.0f);
    // B is A inverted and 35 samples late, 35 / 48000 s = 0.729 ms. The correction is therefore to
    // delay A by 0.73 ms, which the parameter holds as -0.73, and to flip B. The first 35 samples
    // of B stay zero.
    for (size_t i = 35; i < a.size(); ++i)
        b[i] = -a[i - 35];

    // One short block before the click, so the processor has seen a second source; Align without
    // one ends in the message of the next test instead of listening.
    r.rig.run ({ Signal (a.begin(), a.begin() + 512), Signal (b.begin(), b.begin() + 512) });
    ASSERT_TRUE (proc.displayValues().hasSecondSource);
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), "Press Align, then play the source");

    corvane::test::WorkerWatch worker (proc);
    // Must be set before the click. Otherwise the worker could finish between two ticks, and the
    // line "Analysing..." might not be seen.
    worker.holdAt (corvane::test::WorkerWatch::Step::analysing);
    e.alignButton.triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return proc.alignView().state == TorviAudioProcessor::alignListening; },
                                    2000));

    juce::StringArray seen;
    const auto tick = [&]
    {
        e.timerCallback();
        // Keeps each text once, in order of first appearance, so repeated percentages do not
        // disturb the strictly rising check below.
        seen.addIfNotAlreadyThere (e.statusLabel.getText());
    };

    tick();
    EXPECT_TRUE (e.alignButton.isEnabled()) << "cancels while listening";
    // Feeds blocks until the window is handed over, not for a fixed time. The end is cut to the
    // signal's length: 160000 is 39 blocks of 4096 and a last one of 256.
    for (int start = 0; start < length && TorviAudioProcessorTestHook::windowsHandedOver (proc) == 0; start += 4096)
    {
        const auto end = std::min (length, start + 4096);
        r.rig.run ({ Signal (a.begin() + start, a.begin() + end), Signal (b.begin() + start, b.begin() + end) });
        // The block that hands the window over begins the next one; until the worker takes
        // the window the line may show that one's start, which is not what is looked at here.
        if (TorviAudioProcessorTestHook::windowsHandedOver (proc) == 0)
            tick();
    }
    // The worker takes the window and is held there while the editor looks.
    ASSERT_TRUE (worker.waitUntilHeld());
    tick();

    // The result reaches the message thread only through the queue.
    ASSERT_EQ (seen[0], "Listening... 0%");
    EXPECT_GT (seen.size(), 10);
    int last = -1;
    for (const auto& s : seen)
    {
        // Stops at the first line that is not about listening. A line waiting for sound would read
        // as 0 and fail the comparison after the 0% of the first tick, so the hits must be heard
        // from the first block on.
        if (!s.startsWith ("Listening... "))
            break;
        const auto percent = s.fromFirstOccurrenceOf ("Listening... ", false, false).upToFirstOccurrenceOf ("%", false, false).getIntValue();
        EXPECT_GT (percent, last);
        last = percent;
    }
    EXPECT_GE (last, 90);
    EXPECT_EQ (seen[seen.size() - 1], "Analysing...");
    EXPECT_FALSE (e.alignButton.isEnabled());

    worker.release();
    // The worker's result arrives as a message, so after the release the loop has to run until the
    // state is idle again. Only the tick after that brings the result to the status line.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return proc.alignView().state == TorviAudioProcessor::alignIdle; },
                                    10000));
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), "Delayed A by 0.73 ms, flipped B polarity (confidence high)");
    EXPECT_TRUE (e.alignButton.isEnabled());
    // The tolerance is tight enough to show that the measured 0.729 ms is rounded to the 0.01 ms
    // the status line displays: the unrounded value would miss by about 0.0008.
    EXPECT_NEAR (r.rig.get ("delayB"), -0.73f, 1.0e-5f);
    EXPECT_EQ (r.rig.get ("flipB"), 1.0f);
    EXPECT_NEAR (e.delaySlider.getValue(), -0.73, 1.0e-5);
    EXPECT_TRUE (e.flipButton.getToggleState());
}

TEST (EditorPanel, AlignWithoutASecondSourceSaysSo)
{
    // A mono input with the side chain left disabled, so there is nothing that could serve as B.
    PanelRig r (Set::mono());
    auto& e = *r.panel;
    e.stopTimer();
    r.rig.run ({ noise (512, 3) });

    e.alignButton.triggerClick();
    // Waits for any message at all, since the state alone says nothing here: it is idle before the
    // click and must be idle again, or still, afterwards.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return r.processor().alignView().status.isNotEmpty(); },
                                    2000));
    e.timerCallback();
    EXPECT_EQ (e.statusLabel.getText(), "Needs a second source: pick a side chain, or use a stereo track.");
    EXPECT_EQ (r.processor().alignView().state, TorviAudioProcessor::alignIdle);
}
