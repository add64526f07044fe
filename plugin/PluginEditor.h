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

/** The plug-in's own 700 x 420 panel: blend, offset, polarity, band phase and law controls,
    the Align row with its status line, the level bars and the phase bar. The scaling shell
    owns and scales it. It registers no listener on the processor: a 33 ms timer polls the
    alignment state, the theme and the published display values, steps the display
    smoothing and repaints only what changed; paint draws what the last tick decided. */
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
    juce::ToggleButton bandPhaseButton{ "Band phase" };
    juce::TextButton alignButton{ "Align" };
    juce::ToggleButton alignOnButton{ "Alignment on" };
    juce::Label statusLabel;
    ThemeButton themeButton;
    HelpButton helpButton;
    SegmentedControl lawSwitch;
    juce::AudioProcessorValueTreeState::SliderAttachment blendAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment delayAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment flipAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment bandPhaseAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment alignOnAttachment;
    juce::Rectangle<int> blendArea, lowerPanel, blendTrack, delayArea, phaseBar;
    bool phaseEmphasis = false;
    family::HoldTracker holdTracker;
    float shownLevelA = 0.0f, shownLevelB = 0.0f, shownCorrelation = 0.0f;

private:
    /** A drop shadow kept as an image while its shape and colour stay: blurring the lower
        panel's outline anew on every frame would cost most of a paint. */
    class CachedShadow
    {
    public:
        void draw (juce::Graphics&, const juce::Path&, juce::Colour, int radius, juce::Point<int> offset);

    private:
        juce::Image image;
        juce::Rectangle<int> area;
        juce::Rectangle<float> shape;
        juce::Colour shapeColour;
        int shapeRadius = 0;
        juce::Point<int> shapeOffset;
    };

    /** The fonts of the painting, made once: building a font looks up its typeface. */
    struct Fonts
    {
        Fonts();

        juce::Font title, hint, barLetter, pill, caption, phaseLabel, readoutSmall, readoutBig;
    };

    /** One step of the display smoothing and of the active control, then a repaint of just
        the areas whose picture changed. Runs once per timer tick, never from paint. */
    void advanceDisplay();
    void updateReadoutLayout();

    /** A level bar's fill as drawn: its width and whether it shows the warning colour. */
    struct LevelFill
    {
        float width;
        bool warn;
    };
    static LevelFill levelFill (float shownLevel) noexcept;

    void drawLevelBar (juce::Graphics&, float x, float y, float shownLevel) const;
    void drawPill (juce::Graphics&) const;
    void drawPhaseBar (juce::Graphics&);
    juce::Component* activeControl();

    juce::Rectangle<float> readoutArea() const;
    juce::Rectangle<float> hintArea() const;
    juce::Rectangle<float> levelBarArea (bool b) const;
    juce::Rectangle<int> phaseBand() const;
    juce::Rectangle<int> knobArea() const;
    void repaintArea (juce::Rectangle<int>);
    juce::Rectangle<float> pillArea() const;
    float knobX (float shownCorrelationValue) const;

    // Looked up once: the tick reads it 30 times a second.
    const std::atomic<float>& tiltValue;
    const Fonts fonts;
    // Both shadows are drawn from masks made over their whole shape, so a repaint of part
    // of one gives the same pixels as a repaint of all of it.
    CachedShadow lowerShadow, knobShadow;
    // The background gradient, kept while the size and the theme stay, for unscaled
    // windows where copying it costs a fraction of computing it.
    juce::Image backdrop;
    juce::Colour backdropTop, backdropBottom;
    // Whether the last paint drew at one physical pixel per unit; until there is one, a
    // repaint assumes scaling.
    bool paintedUnscaled = false;
    // Built when the layout changes rather than on every paint.
    juce::Path emblemLeaf, mainPanelShape, mainPanelOutline, lowerPanelShape;

    // What the tick decided for the picture; paint draws exactly this.
    Shares shownShares{ 50, 50 };
    bool shownSidechain = false;
    bool readoutLit = false;
    juce::String pillText;
    juce::Point<float> pillAnchor;
    juce::TextLayout readoutLayout, litReadoutLayout;
    bool readoutLayoutDark = false;
    Shares readoutLayoutShares{ -1, -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorviAudioProcessorEditor)
};
