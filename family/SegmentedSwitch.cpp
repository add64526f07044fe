/*
 * Draws a row of labelled segments and turns clicks into a choice, either as one track with a
 * raised chip or as separate boxes. Mouse events become an index through indexAt() and end in
 * userPicked(). The plain switch selects at once and calls onChange, while SegmentedControl sends
 * the index to its parameter and selects when the attachment reports the value back.
 */
#include "family/SegmentedSwitch.h"

#include "family/FamilyFont.h"
#include "family/FamilyLookAndFeel.h"
#include "family/KitDrawing.h"

#include <cmath>

namespace
{
// The id must name an existing parameter, since the result is dereferenced to give the attachment
// its reference.
juce::RangedAudioParameter& parameterOf (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId)
{
    auto* parameter = state.getParameter (parameterId);
    jassert (parameter != nullptr); // the switch needs an existing choice parameter
    return *parameter;
}
} // namespace

SegmentedSwitch::SegmentedSwitch (juce::StringArray segmentLabels)
    : labels (std::move (segmentLabels))
{
}

SegmentedSwitch::~SegmentedSwitch() = default;

// With no labels the upper limit is 0, so the result is 0 and not a negative index.
int SegmentedSwitch::clampToSegments (int index) const noexcept { return juce::jlimit (0, juce::jmax (0, labels.size() - 1), index); }

// Hit areas are equal slices of the full width, whatever the painted geometry.
int SegmentedSwitch::indexAt (int x) const noexcept { return clampToSegments ((labels.size() * x) / juce::jmax (1, getWidth())); }

void SegmentedSwitch::mouseMove (const juce::MouseEvent& e)
{
    // With three labels on a width of 300, x = 150 gives 3 * 150 / 300 = 1, the middle segment.
    const auto index = indexAt (e.getPosition().x);

    if (index != hovered)
    {
        hovered = index;
        repaint();
    }

    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SegmentedSwitch::mouseExit (const juce::MouseEvent&)
{
    if (hovered != -1)
    {
        hovered = -1;
        repaint();
    }
}

void SegmentedSwitch::mouseUp (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();

    // The release decides, not the press: letting go over another segment picks that one, and
    // letting go outside picks nothing.
    if (getLocalBounds().contains (pos))
        userPicked (indexAt (pos.x));
}

void SegmentedSwitch::userPicked (int index)
{
    // Set before the callback, so a listener that reads the selection finds the new one.
    selected = clampToSegments (index);
    repaint();

    if (onChange)
        onChange (index);
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    g.setFont (familyFont (12.0f, false));

    if (separateSegments)
        paintSeparateBoxes (g);
    else
        paintTrack (g);
}

void SegmentedSwitch::paintTrack (juce::Graphics& g)
{
    const auto& p = familyPalette (*this);
    // One pixel is left free on each side for the outline, and a tiny component gives zero, not a
    // negative size.
    const auto w = static_cast<float> (juce::jmax (0, getWidth() - 2));
    const auto h = static_cast<float> (juce::jmax (0, getHeight() - 2));
    const juce::Rectangle<float> track{ 1.0f, 1.0f, w, h };

    g.setColour (family::withAlphaByte (p.well, 0x73));
    g.fillRoundedRectangle (track, h / 2.0f);
    g.setColour (family::withAlphaByte (p.textDim, 0x59));
    g.drawRoundedRectangle (track, h / 2.0f, 1.0f);

    const auto n = labels.size();

    if (n <= 0)
        return;

    // A width of 302 with three labels gives slices of 100 and chips 96 wide, starting at 3, 103
    // and 203.
    const auto s = w / static_cast<float> (n);
    const auto cw = juce::jmax (0.0f, s - 4.0f);
    const auto ch = juce::jmax (0.0f, h - 4.0f);

    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> chip{ 1.0f + static_cast<float> (i) * s + 2.0f, 3.0f, cw, ch };

        if (i == selected)
        {
            juce::Path path;
            path.addRoundedRectangle (chip, ch / 2.0f);
            // Drawn before the chip is filled, so that the shadow lies beneath it.
            juce::DropShadow (juce::Colours::black.withAlpha (juce::jmin (p.shadow * 0.12f, 0.5f)), 5, { 0, 1 }).drawForPath (g, path);
            g.setColour (p.raised);
            g.fillPath (path);
            g.setColour (p.text);
        }
        else
        {
            if (i == hovered)
            {
                g.setColour (family::withAlphaByte (p.raised, 0x8C));
                g.fillRoundedRectangle (chip, ch / 2.0f);
            }

            g.setColour (family::withAlphaByte (p.text, 0xB2));
        }

        g.drawText (labels[i], chip, juce::Justification::centred, true);
    }
}

