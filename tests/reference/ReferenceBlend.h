#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace corvane::test
{
/** The blend engine as a plain loop, one sample at a time through JUCE's delay line and
    smoothers: the reference the processor's block-wise engine must match bit for bit. */
class ReferenceBlend final
{
public:
    /** Raw parameter values, as the processor reads them once per block. */
    struct Settings
    {
        float tilt = 0.0f, law = 0.0f, flipB = 0.0f, delayB = 0.0f, alignOn = 1.0f, inGain = 0.0f, trim = 0.0f;
    };

    /** As the processor's prepareToPlay sets the engine up. */
    void prepare (double rate);

    /** One block in place: nIn main input channels, the side chain at channel nIn when
        sideActive, the mono result on nOut output channels. */
    void process (juce::AudioBuffer<float>& buffer, int nIn, bool sideActive, int nOut, const Settings& settings);

    float levelA = 0.0f, levelB = 0.0f, correlation = 0.0f;

private:
    using DelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;
    DelayLine lineA{ 44100 }, lineB{ 44100 };
    juce::SmoothedValue<float> smoothGainA, smoothGainB, smoothOut, smoothDelayA, smoothDelayB;
    double sampleRate = 44100.0;
    int latency = 0;
    float meanSqA = 0.0f, meanSqB = 0.0f, meanAB = 0.0f;
};
} // namespace corvane::test
