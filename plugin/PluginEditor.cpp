/*
 * Lays out, animates and paints the plug-in's editor, whose controls reach the parameters through
 * attachments. A timer polls the processor, sets the status text and theme, then calls
 * advanceDisplay, which smooths the meters, finds the control in use and marks just the areas
 * whose look has changed. Painting draws that stored state and steps none of it, so a repaint at
 * any moment cannot alter the animation. The rectangles set in resized are the common ground of
 * layout, repaint areas and drawing: the area helpers derive from them, and what is painted must
 * stay inside what they report.
 */
#include "plugin/PluginEditor.h"

#include "family/FamilyFont.h"
#include "family/KitDrawing.h"
#include "family/SharedSettings.h"

#include <cmath>

namespace
{
using family::finiteOrZero;
using family::withAlphaByte;

// A drop-shadow strength as a colour: zero or less is invisible, the rest rounds to a byte.
juce::Colour shadowBlack (float strength)
{
    // The cap of 0.6 limits the alpha to 153. A strength of 0.05 gives 12.75 and rounds to 13. The
    // cast picks the byte overload of withAlpha; a float there would be read as a share from 0 to
    // 1.
    const auto a = juce::jmin (strength, 0.6f);
    return juce::Colours::black.withAlpha (static_cast<juce::uint8> (a <= 0.0f ? 0 : juce::roundToInt (255.0f * a)));
}

juce::Font kerned (float height, bool light, float kerning) { return familyFont (height, light).withExtraKerningFactor (kerning); }

juce::Rectangle<float> centredSquare (juce::Point<float> centre, float size) { return juce::Rectangle<float> (size, size).withCentre (centre); }
} // namespace

TorviAudioProcessorEditor::TorviAudioProcessorEditor (TorviAudioProcessor& p)
    : processor (p)
    , lawSwitch (p.parameterState(), "law", { "Linear", "Equal power" })
    , blendAttachment (p.parameterState(), "tilt", blendSlider)
    , delayAttachment (p.parameterState(), "delayB", delaySlider)
    , flipAttachment (p.parameterState(), "flipB", flipButton)
    , bandPhaseAttachment (p.parameterState(), "bandPhase", bandPhaseButton)
    , alignOnAttachment (p.parameterState(), "alignOn", alignOnButton)
    , tiltValue (*p.parameterState().getRawParameterValue ("tilt"))
{
    // The children added below inherit this look and feel. A component does not own it, so the
    // destructor has to take it off again.
    setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (blendSlider);
    // A tilt of 0 is the middle: blendShares turns it into 50 / 50.
    blendSlider.setDoubleClickReturnValue (true, 0.0);

    delaySlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
    delaySlider.setDoubleClickReturnValue (true, 0.0);
    addAndMakeVisible (delaySlider);
    // Set here, after the attachment is built, because a JUCE slider attachment installs the
    // parameter's own text function. The text already in the box was made by that one, hence the
    // updateText that follows.
    delaySlider.textFromValueFunction = [] (double value)
    { return delayText (value); };
    delaySlider.updateText();
    family::guardTypedValues (delaySlider);

    blendSlider.setTooltip ("The blend of the two mics. All the way left is only A, all the way right only B, the middle is both. Double-click to centre it.");
    delaySlider.setTooltip ("Delays mic B so that it lines up in time with A (Align sets it for you). Double-click for none.");
    flipButton.setTooltip ("Turns B upside down (flips its polarity). Align sets it when the two mics fight each other and thin out the sound.");
    bandPhaseButton.setTooltip ("Turns B's phase band by band so that every band of the blend adds up (Align measures it). Off: the offset and the flip alone.");
    lawSwitch.setTooltip ("How the blend adds up as you move it. Linear keeps A + B at a steady total, best for two mics that are in time. Equal power keeps the loudness steady, best for two mics that are apart.");

    addAndMakeVisible (flipButton);
    addAndMakeVisible (bandPhaseButton);
    addAndMakeVisible (lawSwitch);

    themeButton.onClick = [this]
    { toggleTheme(); };
    addAndMakeVisible (themeButton);
    addAndMakeVisible (helpButton);

    // The theme is applied before the first layout and paint. From then on timerCallback compares
    // it with the look and feel's flag and follows any change.
    lookAndFeel.setDark (processor.themeState().isDark());

    alignButton.setTooltip ("Press, then play the source: listens until A and B match clearly, then sets their timing and polarity. Press again to cancel.");
    alignButton.onClick = [this]
    { processor.requestAlign(); };
    addAndMakeVisible (alignButton);
    alignOnButton.setTooltip ("Switch the alignment (the B offset and the polarity flip) off and on, to hear what it does. What was measured is kept.");
    addAndMakeVisible (alignOnButton);

    statusLabel.setTooltip ("What the alignment is doing, or what it found");
    statusLabel.setFont (familyFont (12.0f, true));
    // A sentence too long for one line (a band-phase answer) takes a second one rather
    // than being squeezed narrower.
    statusLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (statusLabel);

    // Sent once the children are in place and the palette is chosen, so that those which keep
    // colours of their own take them from the right theme.
    sendLookAndFeelChange();
    family::noKeysOnButtons (*this);

    // The background gradient covers every pixel: nothing behind the panel need be drawn.
    setOpaque (true);
    // This calls resized at once, so it comes after the children are set up and before
    // advanceDisplay, which needs the areas laid out.
    setSize (700, 420);

    // With true the tracker also hears the events of nested children, so it learns of a press that
    // begins on any control or on a part of one.
    addMouseListener (&holdTracker, true);
    // One step by hand, so that the first paint already has the current shares and readout rather
    // than waiting for the first tick.
    advanceDisplay();
    // About 30 ticks a second. The smoothing factors in advanceDisplay apply per tick, so another
    // interval would change how fast the meters move.
    startTimer (33);
}