void SegmentedSwitch::paintSeparateBoxes (juce::Graphics& g)
{
    const auto n = labels.size();

    if (n <= 0)
        return;

    const auto& p = familyPalette (*this);
    const auto w = static_cast<float> (juce::jmax (0, getWidth() - 2));
    const auto h = static_cast<float> (juce::jmax (0, getHeight() - 2));
    // The gaps of 6 are taken off first: 300 with three labels leaves (300 - 12) / 3 = 96 for each
    // box, starting at 1, 103 and 205.
    const auto s = (w - 6.0f * static_cast<float> (n - 1)) / static_cast<float> (n);

    for (int i = 0; i < n; ++i)
    {
        const auto left = 1.0f + static_cast<float> (i) * (s + 6.0f);
        const juce::Rectangle<float> box{ left, 1.0f, s, h };
        // Half a pixel further in than the box, so a stroke one pixel wide stays inside its edge.
        const juce::Rectangle<float> outline{ left + 0.5f, 1.5f, juce::jmax (0.0f, s - 1.0f), juce::jmax (0.0f, h - 1.0f) };

        // Selection is tested first, so a selected box looks the same under the mouse.
        if (i == selected)
            g.setColour (family::withAlphaByte (p.accent, 0x2B));
        else if (i == hovered)
            g.setColour (family::withAlphaByte (p.raised, 0x99));
        else
            g.setColour (juce::Colours::transparentBlack);

        g.fillRoundedRectangle (box, 9.0f);

        if (i == selected)
        {
            g.setColour (p.accent);
            g.drawRoundedRectangle (outline, 9.0f, 1.3f);
        }
        else
        {
            g.setColour (family::withAlphaByte (p.textDim, 0x73));
            g.drawRoundedRectangle (outline, 9.0f, 1.0f);
        }

        g.setColour (p.text);
        g.drawText (labels[i], box, juce::Justification::centred, true);
    }
}

// The base class is built first, so the labels exist before the attachment can report a value.
SegmentedControl::SegmentedControl (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, juce::StringArray segmentLabels)
    : SegmentedSwitch (std::move (segmentLabels))
    , attachment (parameterOf (state, parameterId), [this] (float value)
                  { parameterChanged (value); })
{
    // Runs parameterChanged() with the current value; until then the highlight does not reflect
    // the parameter.
    attachment.sendInitialUpdate();
}

SegmentedControl::~SegmentedControl() = default;

void SegmentedControl::parameterChanged (float value)
{
    // Ties go to the even neighbour, as the current rounding mode does by default.
    const auto last = static_cast<float> (juce::jmax (0, labels.size() - 1));
    // Rounds first, then clamps to the labels: 1.5 and 2.5 both become 2, and with three labels 7
    // becomes 2 as well.
    selected = static_cast<int> (juce::jlimit (0.0f, last, std::nearbyint (value)));
    repaint();
}

// Replaces the base version without calling it, so onChange is not called from here. The complete
// gesture tells the host that the change starts and ends with this click.
void SegmentedControl::userPicked (int index)
{
    // The highlight moves when the new value comes back through the attachment.
    attachment.setValueAsCompleteGesture (static_cast<float> (index));
}
