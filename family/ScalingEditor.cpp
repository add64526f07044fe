/*
 * Places the panel, and for an IoHost the strip and meters, on a canvas of fixed design size, then
 * fits that canvas to the window with a single scale. The constructor builds the layout once;
 * after that resized() changes only the transform. The destructor stores the scale, which the next
 * editor starts from.
 */
#include "family/ScalingEditor.h"

#include "family/IoHost.h"
#include "family/SharedSettings.h"

namespace family
{
ScalingEditor::ScalingEditor (juce::AudioProcessor& owner, std::unique_ptr<juce::Component> panel)
    : juce::AudioProcessorEditor (owner)
    , editor (std::move (panel))
{
    // The panel must have its size before it is handed over. At least 1 keeps the ratios below
    // from dividing by zero.
    const auto contentWidth = juce::jmax (1, editor->getWidth());
    const auto contentHeight = juce::jmax (1, editor->getHeight());

    addAndMakeVisible (canvas);
    canvas.addAndMakeVisible (*editor);

    if (auto* host = dynamic_cast<IoHost*> (&owner))
    {
        strip = std::make_unique<IoStrip> (*host);
        canvas.addAndMakeVisible (*strip);
        inMeter = std::make_unique<LevelMeter> (*host, false);
        outMeter = std::make_unique<LevelMeter> (*host, true);
        canvas.addAndMakeVisible (*inMeter);
        canvas.addAndMakeVisible (*outMeter);
    }

    // With meters and strip, a panel of 800 x 500 gives a design size of 928 x 578.
    designWidth = contentWidth + (inMeter != nullptr ? 2 * meterWidth : 0);
    designHeight = contentHeight + (strip != nullptr ? stripHeight : 0);

    canvas.setSize (designWidth, designHeight);
    editor->setBounds (inMeter != nullptr ? meterWidth : 0, 0, contentWidth, contentHeight);
    if (inMeter != nullptr)
    {
        inMeter->setBounds (0, 0, meterWidth, contentHeight);
        outMeter->setBounds (contentWidth + meterWidth, 0, meterWidth, contentHeight);
    }
    if (strip != nullptr)
        strip->setBounds (0, contentHeight, designWidth, stripHeight);

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / static_cast<double> (designHeight));
    // The same limits as minScale and maxScale, in whole numbers.
    setResizeLimits (designWidth * 7 / 10, designHeight * 7 / 10, designWidth * 5 / 2, designHeight * 5 / 2);

    // The reader already turns a value that is no finite number into 1.0.
    const auto scale = juce::jlimit (minScale, maxScale, readScaleSetting());
    // Comes last because it leads to resized(), which needs the design size.
    setSize (juce::roundToInt (designWidth * scale), juce::roundToInt (designHeight * scale));
}

ScalingEditor::~ScalingEditor()
{
    // The width is enough, as the aspect ratio is fixed.
    writeScaleSetting (static_cast<double> (getWidth()) / static_cast<double> (designWidth));
}

void ScalingEditor::resized()
{
    // A host may report an empty window while it sets one up; a zero scale would make the
    // transform singular.
    if (getWidth() <= 0)
        return;

    const auto s = static_cast<float> (getWidth()) / static_cast<float> (designWidth);
    canvas.setTransform (juce::AffineTransform::scale (s, s));
    canvas.setBounds (0, 0, designWidth, designHeight);
}
} // namespace family
