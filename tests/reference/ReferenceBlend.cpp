/*
 * Blends sources A and B into one mono signal and meters their levels and correlation. prepare
 * must run before process, since it sizes the delay lines and sets the smoothers' ramps. Delay
 * lines, smoothers and running means carry over from block to block, so the result depends on the
 * blocks that came before.
 */
#include "tests/reference/ReferenceBlend.h"

#include <cmath>

namespace corvane::test
{
namespace
{
    float dbToGain (float db) noexcept { return juce::Decibels::decibelsToGain (db, -100.0f); }

    // A NaN let through would stay in the running means for good.
    float sanitise (float x) noexcept { return std::isfinite (x) ? juce::jlimit (-1.0e6f, 1.0e6f, x) : 0.0f; }
} // namespace

void ReferenceBlend::prepare (double rate)
{
    sampleRate = rate;
    // At 48 kHz this is 484 samples: 480 for a 10 ms offset, plus 4 so the shortened line still
    // has neighbours to interpolate from.
    latency = static_cast<int> (std::ceil (10.0 * rate * 0.001)) + 4;

    for (auto* line : { &lineA, &lineB })
    {
        line->setMaximumDelayInSamples (latency + 4);
        line->prepare ({ rate, 512, 1 });
        line->reset();
    }

    const auto setUp = [rate] (juce::SmoothedValue<float>& s, double seconds, float start)
    {
        s.reset (rate, seconds);
        s.setCurrentAndTargetValue (start);
    };
    setUp (smoothGainA, 0.03, 0.5f);
    setUp (smoothGainB, 0.03, 0.5f);
    setUp (smoothOut, 0.03, 1.0f);
    setUp (smoothDelayA, 0.05, static_cast<float> (latency));
    setUp (smoothDelayB, 0.05, static_cast<float> (latency));

    meanSqA = meanSqB = meanAB = 0.0f;
}

void ReferenceBlend::process (juce::AudioBuffer<float>& buffer, int nIn, bool sideActive, int nOut, const Settings& settings)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = nIn > 1 ? buffer.getReadPointer (1) : in0;
    const float* sideIn = sideActive ? buffer.getReadPointer (nIn) : nullptr;
    // A side chain takes the role of B, so a stereo input is averaged into A; without one, left is
    // A and right is B.
    const bool averageA = nIn > 1 && sideActive;

    const float p = (settings.tilt + 100.0f) / 200.0f;
    const float gA = settings.law < 0.5f ? 1.0f - p : std::cos (p * 1.5707964f);
    const float gB = settings.law < 0.5f ? p : std::sin (p * 1.5707964f);
    const bool alignOn = settings.alignOn > 0.5f;
    // The sign is part of B's gain target, so a flip ramps through zero instead of jumping.
    const float s = alignOn && settings.flipB > 0.5f ? -1.0f : 1.0f;
    const float gIn = dbToGain (settings.inGain);
    smoothGainA.setTargetValue (gA * gIn);
    smoothGainB.setTargetValue (gB * s * gIn);
    smoothOut.setTargetValue (dbToGain (settings.trim));

    const float d = alignOn ? static_cast<float> (settings.delayB * 0.001 * sampleRate) : 0.0f;
    // An offset shortens one line and never lengthens the other: +0.5 ms at 48 kHz gives A 460 and
    // B 484 samples, so B comes out 24 later.
    smoothDelayA.setTargetValue (static_cast<float> (latency) - juce::jmax (0.0f, d));
    smoothDelayB.setTargetValue (static_cast<float> (latency) - juce::jmax (0.0f, -d));

    const float c = 1.0f - std::exp (-1.0f / (0.3f * static_cast<float> (sampleRate)));

    float* out0 = nOut > 0 ? buffer.getWritePointer (0) : nullptr;
    float pA = 0.0f, pB = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        // Both inputs are read before out0[i] is written, because the output shares channel 0 with
        // the input.
        const float a = sanitise (averageA ? (in0[i] + in1[i]) * 0.5f : in0[i]);
        const float b = sanitise (sideActive ? sideIn[i] : in1[i]);

        pA = juce::jmax (pA, std::abs (a));
        pB = juce::jmax (pB, std::abs (b));

        lineA.pushSample (0, a);
        lineB.pushSample (0, b);
        const float dA = lineA.popSample (0, smoothDelayA.getNextValue());
        const float dB = lineB.popSample (0, smoothDelayB.getNextValue());

        // The meter takes the new polarity at once, while the audible gain is still ramping.
        const float e = s * dB;
        meanSqA += c * (dA * dA - meanSqA);
        meanSqB += c * (e * e - meanSqB);
        meanAB += c * (dA * e - meanAB);

        float y = dA * smoothGainA.getNextValue() + dB * smoothGainB.getNextValue();
        y *= smoothOut.getNextValue();

        if (out0 != nullptr)
            out0[i] = y;
    }

    for (int ch = 1; ch < nOut; ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, n);

    levelA = pA;
    levelB = pB;
    // The small term makes silence read 0 rather than divide by zero.
    correlation = meanAB / std::sqrt (meanSqA * meanSqB + 1e-20f);
}
} // namespace corvane::test
