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
    const auto a = juce::jmin (strength, 0.6f);
    return juce::Colours::black.withAlpha (static_cast<juce::uint8> (a <= 0.0f ? 0 : juce::roundToInt (255.0f * a)));
}

juce::Font kerned (float height, bool light, float kerning) { return familyFont (height, light).withExtraKerningFactor (kerning); }

juce::Rectangle<float> centredSquare (juce::Point<float> centre, float size) { return juce::Rectangle<float> (size, size).withCentre (centre); }
} // namespace

TorviAudioProcessorEditor::TorviAudioProcessorEditor (TorviAudioProcessor& p)
    : processor (p)
    , lawSwitch (p.parameters, "law", { "Linear", "Equal power" })
    , blendAttachment (p.parameters, "tilt", blendSlider)
    , delayAttachment (p.parameters, "delayB", delaySlider)
    , flipAttachment (p.parameters, "flipB", flipButton)
    , alignOnAttachment (p.parameters, "alignOn", alignOnButton)
{
    setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (blendSlider);
    blendSlider.setDoubleClickReturnValue (true, 0.0);

    delaySlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 18);
    delaySlider.setDoubleClickReturnValue (true, 0.0);
    addAndMakeVisible (delaySlider);
    delaySlider.textFromValueFunction = [] (double value)
    { return delayText (value); };
    delaySlider.updateText();
    family::guardTypedValues (delaySlider);

    blendSlider.setTooltip ("The blend of the two mics. All the way left is only A, all the way right only B, the middle is both. Double-click to centre it.");
    delaySlider.setTooltip ("Delays mic B so that it lines up in time with A (Align sets it for you). Double-click for none.");
    flipButton.setTooltip ("Turns B upside down (flips its polarity). Align sets it when the two mics fight each other and thin out the sound.");
    lawSwitch.setTooltip ("How the blend adds up as you move it. Linear keeps A + B at a steady total, best for two mics that are in time. Equal power keeps the loudness steady, best for two mics that are apart.");

    addAndMakeVisible (flipButton);
    addAndMakeVisible (lawSwitch);

    themeButton.onClick = [this]
    { toggleTheme(); };
    addAndMakeVisible (themeButton);
    addAndMakeVisible (helpButton);

    lookAndFeel.setDark (processor.theme.isDark());

    alignButton.setTooltip ("Play the source, then press to match timing and polarity of A and B");
    alignButton.onClick = [this]
    { processor.requestAlign(); };
    addAndMakeVisible (alignButton);
    alignOnButton.setTooltip ("Switch the alignment (the B offset and the polarity flip) off and on, to hear what it does. What was measured is kept.");
    addAndMakeVisible (alignOnButton);

    statusLabel.setTooltip ("What the alignment is doing, or what it found");
    statusLabel.setFont (familyFont (12.0f, true));
    addAndMakeVisible (statusLabel);

    sendLookAndFeelChange();
    family::noKeysOnButtons (*this);

    setSize (700, 420);

    addMouseListener (&holdTracker, true);
    startTimer (33);
}

TorviAudioProcessorEditor::~TorviAudioProcessorEditor()
{
    // The tracker is a member and goes before the component base: it must not stay
    // registered while the children are torn down.
    removeMouseListener (&holdTracker);
    setLookAndFeel (nullptr);
}

juce::String TorviAudioProcessorEditor::delayText (double value)
{
    const juce::String sign = value > 0.004 ? "+" : "";
    return sign + juce::String (value, 2) + " ms";
}

void TorviAudioProcessorEditor::toggleTheme()
{
    const auto newDark = !processor.theme.isDark();
    processor.parameters.state.setProperty ("darkMode", newDark, nullptr);
    processor.theme.setFallbackDark (newDark);
    family::writeDarkModeSetting (newDark);
}