TorviAudioProcessorEditor::~TorviAudioProcessorEditor()
{
    // The tracker is a member and goes before the component base: it must not stay
    // registered while the children are torn down.
    removeMouseListener (&holdTracker);
    // The look and feel is a member and is destroyed before the component base, which must not be
    // left pointing at it.
    setLookAndFeel (nullptr);
}

juce::String TorviAudioProcessorEditor::delayText (double value)
{
    // Only the plus has to be added, as a negative number brings its own sign: 1.5 reads "+1.50
    // ms", 0 reads "0.00 ms" and -1.5 reads "-1.50 ms".
    const juce::String sign = value > 0.004 ? "+" : "";
    return sign + juce::String (value, 2) + " ms";
}

void TorviAudioProcessorEditor::toggleTheme()
{
    // Nothing is repainted here. The next timer tick finds that the theme differs from the look
    // and feel and switches it, the same path a change from elsewhere takes.
    const auto newDark = !processor.themeState().isDark();
    processor.themeState().choose (newDark);
    family::writeDarkModeSetting (newDark);
}

//==============================================================================
void TorviAudioProcessorEditor::resized()
{
    const auto w = getWidth();

    // Both round buttons are placed from the right edge. The hint's box ends 12 units left of the
    // help button, so moving one means checking hintArea.
    themeButton.setBounds (w - 52, 20, 28, 28);
    helpButton.setBounds (w - 86, 20, 28, 28);
    // The coordinates below follow from this area. In a window of 700 by 420 it spans y 58 to 200,
    // the lower panel 246 to 354 and the phase bar 370 to 374.
    blendArea = { 24, 58, w - 48, 142 };
    blendTrack = { 56, 140, w - 112, 32 };
    blendSlider.setBounds (blendTrack);

    // The row is cut from the left: each removeFromLeft takes its piece off the rectangle, and the
    // status text gets whatever width remains.
    auto row = juce::Rectangle<int> (blendArea.getX() + 10, blendArea.getBottom() + 6, blendArea.getWidth() - 20, 30);
    alignButton.setBounds (row.removeFromLeft (84));
    row.removeFromLeft (10);
    alignOnButton.setBounds (row.removeFromLeft (126));
    row.removeFromLeft (10);
    statusLabel.setBounds (row);

    lowerPanel = { blendArea.getX() + 10, blendArea.getBottom() + 46, blendArea.getWidth() - 20, 108 };
    delayArea = { lowerPanel.getX(), lowerPanel.getY(), 148, 108 };
    // Centred under the caption: delayArea runs from x 34 to 182 and the knob from 48 to 168, so
    // both have their middle at 108.
    delaySlider.setBounds (blendArea.getX() + 24, blendArea.getBottom() + 78, 120, 74);

    // Right of the knob: the alignment's two switches side by side, the blend law below.
    auto controls = juce::Rectangle<int> (lowerPanel.getX() + 164, lowerPanel.getY() + 16, juce::jmax (0, lowerPanel.getWidth() - 180), juce::jmax (0, lowerPanel.getHeight() - 16));
    auto switches = controls.removeFromTop (30);
    // The half is worked out before anything is cut off: of 452 units, 221 go to the flip, 10 to
    // the gap and the remaining 221 to the band-phase switch.
    flipButton.setBounds (switches.removeFromLeft ((switches.getWidth() - 10) / 2));
    switches.removeFromLeft (10);
    bandPhaseButton.setBounds (switches);
    controls.removeFromTop (12);
    lawSwitch.setBounds (controls.removeFromTop (30));

    phaseBar = { blendArea.getX() + 20, lowerPanel.getBottom() + 16, blendArea.getWidth() - 40, 4 };

    // The paths are members and resized can run again, so each is cleared first; otherwise the new
    // outline would be added to the old one.
    emblemLeaf.clear();
    emblemLeaf.startNewSubPath (37.8545f, 24.1455f);
    emblemLeaf.cubicTo (37.8545f, 21.3091f, 40.4727f, 20.0f, 43.3091f, 20.4364f);
    emblemLeaf.cubicTo (42.8727f, 23.2727f, 40.4727f, 24.8f, 37.8545f, 24.1455f);
    emblemLeaf.closeSubPath();

    const juce::Rectangle<float> mainPanel (static_cast<float> (blendArea.getX()),
                                            static_cast<float> (blendArea.getY()),
                                            static_cast<float> (blendArea.getWidth()),
                                            static_cast<float> (phaseBar.getBottom() + 34 - blendArea.getY()));
    mainPanelShape.clear();
    mainPanelShape.addRoundedRectangle (mainPanel, 10.0f);
    mainPanelOutline.clear();
    // Inset by half a unit so that the stroke of width 1 lies wholly inside the panel and on whole
    // pixels, instead of straddling two.
    mainPanelOutline.addRoundedRectangle (mainPanel.getX() + 0.5f, mainPanel.getY() + 0.5f, juce::jmax (0.0f, mainPanel.getWidth() - 1.0f), juce::jmax (0.0f, mainPanel.getHeight() - 1.0f), 10.0f);

    lowerPanelShape.clear();
    lowerPanelShape.addRoundedRectangle (lowerPanel.toFloat(), 12.0f);

    // The text layout depends on the readout's width.
    readoutLayoutShares = { -1, -1 };
    // The shares of -1 match no blend, so the early return in updateReadoutLayout is passed and
    // both layouts are built for the new width.
    updateReadoutLayout();
}

