#pragma once

#include "family/IoStrip.h"
#include "family/LevelMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace family
{
/** The editor a host sees: lays the plug-in's panel, and for an IoHost the I/O strip and
    the two level meters, out on one unscaled canvas and scales that canvas to the window
    with one transform, at a fixed aspect ratio. The scale is remembered per user. */
class ScalingEditor final : public juce::AudioProcessorEditor
{
public:
    ScalingEditor (juce::AudioProcessor&, std::unique_ptr<juce::Component> panel);
    ~ScalingEditor() override;

    void resized() override;

    juce::Component canvas;
    std::unique_ptr<juce::Component> editor;
    std::unique_ptr<IoStrip> strip;
    std::unique_ptr<LevelMeter> inMeter;
    std::unique_ptr<LevelMeter> outMeter;
    int designWidth = 1, designHeight = 1;

    static constexpr int meterWidth = 64;
    static constexpr int stripHeight = 78;
    static constexpr double minScale = 0.7, maxScale = 2.5;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScalingEditor)
};
} // namespace family
