#pragma once

#include "family/FamilyLookAndFeel.h"
#include "family/IoHost.h"

#include <array>

namespace family
{
/** The family's peak meter for the input or the output of the I/O stage: one or two
    bars with hold lines, the loudest peak as a number, a clip mark, and the word for the
    stage's peak mode. Reads its tap every 33 ms and keeps the stage's true-peak switch
    equal to the "truePeak" setting shared by every instance. */
class LevelMeter final : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    LevelMeter (IoHost& host, bool isOutput, int top = 58, int bottom = 14);
    ~LevelMeter() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** True when QZ_PICTURE was in the environment the first time this was asked, which
        tames the display for screenshots; the answer holds for the process. */
    static bool pictureMode();

private:
    IoHost& host;

public:
    // The display state: public to read (tests, screenshots); only the timer and
    // clicks change it.
    FamilyLookAndFeel look;
    const bool isOutput;
    const int top;
    const int bottom;
    int shownChannels = 2;
    int tickCount = 0;
    float maxPeak = 0.0f;
    int clipHold = 0;
    std::array<float, 2> barDb{ -120.0f, -120.0f };
    std::array<float, 2> holdDb{ -120.0f, -120.0f };
    std::array<int, 2> holdAge{ 0, 0 };

private:
    /** What a tick decided for the picture, compared with the last one so that a tick
        repaints only what changed. */
    struct Shown
    {
        std::array<float, 2> barTop, holdY;
        bool clipLit, truePeak;
        juce::String number;
        int channels;
    };
    Shown shown() const;
    void repaintChanges (const Shown& before, const Shown& after);
    juce::String numberText() const;

    // The mode word shows the stage's switch as the last tick or click found it.
    bool shownTruePeak = false;

    int base() const noexcept { return isOutput ? 26 : 17; }
    float meterTop() const noexcept;
    float meterHeight() const noexcept;
    float meterBottom() const noexcept;
    float levelToY (float db) const noexcept;
    void resetReadings();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace family
