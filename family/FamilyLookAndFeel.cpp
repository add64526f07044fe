/*
 * Paints the framework's buttons, toggles, label text and sliders from one palette. setDark fills
 * that palette and copies parts of it into the framework's colour ids for the pieces JUCE draws
 * itself, while the draw methods read the palette directly on every paint. Buttons and toggles
 * take their geometry from pillFor, and both sliders take their shadow from shadowColour.
 * familyPalette gives other components the same colours through whichever look-and-feel they
 * currently use.
 */
#include "family/FamilyLookAndFeel.h"

#include "family/FamilyFont.h"
#include "family/KitDrawing.h"

#include <cmath>

namespace
{
const juce::Identifier quietId{ "quiet" };
const juce::Identifier leafId{ "leaf" };

// A component without the property reads as false, so plain widgets need no setup.
bool flag (const juce::Component& c, const juce::Identifier& id) { return static_cast<bool> (c.getProperties().getWithDefault (id, false)); }

struct Pill
{
    juce::Rectangle<float> fill, outline;
    float corner, outlineCorner;
};

// Buttons and toggles keep a one-pixel margin so antialiased edges are not clipped.
Pill pillFor (const juce::Component& c)
{
    // A 100 by 30 component gets a 98 by 28 fill with corner 14, and a 97 by 27 outline with
    // corner 13.5. The outline sits half a pixel further in because a stroke is centred on its
    // path. The clamps keep very small components from producing negative sizes.
    const auto w = juce::jmax (0.0f, static_cast<float> (c.getWidth()) - 2.0f);
    const auto h = juce::jmax (0.0f, static_cast<float> (c.getHeight()) - 2.0f);
    return { { 1.0f, 1.0f, w, h },
             { 1.5f, 1.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f) },
             h / 2.0f,
             juce::jmax (0.0f, (h - 1.0f) / 2.0f) };
}

// Both tests are strict, so ranges such as 0 to 10 or -60 to 0 count as one-sided.
bool isBipolar (const juce::Slider& s) { return s.getMinimum() < 0.0 && s.getMaximum() > 0.0; }

// The cap bounds what a palette's shadow factor can do: the dark palette's 3.2 times 0.18 gives
// 0.576, just below it.
juce::Colour shadowColour (float strength) { return juce::Colours::black.withAlpha (juce::jmin (strength, 0.6f)); }
} // namespace

FamilyLookAndFeel::FamilyLookAndFeel() { setDark (false); }

FamilyLookAndFeel::~FamilyLookAndFeel() = default;

void FamilyLookAndFeel::setDark (bool shouldBeDark)
{
    dark = shouldBeDark;
    palette = dark ? FamilyPalette::dark() : FamilyPalette::light();

    // setColour stores a copy. Changing the palette without going through setDark would therefore
    // leave these ids on the old colours.
    setColour (juce::Slider::textBoxTextColourId, palette.textDim);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxHighlightColourId, family::withAlphaByte (palette.accent, 0x40));
    setColour (juce::Label::textColourId, palette.textDim);
    setColour (juce::TextEditor::textColourId, palette.text);
    setColour (juce::TextEditor::backgroundColourId, palette.track);
    setColour (juce::TextEditor::highlightColourId, family::withAlphaByte (palette.accent, 0x4C));
    setColour (juce::CaretComponent::caretColourId, palette.accent);

    // A label being edited (a slider's text box) takes these over its own colours. The
    // framework's would show white text on an opaque black box, and selected text in
    // white, which vanishes on the light theme's selection.
    setColour (juce::Label::backgroundWhenEditingColourId, palette.track);
    setColour (juce::Label::textWhenEditingColourId, palette.text);
    setColour (juce::TextEditor::highlightedTextColourId, palette.text);
}

void FamilyLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    const auto pill = pillFor (button);

    // Tested first, so a disabled button looks the same whether or not it is quiet, hovered or
    // pressed.
    if (!button.isEnabled())
    {
        g.setColour (palette.track);
        g.fillRoundedRectangle (pill.fill, pill.corner);
        return;
    }

    if (flag (button, quietId))
    {
        // At rest the alpha is 0, which leaves just the outline visible.
        g.setColour (palette.accent.withAlpha (down ? 0.25f : (highlighted ? 0.15f : 0.0f)));
        g.fillRoundedRectangle (pill.fill, pill.corner);
        g.setColour (family::withAlphaByte (palette.accent, 0xB2));
        g.drawRoundedRectangle (pill.outline, pill.outlineCorner, 1.2f);
        return;
    }

    auto fill = palette.accent;

    // A pressed button is usually highlighted too, so down has to be tested before highlighted.
    if (down)
        fill = fill.darker (0.2f);
    else if (highlighted)
        fill = fill.brighter (0.1f);

    g.setColour (fill);
    g.fillRoundedRectangle (pill.fill, pill.corner);
}

void FamilyLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Keeps the order used for the background, disabled before quiet, so that text and fill agree.
    if (!button.isEnabled())
        g.setColour (palette.textDim);
    else
        g.setColour (flag (button, quietId) ? palette.accent : palette.onAccent);

    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void FamilyLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto pill = pillFor (button);

    if (button.getToggleState())
    {
        g.setColour (family::withAlphaByte (palette.accent, highlighted ? 0x3D : 0x2B));
        g.fillRoundedRectangle (pill.fill, pill.corner);
        g.setColour (palette.accent);
        g.drawRoundedRectangle (pill.outline, pill.outlineCorner, 1.3f);
        // Both branches end by setting the colour that the text below is drawn with.
        g.setColour (palette.text);
    }
    else
    {
        g.setColour (highlighted ? palette.textDim : palette.track);
        g.drawRoundedRectangle (pill.fill, pill.corner, 1.3f);
        g.setColour (family::withAlphaByte (palette.text, 0xBF));
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText (button.getButtonText(), pill.fill, juce::Justification::centred, true);
}

