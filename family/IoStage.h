#pragma once

#include "family/TruePeak.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace family
{
/** Audio-side state of the shared I/O section: the input and output level taps and
    the true-peak switch. The audio thread accumulates into the taps; the meters take
    the values out with atomic exchanges. */
class IoStage final
{
public:
    struct MeterTap
    {
        std::atomic<float> peak[2]{ 0.0f, 0.0f };
        std::atomic<float> sumSquares[2]{ 0.0f, 0.0f };
        std::atomic<int> samples{ 0 };
        std::atomic<int> channels{ 2 };
        std::atomic<bool> clip{ false };
        int clipRun[2]{ 0, 0 };
        TruePeak detectors[2];
    };

    IoStage() = default;

    /** Audio thread: adds one block's peak, energy and clips to the tap. */
    void feedMeter (MeterTap& tap, const juce::AudioBuffer<float>& buffer) noexcept;

    MeterTap inTap;
    MeterTap outTap;
    std::atomic<bool> truePeak{ false };
    float matchDb = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IoStage)
};
} // namespace family
