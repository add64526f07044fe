#pragma once

#include "family/FamilyLookAndFeel.h"
#include "family/HelpButton.h"
#include "family/HoldTracker.h"
#include "family/PopUpHelp.h"
#include "family/SegmentedSwitch.h"
#include "family/ThemeButton.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in's own 700 x 420 panel: blend, offset, polarity and law controls, the Align
    row with its status line, the level bars and the phase bar. The scaling shell owns and
    scales it. It registers no listener on the processor: a 33 ms timer polls the alignment
    state and the theme and repaints, and paint reads the published display values. */
class TorviAudioProcessorEditor final : public juce::Component,
                                        public juce::Timer
{
public:
    explicit TorviAudioProcessorEditor (TorviAudioProcessor&);
    ~TorviAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** The delay knob's value text: two decimals, a plus sign above 0.004, then " ms". */
    static juce::String delayText (double value);

    /** The big readout's shares of A and B in percent for a raw tilt (-100 ... 100). */
    struct Shares
    {
        int a, b;
    };
    static Shares blendShares (float tilt) noexcept;

    /** The theme button's action: flips the project's "darkMode", the instance's fallback
        and the shared per-user setting. The panel restyles on its next timer tick. */
    void toggleTheme();

    TorviAudioProcessor& processor;
    FamilyLookAndFeel lookAndFeel;
    family::HelpTooltipWindow tips{ this };
    juce::Slider blendSlider{ juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    juce::Slider delaySlider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
    juce::ToggleButton flipButton{ "Flip B polarity" };
    juce::TextButton alignButton{ "Align" };
    juce::ToggleButton alignOnButton{ "Alignment on" };
    juce::Label statusLabel;
    ThemeButton themeButton;
    HelpButton helpButton;
    SegmentedControl lawSwitch;
    juce::AudioProcessorValueTreeState::SliderAttachment blendAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment delayAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment flipAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment alignOnAttachment;
    juce::Rectangle<int> blendArea, lowerPanel, blendTrack, delayArea, phaseBar;
    bool phaseEmphasis = false;
    family::HoldTracker holdTracker;
    float shownLevelA = 0.0f, shownLevelB = 0.0f, shownCorrelation = 0.0f;

private:
    /** A drop shadow whose blurred mask is kept while its shape stays: blurring the lower
        panel's outline anew on every frame would cost most of a paint. */
    class CachedShadow
    {
    public:
        void draw (juce::Graphics&, const juce::Path&, juce::Colour, int radius, juce::Point<int> offset);

    private:
        juce::Image mask;
        juce::Rectangle<int> area;
        juce::Rectangle<float> shape;
        int shapeRadius = 0;
        juce::Point<int> shapeOffset;
    };

    void drawReadout (juce::Graphics&, Shares, bool highlighted) const;
    void drawLevelBar (juce::Graphics&, float x, float y, float shownLevel) const;
    void drawPill (juce::Graphics&, const juce::String& text, juce::Point<float> anchor) const;
    void drawPhaseBar (juce::Graphics&) const;
    juce::Component* activeControl();

    CachedShadow lowerShadow;
    // The background gradient, kept while the size and the theme stay, for unscaled
    // windows where copying it costs a fraction of computing it.
    juce::Image backdrop;
    juce::Colour backdropTop, backdropBottom;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorviAudioProcessorEditor)
};
