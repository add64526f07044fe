#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

using namespace corvane::test;
using Set = juce::AudioChannelSet;

namespace
{
// Smoothers ramp over at most 0.05 s; this many samples at 48 kHz leaves them settled.
constexpr int settle = 4096;

void expectNear (const Signal& actual, const Signal& expected, int from, float tolerance, const std::string& what)
{
    ASSERT_EQ (actual.size(), expected.size());
    int failures = 0;
    for (size_t i = (size_t) from; i < actual.size() && failures < 5; ++i)
        if (std::abs (actual[i] - expected[i]) > tolerance)
        {
            ADD_FAILURE() << what << ": sample " << i << " is " << actual[i] << ", expected " << expected[i];
            ++failures;
        }
}

Signal mix (const Signal& a, float ga, const Signal& b, float gb)
{
    Signal out (a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = a[i] * ga + b[i] * gb;
    return out;
}
} // namespace

TEST (BlendEngine, SourcesFollowTheBusLayout)
{
    const int length = settle + 4000;
    const auto left = noise (length, 1), right = noise (length, 2), side = noise (length, 3);
    Signal average (left.size());
    for (size_t i = 0; i < left.size(); ++i)
        average[i] = (left[i] + right[i]) * 0.5f;

    struct Case
    {
        const char* name;
        Set in, sideBus;
        std::vector<Signal> inputs;
        const Signal& a;
        const Signal& b;
        bool sidechain, second;
    };

    const Case cases[] = {
        { "mono", Set::mono(), Set::disabled(), { left }, left, left, false, false },
        { "mono + side chain", Set::mono(), Set::mono(), { left, side }, left, side, true, true },
        { "stereo", Set::stereo(), Set::disabled(), { left, right }, left, right, false, true },
        { "stereo + side chain", Set::stereo(), Set::mono(), { left, right, side }, average, side, true, true },
    };

    for (const auto& c : cases)
    {
        for (const float tilt : { -100.0f, 100.0f })
        {
            ProcessorRig rig (48000.0, c.in, c.sideBus, c.in);
            ASSERT_TRUE (rig.ok) << c.name;
            rig.set ("tilt", tilt);
            const auto out = rig.run (c.inputs);
            const auto& source = tilt < 0.0f ? c.a : c.b;
            for (const auto& channel : out)
                expectNear (channel, delayed (source, rig.latency()), settle, 1.0e-5f, std::string (c.name) + (tilt < 0 ? " A" : " B"));

            EXPECT_EQ (rig.processor.sidechainActive.load(), c.sidechain) << c.name;
            EXPECT_EQ (rig.processor.hasSecondSource.load(), c.second) << c.name;
        }
    }
}

TEST (BlendEngine, BlendLawsAtTheCentre)
{
    const int length = settle + 2000;
    const auto left = noise (length, 4), right = noise (length, 5);

    struct Case
    {
        float law, ga, gb;
    };
    for (const auto& c : { Case{ 0.0f, 0.5f, 0.5f }, Case{ 1.0f, 0.70711f, 0.70711f } })
    {
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("law", c.law);
        const auto out = rig.run ({ left, right });
        const auto expected = delayed (mix (left, c.ga, right, c.gb), rig.latency());
        expectNear (out[0], expected, settle, 1.0e-4f, "law " + std::to_string (c.law));
        expectNear (out[1], out[0], 0, 0.0f, "right equals left");
    }
}

TEST (BlendEngine, MonoTrackWithoutSideChain)
{
    const int length = settle + 2000;
    const auto a = noise (length, 6);

    struct Case
    {
        const char* name;
        float tilt, law, flip, alignOn, gain;
    };
    const Case cases[] = {
        { "linear, any tilt", 60.0f, 0.0f, 0.0f, 1.0f, 1.0f },
        { "linear, centre, flipped", 0.0f, 0.0f, 1.0f, 1.0f, 0.0f },
        { "flip ignored with alignment off", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f },
        { "equal power, centre", 0.0f, 1.0f, 0.0f, 1.0f, 1.41421f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0);
        rig.set ("tilt", c.tilt);
        rig.set ("law", c.law);
        rig.set ("flipB", c.flip);
        rig.set ("alignOn", c.alignOn);
        // With alignment off an offset must not reach the sound either.
        rig.set ("delayB", c.alignOn > 0.5f ? 0.0f : 3.0f);
        const auto out = rig.run ({ a });
        expectNear (out[0], delayed (scaled (a, c.gain), rig.latency()), settle, 1.0e-4f, c.name);
    }
}

TEST (BlendEngine, OffsetDelaysTheEarlierMic)
{
    struct Case
    {
        double rate;
        float delayMs, alignOn, tilt, expectedDelay;
    };
    const Case cases[] = {
        { 48000.0, 10.0f, 1.0f, -100.0f, 4.0f },  // A moves up to 480 samples earlier
        { 48000.0, 10.0f, 1.0f, 100.0f, 484.0f }, // B stays at the latency
        { 48000.0, -2.5f, 1.0f, -100.0f, 484.0f },
        { 48000.0, -2.5f, 1.0f, 100.0f, 364.0f },
        { 44100.0, 10.0f, 1.0f, -100.0f, 4.0f },
        { 44100.0, 2.0f, 1.0f, -100.0f, 356.8f },  // fractional: 445 - 88.2
        { 44100.0, -2.5f, 1.0f, 100.0f, 334.75f }, // 445 - 110.25
        { 48000.0, 10.0f, 0.0f, -100.0f, 484.0f }, // alignment off ignores the offset
        { 48000.0, -2.5f, 0.0f, 100.0f, 484.0f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (c.rate, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("delayB", c.delayMs);
        rig.set ("alignOn", c.alignOn);
        rig.set ("tilt", c.tilt);
        const float slope = 1.0e-4f;
        const int length = settle + 3000;
        const auto out = rig.run ({ ramp (length, slope), ramp (length, slope) });

        // A ramp through a Lagrange interpolator comes out exactly delayed, fractions included.
        for (int i = settle; i < length; i += 97)
            ASSERT_NEAR (out[0][(size_t) i] / slope, static_cast<float> (i) - c.expectedDelay, 0.05f)
                << c.rate << " Hz, offset " << c.delayMs << " ms, tilt " << c.tilt << ", sample " << i;
    }
}

TEST (BlendEngine, ChangesGlideLinearly)
{
    // Gains (tilt) glide over 0.03 s = 1440 samples at 48 kHz.
    {
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("tilt", -100.0f);
        rig.run ({ constant (settle, 1.0f), constant (settle, 0.0f) });
        rig.set ("tilt", 100.0f);
        const auto out = rig.run ({ constant (2000, 1.0f), constant (2000, 0.0f) });
        for (const int k : { 0, 359, 719, 1079 })
            EXPECT_NEAR (out[0][(size_t) k], 1.0f - (k + 1) / 1440.0f, 1.0e-4f) << "sample " << k;
        EXPECT_NEAR (out[0][1439], 0.0f, 1.0e-5f);
        EXPECT_NEAR (out[0][1999], 0.0f, 1.0e-6f);
    }

    // Delays glide over 0.05 s = 2400 samples: a 1 ms offset moves A from 484 to 436 samples.
    {
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("tilt", -100.0f);
        const float slope = 1.0e-4f;
        rig.run ({ ramp (settle, slope), ramp (settle, slope) });
        rig.set ("delayB", 1.0f);
        Signal r ((size_t) 3000);
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = slope * static_cast<float> (settle + (int) i);
        const auto out = rig.run ({ r, r });
        for (const int k : { 599, 1199, 1799, 2399, 2999 })
        {
            const float delay = 484.0f - 48.0f * juce::jmin (1.0f, (k + 1) / 2400.0f);
            EXPECT_NEAR (out[0][(size_t) k] / slope, static_cast<float> (settle + k) - delay, 0.1f) << "sample " << k;
        }
    }
}

TEST (BlendEngine, InputAndOutputGain)
{
    ProcessorRig rig (48000.0);
    rig.set ("inGain", 6.0f);
    rig.set ("trim", -12.0f);
    const auto a = noise (settle + 1000, 7, 0.25f);
    const auto out = rig.run ({ a });
    const float gain = std::pow (10.0f, 0.05f * 6.0f) * std::pow (10.0f, 0.05f * -12.0f);
    expectNear (out[0], delayed (scaled (a, gain), rig.latency()), settle, 1.0e-5f, "gain");
}

TEST (BlendEngine, CorrelationAndLevels)
{
    const int length = 48000;
    const auto a = noise (length, 8);

    struct Case
    {
        const char* name;
        float bSign, flip, expected;
    };
    const Case cases[] = {
        { "identical", 1.0f, 0.0f, 1.0f },
        { "inverted", -1.0f, 0.0f, -1.0f },
        { "inverted, flipped", -1.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("flipB", c.flip);
        rig.run ({ a, scaled (a, c.bSign) });
        EXPECT_NEAR (rig.processor.correlation.load(), c.expected, 0.01f) << c.name;
    }

    ProcessorRig silent (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    silent.run ({ constant (4096, 0.0f), constant (4096, 0.0f) });
    EXPECT_EQ (silent.processor.correlation.load(), 0.0f);

    // Levels are the block peaks of A and B; a block of no samples publishes zeros and
    // leaves the running averages alone.
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    Signal left = constant (512, 0.25f), right = constant (512, -0.5f);
    left[100] = -0.75f;
    rig.run ({ a, a });
    rig.run ({ left, right });
    EXPECT_FLOAT_EQ (rig.processor.levelA.load(), 0.75f);
    EXPECT_FLOAT_EQ (rig.processor.levelB.load(), 0.5f);

    const float before = rig.processor.correlation.load();
    juce::AudioBuffer<float> empty (2, 0);
    process (rig.processor, empty);
    EXPECT_EQ (rig.processor.levelA.load(), 0.0f);
    EXPECT_EQ (rig.processor.levelB.load(), 0.0f);
    EXPECT_EQ (rig.processor.correlation.load(), before);
}