juce::Font FamilyLookAndFeel::getLabelFont (juce::Label&) { return familyFont (12.0f, true); }

void FamilyLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto left = static_cast<float> (x + 14);
    const auto right = static_cast<float> (x + width - 14);
    const auto cy = static_cast<float> (y) + static_cast<float> (height) / 2.0f;
    const auto bipolar = isBipolar (slider);
    const auto zero = bipolar ? (left + right) / 2.0f : left;

    g.setColour (palette.track);
    g.fillRoundedRectangle ({ left - 6.0f, cy - 3.0f, right - left + 12.0f, 6.0f }, 3.0f);

    g.setColour (family::withAlphaByte (palette.accent, dark ? 0xB2 : 0x8C));
    // Taking the smaller position and the absolute distance keeps the width non-negative on either
    // side of zero. With zero at 100 and the thumb at 60, the bar starts at 60 and is 40 wide.
    g.fillRoundedRectangle ({ juce::jmin (sliderPos, zero), cy - 3.0f, std::abs (sliderPos - zero), 6.0f }, 3.0f);

    if (bipolar)
    {
        // Drawn after the bar so the fill does not hide it, and before the thumb, which covers it
        // near zero.
        g.setColour (family::withAlphaByte (palette.textDim, 0x80));
        g.fillRoundedRectangle ({ zero - 0.75f, cy - 9.0f, 1.5f, 18.0f }, 0.75f);
    }

    juce::Path thumb;
    thumb.addEllipse (sliderPos - 13.0f, cy - 13.0f, 26.0f, 26.0f);
    juce::DropShadow (shadowColour (palette.shadow * 0.18f), 8, { 0, 2 }).drawForPath (g, thumb);
    g.setColour (palette.knob);
    g.fillPath (thumb);

    g.setColour (palette.accent);
    g.fillEllipse (sliderPos - 4.5f, cy - 4.5f, 9.0f, 9.0f);
}

void FamilyLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto valueColour = flag (slider, leafId) ? palette.leaf : palette.accent;

    // The 6 pixel margin and the 2 pixels taken off the radius make room for the 12 pixel thumb,
    // whose centre rides on the arc. At 60 by 60 the radius is 22, so the thumb reaches 28 pixels
    // from a centre that has 30 on each side.
    const auto w = static_cast<float> (juce::jmax (0, width - 12));
    const auto h = static_cast<float> (juce::jmax (0, height - 12));
    const auto cx = static_cast<float> (x) + 6.0f + w / 2.0f;
    const auto cy = static_cast<float> (y) + 6.0f + h / 2.0f;
    const auto radius = juce::jmin (w, h) / 2.0f - 2.0f;
    // A proportion from 0 to 1, the same scale as sliderPos, which for rotary sliders is not a
    // pixel position. One-sided ranges fill from the start of the arc.
    const auto zero = isBipolar (slider) ? static_cast<float> (slider.valueToProportionOfLength (0.0)) : 0.0f;

    const juce::PathStrokeType stroke (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (palette.track);
    g.strokePath (background, stroke);

    const auto span = rotaryEndAngle - rotaryStartAngle;
    // Sorting the two ends keeps a0 at or below a1 when the arc runs in the usual direction. With
    // zero at 0.5 and sliderPos at 0.25, the value arc covers the second quarter of the span.
    const auto a0 = rotaryStartAngle + juce::jmin (sliderPos, zero) * span;
    const auto a1 = rotaryStartAngle + juce::jmax (sliderPos, zero) * span;

    if (a1 - a0 > 0.001f)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, radius, radius, 0.0f, a0, a1, true);
        g.setColour (valueColour);
        g.strokePath (value, stroke);
    }

    const auto angle = rotaryStartAngle + sliderPos * span;
    // Angles run clockwise from twelve o'clock and y grows downwards, hence sine for x and minus
    // cosine for y: angle 0 puts the thumb straight above the centre.
    const juce::Point<float> thumbCentre{ cx + radius * std::sin (angle), cy - radius * std::cos (angle) };

    juce::Path thumb;
    thumb.addEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (thumbCentre));
    juce::DropShadow (shadowColour (palette.shadow * 0.16f), 5, { 0, 1 }).drawForPath (g, thumb);
    g.setColour (palette.knob);
    g.fillPath (thumb);

    g.setColour (valueColour);
    g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (thumbCentre));
}

int FamilyLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // JUCE insets horizontal sliders by this radius; it is one pixel more than the 13 that
    // drawLinearSlider draws.
    return slider.isHorizontal() ? 14 : juce::LookAndFeel_V4::getSliderThumbRadius (slider);
}

const FamilyPalette& familyPalette (const juce::Component& c)
{
    // Static, so the returned reference stays valid after the call.
    static const FamilyPalette fallback = FamilyPalette::light();

    // getLookAndFeel falls back to the nearest parent that has its own. The reference points into
    // that object, so it follows later setDark calls and must not be kept longer than the
    // look-and-feel lives.
    if (auto* look = dynamic_cast<const FamilyLookAndFeel*> (&c.getLookAndFeel()))
        return look->palette;

    return fallback;
}