//==============================================================================
void TorviAudioProcessorEditor::timerCallback()
{
    juce::String s;
    // Taken once per tick, so that the state, the progress and the status text shown together come
    // from the same view.
    const auto align = processor.alignView();
    const auto state = align.state;

    if (state == TorviAudioProcessor::alignAnalysing)
    {
        s = "Analysing...";
    }
    else if (state == TorviAudioProcessor::alignListening)
    {
        const auto length = align.length;
        const auto count = align.count;
        // Waiting is shown only while nothing has been counted. Once some sound is in, a pause
        // keeps the percentage instead of going back to the waiting text.
        if (count == 0 && align.waiting)
        {
            s = "Listening... waiting for sound";
        }
        else
        {
            auto percent = 0;
            // A length of zero leaves the percentage at 0 and avoids the division. Otherwise 12000
            // of 48000 gives 0.25 and reads 25%; a count beyond the length stays at 100%.
            if (length > 0)
            {
                const auto f = static_cast<float> (count) / static_cast<float> (length);
                percent = juce::roundToInt (100.0f * juce::jlimit (0.0f, 1.0f, f));
            }
            s = "Listening... " + juce::String (percent) + "%";
        }
    }
    else
    {
        s = align.status;
        if (s.isEmpty())
            s = "Press Align, then play the source";
        // Comes last so that it replaces both a stored answer and the prompt. The texts for
        // listening and analysing are chosen in the branches above and still show with the
        // alignment off.
        if (!alignOnButton.getToggleState())
            s = "Alignment is off";
    }

    // The controls the alignment switch governs are dimmed, not disabled: they can still be set
    // while it is off.
    const auto alpha = alignOnButton.getToggleState() ? 1.0f : 0.4f;
    // The casts give the three controls, which are of different classes, the one pointer type the
    // list needs.
    for (auto* c : { static_cast<juce::Component*> (&delaySlider), static_cast<juce::Component*> (&flipButton), static_cast<juce::Component*> (&bandPhaseButton) })
        if (c->getAlpha() != alpha)
            c->setAlpha (alpha);

    const auto dark = processor.themeState().isDark();
    if (dark != lookAndFeel.dark)
    {
        // The palette changes first, then the children are told, then everything is repainted. The
        // readout layouts hold colours of their own and are rebuilt by advanceDisplay at the end
        // of this tick.
        lookAndFeel.setDark (dark);
        sendLookAndFeelChange();
        repaint();
    }

    // While Listening the button cancels.
    alignButton.setEnabled (state != TorviAudioProcessor::alignAnalysing);

    if (statusLabel.getText() != s)
        statusLabel.setText (s, juce::dontSendNotification);

    advanceDisplay();
}

//==============================================================================
TorviAudioProcessorEditor::Shares TorviAudioProcessorEditor::blendShares (float tilt) noexcept
{
    // roundToInt rounds halves to even: a tilt of 33 shows 34 / 66.
    const auto b = juce::roundToInt ((100.0 + static_cast<double> (tilt)) * 0.5);
    // A's share is what B's leaves, not a rounding of its own, so the two add up to 100 whatever
    // the tilt. advanceDisplay relies on this when it compares A's share alone.
    return { 100 - b, b };
}

TorviAudioProcessorEditor::Fonts::Fonts()
    : title (kerned (21.0f, true, 0.1f))
    , hint (familyFont (11.0f, true))
    , barLetter (familyFont (13.0f, false))
    , pill (kerned (10.5f, false, 0.05f))
    , caption (kerned (10.5f, false, 0.12f))
    , phaseLabel (kerned (10.5f, false, 0.1f))
    , readoutSmall (familyFont (14.0f, true))
    , readoutBig (familyFont (42.0f, true))
{
}

