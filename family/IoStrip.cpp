/*
 * Lays out and paints a strip with input and output gain knobs, a bypass toggle and an optional
 * match toggle with a decibel readout. Attachments tie the controls to parameters in the host's
 * state, so the strip itself passes no values on. A timer polls the host for a theme change and
 * keeps the readout fresh. The host has to outlive the strip, which goes on calling it from paint,
 * resized and the timer.
 */
#include "family/IoStrip.h"

#include "family/FamilyFont.h"
#include "family/IoStage.h"
#include "family/KitDrawing.h"

#include <cmath>

namespace family
{
namespace
{
    const char* const bypassTip = "Bypass: plays the sound as it came in, without this plug-in (it stays in time with the other tracks). Your music software's own bypass button for this plug-in does the same.";
    const char* const inTip = "Input gain: turns the sound up or down before this plug-in hears it. Double-click to go back to where it starts.";
    const char* const outTip = "Output gain: turns what comes out of this plug-in up or down. Double-click for 0 dB.";
    const char* const matchTip = "Gain match: keeps the output as loud as the sound that came in, so that when you change settings you hear what they do to the sound and not just a change in loudness. It makes up for In and for whatever the plug-in does. Out is yours to trim on top.";

    void keepOutOfFocus (juce::Component& c)
    {
        // Both calls are needed: with the first alone, a click could still hand the focus to a
        // parent that wants it.
        c.setWantsKeyboardFocus (false);
        c.setMouseClickGrabsKeyboardFocus (false);
    }
} // namespace

//==============================================================================
StripLook::StripLook() = default;

StripLook::~StripLook() = default;

void StripLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto cy = static_cast<float> (y) + static_cast<float> (height) * 0.5f;
    const auto x0 = static_cast<float> (x + 8);
    const auto x1 = static_cast<float> (x + width - 8);

    auto zero = x0;
    // Uses the slider's real range, so an uneven one puts zero off centre: a linear -24 to 12
    // gives a proportion of 0.667. One-sided ranges keep zero at the left end.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        zero = x0 + static_cast<float> (slider.valueToProportionOfLength (0.0)) * (x1 - x0);

    g.setColour (palette.track);
    g.fillRoundedRectangle ({ x0 - 4.0f, cy - 2.0f, x1 - x0 + 8.0f, 4.0f }, 2.0f);

    g.setColour (withAlphaByte (palette.accent, dark ? 0xcc : 0xb2));
    g.fillRoundedRectangle ({ juce::jmin (sliderPos, zero), cy - 2.0f, std::abs (sliderPos - zero), 4.0f }, 2.0f);

    g.setColour (withAlphaByte (palette.textDim, 0x80));
    // Drawn for one-sided ranges too, where it marks the left end.
    g.fillRect (juce::Rectangle<float> (zero - 0.5f, cy - 6.0f, 1.0f, 12.0f));

    juce::Path thumb;
    thumb.addEllipse (sliderPos - 8.0f, cy - 8.0f, 16.0f, 16.0f);
    juce::DropShadow (juce::Colours::black.withAlpha (juce::jmin (palette.shadow * 0.18f, 0.6f)), 5, { 0, 1 }).drawForPath (g, thumb);
    g.setColour (palette.knob);
    g.fillPath (thumb);

    g.setColour (palette.accent);
    g.fillEllipse (sliderPos - 3.0f, cy - 3.0f, 6.0f, 6.0f);
}

// Half of the 16 pixel thumb drawn above, whatever the slider's style.
int StripLook::getSliderThumbRadius (juce::Slider&) { return 8; }

//==============================================================================
BypassToggle::BypassToggle()
    : juce::ToggleButton ("Bypass")
{
    setClickingTogglesState (true);
    keepOutOfFocus (*this);
    setTooltip (bypassTip);
}

BypassToggle::~BypassToggle() = default;

void BypassToggle::paintButton (juce::Graphics& g, bool isHighlighted, bool)
{
    const auto& p = familyPalette (*this);
    // The 1.3 pixel outline reaches 0.65 pixels outside this rectangle, which the one-pixel margin
    // absorbs. The clamps stop a tiny button from giving a negative size.
    const juce::Rectangle<float> r (1.0f, 1.0f, static_cast<float> (juce::jmax (0, getWidth() - 2)), static_cast<float> (juce::jmax (0, getHeight() - 2)));
    const auto corner = r.getHeight() * 0.5f;

    if (getToggleState())
    {
        g.setColour (p.warn);
        g.fillRoundedRectangle (r, corner);
        g.setColour (p.onAccent);
    }
    else
    {
        g.setColour (isHighlighted ? p.textDim : p.track);
        g.drawRoundedRectangle (r, corner, 1.3f);
        g.setColour (withAlphaByte (p.text, 0xbf));
    }

    g.setFont (familyFont (13.0f, false));
    g.drawText ("Bypass", r, juce::Justification::centred, true);
}

//==============================================================================
IoStrip::MatchButton::MatchButton()
    : juce::ToggleButton ("Match")
{
}

IoStrip::MatchButton::~MatchButton() = default;

