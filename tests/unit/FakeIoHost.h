#pragma once

#include "family/IoHost.h"
#include "family/IoStage.h"
#include "tests/unit/KitTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvane::test
{
/** A small stand-in for another of the family's processors: its own output parameter
    ID ("out"), an input gain that does not start at 0 dB, and gain match on request. */
class FakeIoHost final : public family::IoHost
{
public:
    explicit FakeIoHost (bool offerMatch = false, bool startDark = false)
        : box (layout (offerMatch))
        , match (offerMatch)
        , dark (startDark)
    {
    }

    juce::AudioProcessorValueTreeState& ioState() override { return box.state; }
    family::IoStage& ioStage() override { return stage; }
    const char* ioOutputId() const override { return "out"; }
    bool ioHasMatch() const override { return match; }
    bool ioDark() const override { return dark; }

    float value (const char* id) const { return box.state.getRawParameterValue (id)->load(); }

    static constexpr float inGainDefault = -3.0f;

    ParameterBox box;
    family::IoStage stage;
    bool match;
    bool dark;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layout (bool offerMatch)
    {
        using Float = juce::AudioParameterFloat;
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<Float> (juce::ParameterID ("inGain", 1), "In", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), inGainDefault));
        l.add (std::make_unique<Float> (juce::ParameterID ("out", 1), "Out", juce::NormalisableRange<float> (-18.0f, 12.0f, 0.1f), 2.0f));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("bypass", 1), "Bypass", false));
        if (offerMatch)
            l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID ("gainMatch", 1), "Gain match", false));
        return l;
    }
};

/** A mouse event at a point of the component, as the framework would deliver it. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), mods, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, p.toFloat(), now, clicks, false };
}

/** Saves an image as PNG under the build's picture folder; returns the file. */
inline juce::File savePicture (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (CORVANE_UI_SHEET_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace corvane::test