juce::Rectangle<float> TorviAudioProcessorEditor::readoutArea() const
{
    // Used for the layout's width, the repaint and the drawing alike. The fill under the lit
    // readout in paint repeats the offset of 14 and the height of 56, so they have to change
    // together.
    return juce::Rectangle<int> (blendArea.getX(), blendArea.getY() + 14, blendArea.getWidth(), 56).toFloat();
}

juce::Rectangle<float> TorviAudioProcessorEditor::hintArea() const
{
    return { static_cast<float> (getWidth()) - 298.0f, 22.0f, 200.0f, 20.0f };
}

juce::Rectangle<float> TorviAudioProcessorEditor::levelBarArea (bool b) const
{
    // The bars mirror each other, 22 units in from either end of the track, which leaves room for
    // the letters. In a window 700 wide A's runs from 78 to 174 and B's from 526 to 622.
    const auto x = b ? static_cast<float> (blendTrack.getRight()) - 118.0f : static_cast<float> (blendTrack.getX()) + 22.0f;
    return { x, static_cast<float> (blendTrack.getBottom() + 8) + 6.5f, 96.0f, 3.0f };
}

juce::Rectangle<int> TorviAudioProcessorEditor::phaseBand() const
{
    // The bar grown for emphasis, its centre tick, the knob and the knob's shadow (radius 4,
    // one lower), with a unit to spare for antialiasing.
    return juce::Rectangle<int>::leftTopRightBottom (phaseBar.getX() - 12, phaseBar.getY() - 8, phaseBar.getRight() + 12, phaseBar.getBottom() + 11);
}

juce::Rectangle<int> TorviAudioProcessorEditor::knobArea() const
{
    // Taken from the smoothed correlation, so this is where the knob is about to be drawn, not
    // where the last paint left it.
    const auto x = knobX (shownCorrelation);
    return juce::Rectangle<int>::leftTopRightBottom (static_cast<int> (std::floor (x)) - 12, phaseBand().getY(), static_cast<int> (std::ceil (x)) + 12, phaseBand().getBottom());
}

void TorviAudioProcessorEditor::repaintArea (juce::Rectangle<int> area)
{
    // The shadows are images. Painted at one physical pixel per unit they are copied pixel
    // for pixel; scaled, the renderer samples them from where each painted span starts, and
    // a repaint that cut through one would draw it a shade off. There, whatever touches a
    // shadow takes in its whole width.
    if (paintedUnscaled)
    {
        // The flag is what the last paint found, so after a change of scale it is right again from
        // the next paint on.
        repaint (area);
        return;
    }

    // One unit more than the shadow image that CachedShadow makes for this panel: the same offset
    // of 2 down, but grown by 12 instead of its radius plus 1, which is 11.
    const auto lowerShadowArea = (lowerPanel + juce::Point<int> (0, 2)).expanded (12);
    // The area keeps its rows and is widened to the shadow. In a window of 700 by 420 a knob move
    // dirties y 362 to 385; the shadow ends at 368, so the repaint becomes x 22 to 678 over those
    // same rows.
    if (area.intersects (lowerShadowArea))
        repaint (area.getUnion (lowerShadowArea.withY (area.getY()).withBottom (juce::jmin (area.getBottom(), lowerShadowArea.getBottom()))));
    else
        repaint (area);

    // The knob's shadow is an image too, so an area that touches it brings in the whole knob.
    if (area.intersects (knobArea()))
        repaint (knobArea());
}

juce::Rectangle<float> TorviAudioProcessorEditor::pillArea() const
{
    // The anchor is the middle of the pill's right edge, so a longer text grows to the left, with
    // 6 units of padding at either end. The result depends on pillText and pillAnchor as they
    // stand at the call.
    const auto w = juce::GlyphArrangement::getStringWidth (fonts.pill, pillText) + 12.0f;
    return { pillAnchor.x - w, pillAnchor.y - 7.5f, w, 15.0f };
}

float TorviAudioProcessorEditor::knobX (float shownCorrelationValue) const
{
    const auto r = phaseBar.toFloat();
    // Clamped, so a value outside -1 to 1 rests at the end of the bar. With the bar from 44 to
    // 656, a correlation of 0 gives 350 and 0.5 gives 503.
    return r.getCentreX() + juce::jlimit (-1.0f, 1.0f, shownCorrelationValue) * r.getWidth() / 2.0f;
}

void TorviAudioProcessorEditor::updateReadoutLayout()
{
    // Laying out text is costly next to a tick, so it is redone only when the shares or the theme
    // differ from those last built. The width is not compared here; resized forces a rebuild
    // instead.
    if (readoutLayoutShares.a == shownShares.a && readoutLayoutShares.b == shownShares.b && readoutLayoutDark == lookAndFeel.dark)
        return;

    const auto& p = lookAndFeel.palette;
    // Both versions are built together, so lighting the readout only picks the other layout. The
    // lit one has the accent colour throughout.
    const auto build = [this, &p] (juce::TextLayout& layout, bool highlighted)
    {
        const auto dim = highlighted ? p.accent : p.textDim;
        const auto strong = highlighted ? p.accent : p.text;

        juce::AttributedString text;
        text.setJustification (juce::Justification::centred);
        text.append ("A  ", fonts.readoutSmall, dim);
        text.append (juce::String (shownShares.a), fonts.readoutBig, strong);
        text.append ("        ", fonts.readoutSmall, dim);
        text.append ("B  ", fonts.readoutSmall, dim);
        text.append (juce::String (shownShares.b), fonts.readoutBig, strong);
        layout.createLayout (text, readoutArea().getWidth());
    };

    build (readoutLayout, false);
    build (litReadoutLayout, true);
    readoutLayoutShares = shownShares;
    readoutLayoutDark = lookAndFeel.dark;
}