//==============================================================================
void TorviAudioProcessorEditor::resized()
{
    const auto w = getWidth();

    themeButton.setBounds (w - 52, 20, 28, 28);
    helpButton.setBounds (w - 86, 20, 28, 28);
    blendArea = { 24, 58, w - 48, 142 };
    blendTrack = { 56, 140, w - 112, 32 };
    blendSlider.setBounds (blendTrack);

    auto row = juce::Rectangle<int> (blendArea.getX() + 10, blendArea.getBottom() + 6, blendArea.getWidth() - 20, 30);
    alignButton.setBounds (row.removeFromLeft (84));
    row.removeFromLeft (10);
    alignOnButton.setBounds (row.removeFromLeft (126));
    row.removeFromLeft (10);
    statusLabel.setBounds (row);

    lowerPanel = { blendArea.getX() + 10, blendArea.getBottom() + 46, blendArea.getWidth() - 20, 108 };
    delayArea = { lowerPanel.getX(), lowerPanel.getY(), 148, 108 };
    delaySlider.setBounds (blendArea.getX() + 24, blendArea.getBottom() + 78, 120, 74);

    const auto controlsWidth = juce::jmax (0, lowerPanel.getWidth() - 180);
    flipButton.setBounds (lowerPanel.getX() + 164, lowerPanel.getY() + 16, controlsWidth, juce::jmin (30, juce::jmax (0, lowerPanel.getHeight() - 16)));
    lawSwitch.setBounds (lowerPanel.getX() + 164, lowerPanel.getY() + 58, controlsWidth, juce::jmin (30, juce::jmax (0, lowerPanel.getHeight() - 58)));

    phaseBar = { blendArea.getX() + 20, lowerPanel.getBottom() + 16, blendArea.getWidth() - 40, 4 };
}

//==============================================================================
void TorviAudioProcessorEditor::timerCallback()
{
    juce::String s;
    const auto state = processor.alignState.load();

    if (state == TorviAudioProcessor::alignAnalysing)
    {
        s = "Analysing...";
    }
    else if (state == TorviAudioProcessor::alignListening)
    {
        const auto length = processor.captureLength.load();
        auto percent = 0;
        if (length > 0)
        {
            const auto f = static_cast<float> (processor.captureCount.load()) / static_cast<float> (length);
            percent = juce::roundToInt (100.0f * juce::jlimit (0.0f, 1.0f, f));
        }
        s = "Listening... " + juce::String (percent) + "%";
    }
    else
    {
        s = processor.alignStatus;
        if (s.isEmpty())
            s = "Play the source, then press Align";
        if (!alignOnButton.getToggleState())
            s = "Alignment is off";
    }

    const auto alpha = alignOnButton.getToggleState() ? 1.0f : 0.4f;
    for (auto* c : { static_cast<juce::Component*> (&delaySlider), static_cast<juce::Component*> (&flipButton) })
        if (c->getAlpha() != alpha)
            c->setAlpha (alpha);

    const auto dark = processor.theme.isDark();
    if (dark != lookAndFeel.dark)
    {
        lookAndFeel.setDark (dark);
        sendLookAndFeelChange();
    }

    alignButton.setEnabled (state == TorviAudioProcessor::alignIdle);

    if (statusLabel.getText() != s)
        statusLabel.setText (s, juce::dontSendNotification);

    repaint();
}

//==============================================================================
TorviAudioProcessorEditor::Shares TorviAudioProcessorEditor::blendShares (float tilt) noexcept
{
    // roundToInt rounds halves to even: a tilt of 33 shows 34 / 66.
    const auto b = juce::roundToInt ((100.0 + static_cast<double> (tilt)) * 0.5);
    return { 100 - b, b };
}

void TorviAudioProcessorEditor::drawReadout (juce::Graphics& g, Shares r, bool highlighted) const
{
    const auto& p = lookAndFeel.palette;
    const auto small = familyFont (14.0f, true);
    const auto big = familyFont (42.0f, true);
    const auto dim = highlighted ? p.accent : p.textDim;
    const auto strong = highlighted ? p.accent : p.text;

    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    text.append ("A  ", small, dim);
    text.append (juce::String (r.a), big, strong);
    text.append ("        ", small, dim);
    text.append ("B  ", small, dim);
    text.append (juce::String (r.b), big, strong);
    text.draw (g, juce::Rectangle<int> (blendArea.getX(), blendArea.getY() + 14, blendArea.getWidth(), 56).toFloat());
}

