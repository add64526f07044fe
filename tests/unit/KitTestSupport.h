#pragma once

#include "family/FamilyLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::test
{
/** Paints the component, and everything in it, over a solid ground with the software
    renderer; no display is needed. */
inline juce::Image render (juce::Component& c, juce::Colour ground)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (ground);
    c.paintEntireComponent (g, false);
    return image;
}

/** Each channel of a pixel within tolerance of the expected colour. */
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto near = [tolerance] (int a, int b)
    { return std::abs (a - b) <= tolerance; };

    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true) << ", expected " << expected.toDisplayString (true);
}

/** A thin antialiased line: the pixel lies on the way from the ground to the line's
    colour, at least minShare of the way, on every channel where the two differ. */
inline ::testing::AssertionResult mostlyTowards (juce::Colour actual, juce::Colour ground, juce::Colour line, float minShare = 0.8f)
{
    const int a[] = { actual.getRed(), actual.getGreen(), actual.getBlue() };
    const int g[] = { ground.getRed(), ground.getGreen(), ground.getBlue() };
    const int l[] = { line.getRed(), line.getGreen(), line.getBlue() };

    for (int i = 0; i < 3; ++i)
    {
        if (std::abs (l[i] - g[i]) < 24)
            continue;

        const auto share = static_cast<float> (a[i] - g[i]) / static_cast<float> (l[i] - g[i]);

        if (share < minShare || share > 1.05f)
            return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (false) << " is not mostly " << line.toDisplayString (false) << " over " << ground.toDisplayString (false);
    }

    return ::testing::AssertionSuccess();
}

/** A palette entry with its alpha byte replaced, laid over a ground. */
inline juce::Colour over (juce::Colour ground, juce::Colour entry, int alphaByte)
{
    return ground.overlaidWith (entry.withAlpha (static_cast<juce::uint8> (alphaByte)));
}

/** The smallest processor that can hold a parameter tree for controls to bind to. */
class ParameterBox final : public juce::AudioProcessor
{
public:
    explicit ParameterBox (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : state (*this, nullptr, "STATE", std::move (layout))
    {
    }

    const juce::String getName() const override { return "box"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};
} // namespace corvane::test