void TorviAudioProcessorEditor::advanceDisplay()
{
    // Rounded out to whole units and grown by 2 for antialiased edges, then passed through
    // repaintArea so that the shadows are taken in where needed.
    const auto dirty = [this] (juce::Rectangle<float> area)
    { repaintArea (area.getSmallestIntegerContainer().expanded (2)); };

    // Levels jump up and fall by a fixed factor per tick; the phase bar closes 30 % of the
    // distance per tick.
    const auto published = processor.displayValues();
    // Filtered before the smoothing, which works from its own last value: an infinite level or a
    // NaN correlation, once taken in, would stay there on every later tick.
    const auto levelA = finiteOrZero (published.levelA);
    const auto levelB = finiteOrZero (published.levelB);
    const auto correlation = finiteOrZero (published.correlation);

    const auto stepBar = [&] (float& shown, float level, bool b)
    {
        // The drawn width is compared, not the level, so a bar resting at its shortest in silence
        // asks for no repaint.
        const auto before = levelFill (shown);
        // A factor of 0.88 is a fall of about 1.1 dB per tick, or some 1.8 units of the bar, so
        // from full to empty takes about 54 ticks, a little under two seconds.
        shown = shown < level ? level : shown * 0.88f;
        const auto after = levelFill (shown);
        // Crossing the warning level recolours the whole filled part, so the whole bar is dirtied.
        if (before.warn != after.warn)
            dirty (levelBarArea (b));
        else if (before.width != after.width)
        {
            // Only the stretch between the two ends changes, with the rounded end's corner.
            const auto bar = levelBarArea (b);
            // The 1.5 is the corner radius. A fill that shrinks from 60 to 58.2 units dirties the
            // stretch from 56.7 to 61.5.
            dirty (bar.withX (bar.getX() + juce::jmin (before.width, after.width) - 1.5f)
                       .withWidth (std::abs (after.width - before.width) + 3.0f));
        }
    };
    stepBar (shownLevelA, levelA, false);
    stepBar (shownLevelB, levelB, true);

    // The old value is kept because the repaint further down has to cover both the place the knob
    // leaves and the one it reaches.
    const auto oldCorrelation = shownCorrelation;
    // A jump from 0 to 1 shows as 0.3, 0.51, 0.657 and so on.
    shownCorrelation += (correlation - shownCorrelation) * 0.3f;

    const auto sidechain = published.sidechainActive;
    if (sidechain != shownSidechain)
    {
        shownSidechain = sidechain;
        dirty (hintArea());
    }

    // Read from the parameter's own value rather than from the slider, so the readout follows it
    // whoever moves it.
    const auto shares = blendShares (tiltValue.load());

    // The control in use: its value in a pill, and the blend readout lit for the blend
    // controls or the phase bar grown for the alignment controls.
    juce::String text;
    juce::Point<float> anchor;
    auto lit = false;
    auto emphasis = false;
    if (auto* active = activeControl())
    {
        const juce::Point<float> blendAnchor (static_cast<float> (blendArea.getRight() - 28), static_cast<float> (blendArea.getY() + 24));
        // On the line of the phase labels: the anchor is 13 below the bar, the middle of the label
        // row that starts 6 below it and is 14 high.
        const juce::Point<float> phaseAnchor (static_cast<float> (phaseBar.getRight() - 90), static_cast<float> (phaseBar.getBottom() + 13));

        if (active == &blendSlider)
        {
            text = "BLEND  A " + juce::String (shares.a) + "  B " + juce::String (shares.b);
            lit = true;
            anchor = blendAnchor;
        }
        else if (active == &lawSwitch)
        {
            text = juce::String ("Blend law").toUpperCase() + "  " + processor.parameterState().getParameter ("law")->getCurrentValueAsText();
            lit = true;
            anchor = blendAnchor;
        }
        else if (active == &delaySlider)
        {
            // Asks the knob for the text, so the pill and the box under the knob show a value in
            // the same form.
            text = juce::String ("B offset").toUpperCase() + "  " + delaySlider.getTextFromValue (delaySlider.getValue());
            emphasis = true;
            anchor = phaseAnchor;
        }
        else
        {
            // Only the two toggles are left here. A control added to activeControl's list needs a
            // branch of its own above, or it would be shown as the band-phase switch.
            const auto& toggle = active == &flipButton ? flipButton : bandPhaseButton;
            text = toggle.getButtonText().toUpperCase() + "  " + (toggle.getToggleState() ? "on" : "off");
            emphasis = true;
            anchor = phaseAnchor;
        }
    }

    // Comparing A's share is enough, since B's is 100 less it.
    if (shares.a != shownShares.a || lit != readoutLit)
    {
        shownShares = shares;
        readoutLit = lit;
        dirty (readoutArea());
    }

    if (text != pillText || anchor != pillAnchor)
    {
        // The old pill has to be dirtied before its text and anchor change, since pillArea works
        // from them; asked later, it would give the new place and the old pill would stay on
        // screen.
        if (pillText.isNotEmpty())
            dirty (pillArea());
        pillText = text;
        pillAnchor = anchor;
        if (pillText.isNotEmpty())
            dirty (pillArea());
    }

    const auto band = phaseBand();
    if (emphasis != phaseEmphasis)
    {
        // The whole band is redrawn because the bar changes height. That covers any move of the
        // knob in the same tick, so the narrower repaint is needed only otherwise.
        phaseEmphasis = emphasis;
        repaintArea (band);
    }
    else
    {
        const auto x0 = knobX (oldCorrelation), x1 = knobX (shownCorrelation);
        // The sign is compared as well, since the bar's colour turns at zero even when the move is
        // too small to shift the knob.
        if (x0 != x1 || (oldCorrelation < 0.0f) != (shownCorrelation < 0.0f))
        {
            // The fill between the centre and the knob changes only between the knob's two
            // places; the knob and its shadow reach 10 units to either side.
            const auto left = static_cast<int> (std::floor (juce::jmin (x0, x1))) - 12;
            // In a window 700 wide, a step of the correlation from 0 to 0.3 moves the knob from
            // 350 to 441.8 and dirties x 338 to 454.
            const auto right = static_cast<int> (std::ceil (juce::jmax (x0, x1))) + 12;
            repaintArea (juce::Rectangle<int>::leftTopRightBottom (left, band.getY(), right, band.getBottom()));
        }
    }

    // Comes after shownShares is settled. The repaints asked for above are carried out later, so
    // they find the new layout.
    updateReadoutLayout();
}