void TorviAudioProcessorEditor::drawLevelBar (juce::Graphics& g, float x, float y, float shownLevel) const
{
    const auto& p = lookAndFeel.palette;
    const auto d = shownLevel > 0.0f ? juce::jmax (-60.0f, 20.0f * std::log10 (shownLevel)) : -60.0f;

    g.setColour (p.track);
    g.fillRoundedRectangle (x, y, 96.0f, 3.0f, 1.5f);

    g.setColour (d > -1.0f ? p.warn : p.accent);
    g.fillRoundedRectangle (x, y, juce::jmax (3.0f, 96.0f * juce::jlimit (0.0f, 1.0f, (d + 60.0f) / 60.0f)), 3.0f, 1.5f);
}

void TorviAudioProcessorEditor::drawPill (juce::Graphics& g, const juce::String& text, juce::Point<float> anchor) const
{
    const auto& p = lookAndFeel.palette;
    const auto font = kerned (10.5f, false, 0.05f);
    const auto w = juce::GlyphArrangement::getStringWidth (font, text) + 12.0f;
    const juce::Rectangle<float> pill (anchor.x - w, anchor.y - 7.5f, w, 15.0f);

    g.setColour (withAlphaByte (p.panel, 0xEB));
    g.fillRoundedRectangle (pill, 7.5f);
    g.setColour (p.accent);
    g.setFont (font);
    g.drawText (text, pill, juce::Justification::centred, false);
}

juce::Component* TorviAudioProcessorEditor::activeControl()
{
    juce::Component* const controls[] = { &blendSlider, &lawSwitch, &delaySlider, &flipButton };

    // While a press is under way only the control it began on counts, so dragging over
    // another control does not name it.
    if (auto* held = holdTracker.held.get())
    {
        for (auto* c : controls)
            if (c == held || c->isParentOf (held))
                return c;
        return nullptr;
    }

    for (auto* c : controls)
        if (c->isMouseOverOrDragging (true))
            return c;
    return nullptr;
}

void TorviAudioProcessorEditor::CachedShadow::draw (juce::Graphics& g, const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset)
{
    const auto bounds = path.getBounds();
    if (mask.isNull() || bounds != shape || radius != shapeRadius || offset != shapeOffset)
    {
        // The framework's own shadow drawn in white into a mask, so only the colour
        // varies between frames and themes.
        area = (bounds.getSmallestIntegerContainer() + offset).expanded (radius + 1);
        mask = juce::Image (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
        juce::Graphics m (mask);
        m.setOrigin (-area.getPosition());
        juce::DropShadow (juce::Colours::white, radius, offset).drawForPath (m, path);
        shape = bounds;
        shapeRadius = radius;
        shapeOffset = offset;
    }

    g.setColour (colour);
    g.drawImageAt (mask, area.getX(), area.getY(), true);
}

void TorviAudioProcessorEditor::drawPhaseBar (juce::Graphics& g) const
{
    const auto& p = lookAndFeel.palette;
    auto r = phaseBar.toFloat();
    if (phaseEmphasis)
        r = r.withY (r.getY() - 3.0f).withHeight (juce::jmax (0.0f, r.getHeight() + 6.0f));

    g.setColour (p.track);
    g.fillRoundedRectangle (r, r.getHeight() / 2.0f);

    const auto v = juce::jlimit (-1.0f, 1.0f, shownCorrelation);
    const auto bar = shownCorrelation < 0.0f ? p.warn : p.accent;
    const auto x0 = r.getX() + r.getWidth() / 2.0f;
    const auto x1 = x0 + v * r.getWidth() / 2.0f;

    g.setColour (withAlphaByte (bar, 0x80));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (juce::jmin (x0, x1), r.getY(), juce::jmax (x0, x1), r.getBottom()));

    g.setColour (withAlphaByte (p.textDim, 0x99));
    g.fillRect (x0 - 0.5f, r.getY() - 3.0f, 1.0f, r.getHeight() + 6.0f);

    const juce::Point<float> centre (x1, r.getCentreY());
    juce::Path knob;
    knob.addEllipse (centredSquare (centre, 10.0f));
    juce::DropShadow (shadowBlack (p.shadow * 0.15f), 4, { 0, 1 }).drawForPath (g, knob);
    g.setColour (p.knob);
    g.fillPath (knob);
    g.setColour (bar);
    g.fillEllipse (centredSquare (centre, 4.0f));
}

void TorviAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto& p = lookAndFeel.palette;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    // 1. Background.
    const juce::ColourGradient gradient (p.background, 0.0f, 0.0f, p.backgroundLow, 0.0f, h, false);
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        if (backdrop.getBounds() != getLocalBounds() || backdropTop != p.background || backdropBottom != p.backgroundLow)
        {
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
        g.setGradientFill (gradient);
        g.fillAll();
    }

    // 2. Display smoothing: levels jump up and fall by a fixed factor per frame; the phase
    // bar closes 30 % of the distance per frame.
    const auto levelA = finiteOrZero (processor.levelA.load());
    const auto levelB = finiteOrZero (processor.levelB.load());
    const auto correlation = finiteOrZero (processor.correlation.load());
    shownLevelA = shownLevelA < levelA ? levelA : shownLevelA * 0.88f;
    shownLevelB = shownLevelB < levelB ? levelB : shownLevelB * 0.88f;
    shownCorrelation += (correlation - shownCorrelation) * 0.3f;

    // 3. Emblem: a berry with a leaf and a stem, on a 1/55 grid.
    g.setColour (p.accent);
    g.fillEllipse (30.0f, 23.9273f, 15.7091f, 20.0727f);
    juce::Path leaf;
    leaf.startNewSubPath (37.8545f, 24.1455f);
    leaf.cubicTo (37.8545f, 21.3091f, 40.4727f, 20.0f, 43.3091f, 20.4364f);
    leaf.cubicTo (42.8727f, 23.2727f, 40.4727f, 24.8f, 37.8545f, 24.1455f);
    leaf.closeSubPath();
    g.setColour (juce::Colour (lookAndFeel.dark ? 0xFF8FBD73 : 0xFF6E9F57));
    g.fillPath (leaf);
    g.setColour (juce::Colour (lookAndFeel.dark ? 0xFF6A9A52 : 0xFF4F7A3C));
    g.drawLine (37.8545f, 24.1455f, 37.4182f, 21.7455f, 1.0f);

    // 4. Title.
    g.setColour (p.text);
    g.setFont (kerned (21.0f, true, 0.1f));
    g.drawText ("corvane", juce::Rectangle<float> (58.0f, 18.0f, 200.0f, 28.0f), juce::Justification::centredLeft, true);

    // 5. Hint: where A and B come from.
    g.setColour (p.textDim);
    g.setFont (familyFont (11.0f, true));
    g.drawText (processor.sidechainActive.load() ? "A  this track      B  sidechain" : "A  left      B  right",
                juce::Rectangle<float> (w - 298.0f, 22.0f, 200.0f, 20.0f),
                juce::Justification::centredRight,
                true);

    // 6. Main panel.
    const juce::Rectangle<float> mainPanel (static_cast<float> (blendArea.getX()),
                                            static_cast<float> (blendArea.getY()),
                                            static_cast<float> (blendArea.getWidth()),
                                            static_cast<float> (phaseBar.getBottom() + 34 - blendArea.getY()));
    g.setColour (withAlphaByte (p.panel, 0x8C));
    g.fillRoundedRectangle (mainPanel, 10.0f);
    g.setColour (withAlphaByte (p.textDim, lookAndFeel.dark ? 0x38 : 0x33));
    g.drawRoundedRectangle (mainPanel.getX() + 0.5f, mainPanel.getY() + 0.5f, juce::jmax (0.0f, mainPanel.getWidth() - 1.0f), juce::jmax (0.0f, mainPanel.getHeight() - 1.0f), 10.0f, 1.0f);

    // 7. Blend readout.
    const auto readout = blendShares (processor.parameters.getRawParameterValue ("tilt")->load());
    drawReadout (g, readout, false);

    // 8. A and B level bars under the ends of the blend slider.
    const auto y = static_cast<float> (blendTrack.getBottom() + 8);
    const auto trackX = static_cast<float> (blendTrack.getX());
    const auto trackRight = static_cast<float> (blendTrack.getRight());
    g.setColour (p.textDim);
    g.setFont (familyFont (13.0f, false));
    g.drawText ("A", juce::Rectangle<float> (trackX + 4.0f, y, 14.0f, 16.0f), juce::Justification::centredLeft, false);
    drawLevelBar (g, trackX + 22.0f, y + 6.5f, shownLevelA);
    g.setColour (p.textDim);
    g.setFont (familyFont (13.0f, false));
    g.drawText ("B", juce::Rectangle<float> (trackRight - 18.0f, y, 14.0f, 16.0f), juce::Justification::centredRight, false);
    drawLevelBar (g, trackRight - 118.0f, y + 6.5f, shownLevelB);

    // 9. Lower panel.
    juce::Path lower;
    lower.addRoundedRectangle (lowerPanel.toFloat(), 12.0f);
    lowerShadow.draw (g, lower, shadowBlack (p.shadow * 0.05f), 10, { 0, 2 });
    g.setColour (withAlphaByte (p.panel, 0x99));
    g.fillPath (lower);
    g.setColour (withAlphaByte (p.textDim, 0x4C));
    g.strokePath (lower, juce::PathStrokeType (1.0f));

    // 10. The control in use: its value in a pill, and the blend readout lit for the blend
    // controls or the phase bar grown for the alignment controls.
    phaseEmphasis = false;
    if (auto* active = activeControl())
    {
        const juce::Point<float> blendAnchor (static_cast<float> (blendArea.getRight() - 28), static_cast<float> (blendArea.getY() + 24));
        const juce::Point<float> phaseAnchor (static_cast<float> (phaseBar.getRight() - 90), static_cast<float> (phaseBar.getBottom() + 13));
        juce::String caption, value;
        auto highlight = false;
        auto anchor = phaseAnchor;

        if (active == &blendSlider)
        {
            caption = "Blend";
            value = "A " + juce::String (readout.a) + "  B " + juce::String (readout.b);
            highlight = true;
            anchor = blendAnchor;
        }
        else if (active == &lawSwitch)
        {
            caption = "Blend law";
            value = processor.parameters.getParameter ("law")->getCurrentValueAsText();
            highlight = true;
            anchor = blendAnchor;
        }
        else if (active == &delaySlider)
        {
            caption = "B offset";
            value = delaySlider.getTextFromValue (delaySlider.getValue());
            phaseEmphasis = true;
        }
        else
        {
            caption = "Flip B polarity";
            value = flipButton.getToggleState() ? "on" : "off";
            phaseEmphasis = true;
        }

        if (highlight)
        {
            g.setColour (p.panel);
            g.fillRect (blendArea.getX() + 20, blendArea.getY() + 14, blendArea.getWidth() - 40, 56);
            drawReadout (g, readout, true);
        }

        drawPill (g, caption.toUpperCase() + "  " + value, anchor);
    }

    // 11. Caption over the delay knob.
    g.setColour (p.textDim);
    g.setFont (kerned (10.5f, false, 0.12f));
    g.drawText (juce::String ("B offset").toUpperCase(), juce::Rectangle<int> (delayArea.getX(), lowerPanel.getY() + 12, delayArea.getWidth(), 14), juce::Justification::centred, false);

    // 12. Phase bar.
    drawPhaseBar (g);

    // 13. Phase labels, on top of a pill anchored at the phase bar.
    g.setColour (p.textDim);
    g.setFont (kerned (10.5f, false, 0.1f));
    const juce::Rectangle<int> labels (phaseBar.getX(), phaseBar.getBottom() + 6, phaseBar.getWidth(), 14);
    g.drawText ("OUT OF PHASE", labels, juce::Justification::centredLeft, false);
    g.drawText ("PHASE MATCH", labels, juce::Justification::centred, false);
    g.drawText ("IN PHASE", labels, juce::Justification::centredRight, false);
}