//==============================================================================
IoStrip::IoStrip (IoHost& h)
    : host (h)
    , inAttachment (host.ioState(), "inGain", inSlider)
    , outAttachment (host.ioState(), host.ioOutputId(), outSlider)
{
    // The attachments come first so the sliders already carry the parameters' ranges
    // and values when they are styled.
    setLookAndFeel (&look);
    // Starting in the host's theme means the first timer tick finds nothing to change.
    look.setDark (host.ioDark());

    styleGainSlider (inSlider);
    styleGainSlider (outSlider);

    // Has to follow styleGainSlider, which sets the reset value to 0 dB. The parameter's default
    // is normalised, so it is converted first: on a linear -24 to 24 dB range, 0.5 becomes 0 dB.
    // Without such a parameter the 0 dB reset stays.
    if (auto* inGain = host.ioState().getParameter ("inGain"))
        inSlider.setDoubleClickReturnValue (true, inGain->convertFrom0to1 (inGain->getDefaultValue()), juce::ModifierKeys::altModifier);

    inSlider.setTooltip (inTip);
    outSlider.setTooltip (outTip);

    // The button is added and attached only here, while paint, resized and timerCallback ask the
    // host again. Its answer must therefore stay the same for as long as the strip exists.
    if (host.ioHasMatch())
    {
        matchButton.setClickingTogglesState (true);
        keepOutOfFocus (matchButton);
        matchButton.setTooltip (matchTip);
        addAndMakeVisible (matchButton);
        matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (host.ioState(), "gainMatch", matchButton);
    }

    bypassToggle.setClickingTogglesState (true);
    keepOutOfFocus (bypassToggle);
    bypassToggle.setTooltip (bypassTip);
    addAndMakeVisible (bypassToggle);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (host.ioState(), "bypass", bypassToggle);

    // Sent once the children are in place, so that they pick up the colours setDark has put into
    // the look.
    sendLookAndFeelChange();
    // The background fill covers every pixel.
    setOpaque (true);
    startTimer (125);
}

IoStrip::~IoStrip()
{
    // The look is a member and goes away with the strip; JUCE requires that no component still
    // uses a look-and-feel when it is destroyed.
    setLookAndFeel (nullptr);
}

void IoStrip::styleGainSlider (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);

    guardTypedValues (slider);

    // The box shows the slider's own one-decimal text rather than the parameter's.
    slider.textFromValueFunction = nullptr;
    // With the text function cleared, the suffix and the decimal count set here decide the text,
    // so 3.14 reads "3.1 dB".
    slider.setTextValueSuffix (" dB");
    // A click with Alt held resets the value as well. The constructor later replaces the 0 for the
    // input knob.
    slider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    slider.setNumDecimalPlacesToDisplay (1);
    keepOutOfFocus (slider);
    addAndMakeVisible (slider);
}

void IoStrip::paint (juce::Graphics& g)
{
    const auto& p = look.palette;

    g.fillAll (p.backgroundLow);

    g.setColour (withAlphaByte (p.textDim, 0x29));
    g.fillRect (0, 0, getWidth(), 1);

    if (host.ioHasMatch() && matchButton.getToggleState())
    {
        const auto m = host.ioStage().matchDb;
        // The sign is chosen separately and the number printed from its magnitude, so that a
        // negative value gets the real minus sign (U+2212) instead of a hyphen. -2.34 shows as
        // that sign followed by "2.3 dB", and zero gets a plus.
        const auto sign = m >= 0.0f ? juce::String ("+") : juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

        g.setColour (withAlphaByte (p.text, 0xcc));
        g.setFont (familyFont (12.0f, true));
        g.drawText (sign + juce::String (std::abs (m), 1) + " dB", matchReadout, juce::Justification::centredLeft, true);
    }
}

void IoStrip::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Both knobs keep 4 pixels from their side edge, 6 from the top and 12 from the bottom. At a
    // height of 80 each is 56 by 62.
    inSlider.setBounds (4, 6, 56, h - 18);
    outSlider.setBounds (w - 60, 6, 56, h - 18);

    const auto y = (h - 28) / 2;

    if (host.ioHasMatch())
    {
        // 258 is the width of the whole centred group: button 80, gap 8, readout 66, gap 20,
        // bypass 84. In a strip 600 wide it starts at 171 and ends at 429. Changing one width
        // means changing this sum and the offsets after it.
        const auto x = (w - 258) / 2;
        matchButton.setBounds (x, y, 80, 28);
        matchReadout = { x + 88, y, 66, 28 };
        bypassToggle.setBounds (x + 174, y, 84, 28);
    }
    else
    {
        bypassToggle.setBounds ((w - 84) / 2, y, 84, 28);
    }
}

void IoStrip::timerCallback()
{
    const auto dark = host.ioDark();

    if (dark != look.dark)
    {
        // Must come before sendLookAndFeelChange, because the children read their new colours from
        // the look when notified.
        look.setDark (dark);
        repaint();
        sendLookAndFeelChange();
    }

    // matchDb is a plain number that announces no change, so the readout is redrawn on each tick
    // while match is on. Only its own rectangle is repainted, cut to the strip's bounds in case
    // the strip is too small to hold it.
    if (host.ioHasMatch() && matchButton.getToggleState())
        repaint (matchReadout.getIntersection (getLocalBounds()));
}
} // namespace family