TorviAudioProcessorEditor::LevelFill TorviAudioProcessorEditor::levelFill (float shownLevel) noexcept
{
    // The test for a positive level keeps zero away from the logarithm and puts silence at the
    // floor of -60 dB.
    const auto d = shownLevel > 0.0f ? juce::jmax (-60.0f, 20.0f * std::log10 (shownLevel)) : -60.0f;
    // The 60 dB spread over 96 units: a level of 0.1 is -20 dB and fills 64. The least width is 3,
    // the bar's height, so the rounded ends keep their shape. The warning begins above -1 dB, a
    // level of about 0.89.
    return { juce::jmax (3.0f, 96.0f * juce::jlimit (0.0f, 1.0f, (d + 60.0f) / 60.0f)), d > -1.0f };
}

void TorviAudioProcessorEditor::drawLevelBar (juce::Graphics& g, float x, float y, float shownLevel) const
{
    const auto& p = lookAndFeel.palette;
    // The same function stepBar uses to decide what to repaint, so the drawn width and the dirtied
    // stretch agree.
    const auto fill = levelFill (shownLevel);

    g.setColour (p.track);
    g.fillRoundedRectangle (x, y, 96.0f, 3.0f, 1.5f);

    g.setColour (fill.warn ? p.warn : p.accent);
    g.fillRoundedRectangle (x, y, fill.width, 3.0f, 1.5f);
}

void TorviAudioProcessorEditor::drawPill (juce::Graphics& g) const
{
    const auto& p = lookAndFeel.palette;
    const auto pill = pillArea();

    g.setColour (withAlphaByte (p.panel, 0xEB));
    g.fillRoundedRectangle (pill, 7.5f);
    g.setColour (p.accent);
    // Has to be the font pillArea measures with, or the text would not fit its box.
    g.setFont (fonts.pill);
    g.drawText (pillText, pill, juce::Justification::centred, false);
}

juce::Component* TorviAudioProcessorEditor::activeControl()
{
    juce::Component* const controls[] = { &blendSlider, &lawSwitch, &delaySlider, &flipButton, &bandPhaseButton };

    // While a press is under way only the control it began on counts, so dragging over
    // another control does not name it.
    if (auto* held = holdTracker.held.get())
    {
        // The press may have begun on a part of a control, such as the knob's text box, so the
        // control that contains it is returned.
        for (auto* c : controls)
            if (c == held || c->isParentOf (held))
                return c;
        // A press that began elsewhere, on the Align button for instance, names no control until
        // it is released.
        return nullptr;
    }

    // With true a pointer over a control's child counts as over the control.
    for (auto* c : controls)
        if (c->isMouseOverOrDragging (true))
            return c;
    return nullptr;
}

void TorviAudioProcessorEditor::CachedShadow::draw (juce::Graphics& g, const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset)
{
    const auto bounds = path.getBounds();
    // The path is known by its bounds alone, not its outline. One CachedShadow must therefore
    // serve one kind of shape, as here: the knob's ellipse, or the panel with its fixed corners. A
    // moved knob has new bounds and gets a new image.
    if (image.isNull() || bounds != shape || colour != shapeColour || radius != shapeRadius || offset != shapeOffset)
    {
        // The framework's own shadow, drawn once into an image of its own. Drawn from a
        // coloured image rather than through an alpha mask, a repaint of part of a scaled
        // window samples just that part: a mask is turned into a clip over its whole area.
        area = (bounds.getSmallestIntegerContainer() + offset).expanded (radius + 1);
        // Cleared to transparent, as the shadow covers only part of the image and is blended over
        // whatever is already painted.
        image = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
        juce::Graphics m (image);
        // Moves the area's corner to the image's origin, so the path can keep its window
        // coordinates. For a panel at (34, 246) the area starts at (23, 237), and the panel's
        // corner falls at (11, 9) in the image.
        m.setOrigin (-area.getPosition());
        juce::DropShadow (colour, radius, offset).drawForPath (m, path);
        shape = bounds;
        shapeColour = colour;
        shapeRadius = radius;
        shapeOffset = offset;
    }

    g.drawImageAt (image, area.getX(), area.getY());
}

void TorviAudioProcessorEditor::drawPhaseBar (juce::Graphics& g)
{
    const auto& p = lookAndFeel.palette;
    auto r = phaseBar.toFloat();
    // Grown by 3 above and below, from 4 to 10 units high, so the middle stays where it was and
    // the knob does not jump.
    if (phaseEmphasis)
        r = r.withY (r.getY() - 3.0f).withHeight (juce::jmax (0.0f, r.getHeight() + 6.0f));

    g.setColour (p.track);
    g.fillRoundedRectangle (r, r.getHeight() / 2.0f);

    const auto v = juce::jlimit (-1.0f, 1.0f, shownCorrelation);
    const auto bar = shownCorrelation < 0.0f ? p.warn : p.accent;
    const auto x0 = r.getX() + r.getWidth() / 2.0f;
    // The same position as knobX gives. The two must agree, since the repaint areas are worked out
    // from knobX.
    const auto x1 = x0 + v * r.getWidth() / 2.0f;

    g.setColour (withAlphaByte (bar, 0x80));
    // A negative correlation puts x1 left of the centre, so the ends are sorted before the fill.
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (juce::jmin (x0, x1), r.getY(), juce::jmax (x0, x1), r.getBottom()));

    g.setColour (withAlphaByte (p.textDim, 0x99));
    g.fillRect (x0 - 0.5f, r.getY() - 3.0f, 1.0f, r.getHeight() + 6.0f);

    const juce::Point<float> centre (x1, r.getCentreY());
    juce::Path knob;
    knob.addEllipse (centredSquare (centre, 10.0f));
    // Drawn before the knob, so that the shadow lies beneath it.
    knobShadow.draw (g, knob, shadowBlack (p.shadow * 0.15f), 4, { 0, 1 });
    g.setColour (p.knob);
    g.fillPath (knob);
    g.setColour (bar);
    g.fillEllipse (centredSquare (centre, 4.0f));
}

void TorviAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& p = lookAndFeel.palette;
    const auto h = static_cast<float> (getHeight());

    // A tick usually repaints a few small areas: whatever lies wholly outside them is
    // skipped, with a margin for glyphs and antialiasing beyond their boxes.
    const auto shows = [&g] (juce::Rectangle<float> area)
    { return g.clipRegionIntersects (area.getSmallestIntegerContainer().expanded (4)); };

    // 1. Background.
    const juce::ColourGradient gradient (p.background, 0.0f, 0.0f, p.backgroundLow, 0.0f, h, false);
    // Kept for repaintArea, which has to know whether the shadows were copied pixel for pixel.
    paintedUnscaled = g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f;
    if (paintedUnscaled)
    {
        // The backdrop is drawn again only for a new size or new theme colours, so an ordinary
        // tick copies pixels instead of computing the gradient.
        if (backdrop.getBounds() != getLocalBounds() || backdropTop != p.background || backdropBottom != p.backgroundLow)
        {
            // At least one pixel each way, as an image cannot be empty. It needs no clearing
            // because the gradient fills all of it.
            backdrop = juce::Image (juce::Image::RGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), false);
            juce::Graphics b (backdrop);
            b.setGradientFill (gradient);
            b.fillAll();
            backdropTop = p.background;
            backdropBottom = p.backgroundLow;
        }
        g.drawImageAt (backdrop, 0, 0);
    }
    else
    {
        // Under scaling the gradient is drawn directly, at the screen's own resolution, rather
        // than stretched from an image of one pixel per unit.
        g.setGradientFill (gradient);
        g.fillAll();
    }

    // 2. The display smoothing is stepped by the timer, never here.

    // 3. Emblem: a berry with a leaf and a stem, on a 1/55 grid.
    if (shows ({ 30.0f, 20.0f, 16.0f, 24.0f }))
    {
        g.setColour (p.accent);
        g.fillEllipse (30.0f, 23.9273f, 15.7091f, 20.0727f);
        g.setColour (juce::Colour (lookAndFeel.dark ? 0xFF8FBD73 : 0xFF6E9F57));
        g.fillPath (emblemLeaf);
        g.setColour (juce::Colour (lookAndFeel.dark ? 0xFF6A9A52 : 0xFF4F7A3C));
        // The stem starts at the point where the leaf's outline begins and closes.
        g.drawLine (37.8545f, 24.1455f, 37.4182f, 21.7455f, 1.0f);
    }

    // 4. Title.
    const juce::Rectangle<float> titleArea (58.0f, 18.0f, 200.0f, 28.0f);
    if (shows (titleArea))
    {
        g.setColour (p.text);
        g.setFont (fonts.title);
        g.drawText ("corvane", titleArea, juce::Justification::centredLeft, true);
    }

    // 5. Hint: where A and B come from.
    if (shows (hintArea()))
    {
        g.setColour (p.textDim);
        g.setFont (fonts.hint);
        g.drawText (shownSidechain ? "A  this track      B  sidechain" : "A  left      B  right", hintArea(), juce::Justification::centredRight, true);
    }

    // 6. Main panel.
    if (shows (mainPanelShape.getBounds()))
    {
        g.setColour (withAlphaByte (p.panel, 0x8C));
        g.fillPath (mainPanelShape);
        g.setColour (withAlphaByte (p.textDim, lookAndFeel.dark ? 0x38 : 0x33));
        g.strokePath (mainPanelOutline, juce::PathStrokeType (1.0f));
    }

    // 7. Blend readout.
    if (shows (readoutArea()))
        readoutLayout.draw (g, readoutArea());

    // 8. A and B level bars under the ends of the blend slider.
    const auto y = static_cast<float> (blendTrack.getBottom() + 8);
    const auto trackX = static_cast<float> (blendTrack.getX());
    const auto trackRight = static_cast<float> (blendTrack.getRight());
    const juce::Rectangle<float> letterA (trackX + 4.0f, y, 14.0f, 16.0f), letterB (trackRight - 18.0f, y, 14.0f, 16.0f);
    g.setColour (p.textDim);
    g.setFont (fonts.barLetter);
    if (shows (letterA))
        g.drawText ("A", letterA, juce::Justification::centredLeft, false);
    if (shows (levelBarArea (false)))
        drawLevelBar (g, levelBarArea (false).getX(), levelBarArea (false).getY(), shownLevelA);
    // Set again because drawLevelBar leaves its own colour behind.
    g.setColour (p.textDim);
    g.setFont (fonts.barLetter);
    if (shows (letterB))
        g.drawText ("B", letterB, juce::Justification::centredRight, false);
    if (shows (levelBarArea (true)))
        drawLevelBar (g, levelBarArea (true).getX(), levelBarArea (true).getY(), shownLevelB);

    // 9. Lower panel, its shadow reaching 10 units out and 2 down.
    if (shows (lowerPanel.toFloat().expanded (12.0f)))
    {
        // Goes under the panel, whose fill is translucent and lets some of it show through.
        lowerShadow.draw (g, lowerPanelShape, shadowBlack (p.shadow * 0.05f), 10, { 0, 2 });
        g.setColour (withAlphaByte (p.panel, 0x99));
        g.fillPath (lowerPanelShape);
        g.setColour (withAlphaByte (p.textDim, 0x4C));
        g.strokePath (lowerPanelShape, juce::PathStrokeType (1.0f));
    }

    // 10. The control in use, as the last tick found it.
    if (readoutLit && shows (readoutArea()))
    {
        // The plain readout has already been drawn at this place. It is covered first, so that its
        // glyph edges do not show around the lit text.
        g.setColour (p.panel);
        g.fillRect (blendArea.getX() + 20, blendArea.getY() + 14, blendArea.getWidth() - 40, 56);
        litReadoutLayout.draw (g, readoutArea());
    }
    // After the readout's fill, which spans the place of the blend pill and would cover it.
    if (pillText.isNotEmpty() && shows (pillArea()))
        drawPill (g);

    // 11. Caption over the delay knob.
    const juce::Rectangle<int> caption (delayArea.getX(), lowerPanel.getY() + 12, delayArea.getWidth(), 14);
    if (shows (caption.toFloat()))
    {
        g.setColour (p.textDim);
        g.setFont (fonts.caption);
        g.drawText (juce::String ("B offset").toUpperCase(), caption, juce::Justification::centred, false);
    }

    // 12. Phase bar.
    if (shows (phaseBand().toFloat()))
        drawPhaseBar (g);

    // 13. Phase labels, on top of a pill anchored at the phase bar.
    const juce::Rectangle<int> labels (phaseBar.getX(), phaseBar.getBottom() + 6, phaseBar.getWidth(), 14);
    if (shows (labels.toFloat()))
    {
        g.setColour (p.textDim);
        g.setFont (fonts.phaseLabel);
        g.drawText ("OUT OF PHASE", labels, juce::Justification::centredLeft, false);
        g.drawText ("PHASE MATCH", labels, juce::Justification::centred, false);
        g.drawText ("IN PHASE", labels, juce::Justification::centredRight, false);
    }
}
