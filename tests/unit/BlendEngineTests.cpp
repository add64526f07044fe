/*
 * These tests push noise, ramps, cubics and constants through the processor and check that the
 * output is source A and source B, each delayed, weighted by its gain and summed. Most cases build
 * a new rig, set parameters by their identifiers, run whole signals and compare against a closed
 * form that includes the latency. Two tests instead compare sample for sample with a second
 * implementation: JUCE's own delay line, and a plain reference loop fed with the same settings.
 * Processor state carries over between runs on one rig, and the tests of glides, recovery and
 * remembered inputs depend on that.
 */
#include "tests/reference/ReferenceBlend.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

using namespace corvane::test;
using Set = juce::AudioChannelSet;

namespace
{
// Smoothers ramp over at most 0.05 s; this many samples at 48 kHz leaves them settled.
constexpr int settle = 4096;

// Compares from index `from` to the end, so callers can skip the part where gains still glide or
// the delay line still fills. It reports at most five differences, since one wrong gain would
// otherwise print thousands of lines.
void expectNear (const Signal& actual, const Signal& expected, int from, float tolerance, const std::string& what)
{
    // The length check guards the indexing of `expected` below. An ASSERT in a helper leaves only
    // the helper, so the calling test carries on with its remaining checks.
    ASSERT_EQ (actual.size(), expected.size());
    int failures = 0;
    for (size_t i = (size_t) from; i < actual.size() && failures < 5; ++i)
        if (std::abs (actual[i] - expected[i]) > tolerance)
        {
            ADD_FAILURE() << what << ": sample " << i << " is " << actual[i] << ", expected " << expected[i];
            ++failures;
        }
}

// Weighted sum of two signals, used to predict a blend. The length comes from `a`, so `b` must be
// at least as long.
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
    // The comparison starts at `settle`, so 4000 samples are checked. By then the latency of 484
    // samples and the longest ramp, 2400 samples at 48 kHz, have both passed.
    const int length = settle + 4000;
    const auto left = noise (length, 1), right = noise (length, 2), side = noise (length, 3);
    const Signal silence ((size_t) length, 0.0f);
    // With a side chain in use, a stereo track becomes source A as the half sum of its channels,
    // for example 0.6 and 0.2 give 0.4.
    Signal average (left.size());
    for (size_t i = 0; i < left.size(); ++i)
        average[i] = (left[i] + right[i]) * 0.5f;

    struct Case
    {
        const char* name;
        bool lv2;
        Set in, sideBus;
        std::vector<Signal> inputs;
        // The expected sources are references to the local signals above, which must outlive the
        // table. The inputs, by contrast, are copied into each case.
        const Signal& a;
        const Signal& b;
        bool sidechain, second;
    };

    const Case cases[] = {
        { "mono", false, Set::mono(), Set::disabled(), { left }, left, left, false, false },
        { "mono + side chain", false, Set::mono(), Set::mono(), { left, side }, left, side, true, true },
        { "stereo", false, Set::stereo(), Set::disabled(), { left, right }, left, right, false, true },
        { "stereo + side chain", false, Set::stereo(), Set::mono(), { left, right, side }, average, side, true, true },
        // A host that routes silence gets silence: only the LV2 tells sound from nothing.
        { "stereo, the right silent", false, Set::stereo(), Set::disabled(), { left, silence }, left, silence, false, true },
        // An LV2 host connects every port and feeds silence to those nothing reaches.
        { "LV2: a stereo track", true, Set::stereo(), Set::mono(), { left, right, silence }, left, right, false, true },
        { "LV2: a mono track with B on the side chain", true, Set::stereo(), Set::mono(), { left, silence, side }, left, side, true, true },
        { "LV2: a mono track alone", true, Set::stereo(), Set::mono(), { left, silence, silence }, left, left, false, true },
        { "LV2: a stereo track with a side chain", true, Set::stereo(), Set::mono(), { left, right, side }, average, side, true, true },
    };

    for (const auto& c : cases)
    {
        // At full tilt one source has gain 1 and the other 0, so -100 isolates A and 100 isolates
        // B.
        for (const float tilt : { -100.0f, 100.0f })
        {
            // JUCE hands this type to the next processor constructed, so it has to be set before
            // the rig exists. It is put back straight afterwards so that later rigs don't become
            // LV2 instances too.
            juce::AudioProcessor::setTypeOfNextNewPlugin (c.lv2 ? juce::AudioProcessor::wrapperType_LV2 : juce::AudioProcessor::wrapperType_Undefined);
            ProcessorRig rig (48000.0, c.in, c.sideBus, c.in);
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            ASSERT_TRUE (rig.ok) << c.name;
            rig.set ("tilt", tilt);
            const auto out = rig.run (c.inputs);
            const auto& source = tilt < 0.0f ? c.a : c.b;
            // Each output channel must carry the same source, since the blend is a single signal
            // even on a stereo bus.
            for (const auto& channel : out)
                expectNear (channel, delayed (source, rig.latency()), settle, 1.0e-5f, std::string (c.name) + (tilt < 0 ? " A" : " B"));

            // The two flags differ on purpose: plain stereo has a second source without a side
            // chain. An LV2 mono track alone still reports a second source, although B then sounds
            // the same as A.
            EXPECT_EQ (rig.processor.displayValues().sidechainActive, c.sidechain) << c.name;
            EXPECT_EQ (rig.processor.displayValues().hasSecondSource, c.second) << c.name;
        }
    }
}

// In an LV2 instance, sound on an input is remembered. A right channel that falls silent later
// therefore stays source B, rather than B jumping back to the left channel in a pause.
TEST (BlendEngine, AnLv2InputHeardOnceCountsUntilThePlugInIsPreparedAgain)
{
    const int length = settle + 4000;
    const auto left = noise (length, 4), right = noise (length, 5);
    const Signal silence ((size_t) length, 0.0f);

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    ProcessorRig rig (48000.0, Set::stereo(), Set::mono(), Set::stereo());
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    rig.set ("tilt", 100.0f);
    rig.run ({ left, right, silence });
    // The rig keeps its state from the run above, in which the right channel carried noise. With
    // the tilt at 100 only B is heard, so the expected output is silence.
    const auto later = rig.run ({ left, silence, silence });
    // The comparison starts at the latency because the first samples still play out the right
    // channel's noise from the previous run.
    expectNear (later[0], delayed (silence, rig.latency()), rig.latency(), 1.0e-5f, "the right heard, then silent");
    // Preparing again forgets which inputs were heard. The right channel now counts as
    // unconnected, so B falls back to the left signal.
    rig.processor.prepareToPlay (48000.0, 512);
    const auto again = rig.run ({ left, silence, silence });
    expectNear (again[0], delayed (left, rig.latency()), settle, 1.0e-5f, "prepared again, the right silent");
}

TEST (BlendEngine, BlendLaws)
{
    const int length = settle + 2000;
    const auto left = noise (length, 4), right = noise (length, 5);

    struct Case
    {
        float law, tilt, ga, gb;
    };
    // Law 0 is linear: B's gain is (tilt + 100) / 200, so a tilt of -50 gives 0.25 to B and 0.75
    // to A. Law 1 takes that same fraction of a right angle: a tilt of 80 gives 0.9, or 81
    // degrees, whose cosine is 0.15643 and sine 0.98769.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.5f, 0.5f },
        { 1.0f, 0.0f, 0.70711f, 0.70711f },
        { 0.0f, -50.0f, 0.75f, 0.25f },
        { 1.0f, -50.0f, 0.92388f, 0.38268f }, // cos and sin of a quarter of a right angle
        { 1.0f, 80.0f, 0.15643f, 0.98769f },
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("law", c.law);
        rig.set ("tilt", c.tilt);
        const auto out = rig.run ({ left, right });
        const auto expected = delayed (mix (left, c.ga, right, c.gb), rig.latency());
        expectNear (out[0], expected, settle, 1.0e-4f, "law " + std::to_string (c.law) + ", tilt " + std::to_string (c.tilt));
        // Zero tolerance from the first sample on: the right output must be a bit-exact copy of
        // the left, even while the gains are still gliding.
        expectNear (out[1], out[0], 0, 0.0f, "right equals left");
    }
}

// With one channel and no side chain both sources are the same signal, so the output is that
// signal times the sum of the two gains.
TEST (BlendEngine, MonoTrackWithoutSideChain)
{
    const int length = settle + 2000;
    const auto a = noise (length, 6);

    struct Case
    {
        const char* name;
        float tilt, law, flip, alignOn, gain;
    };
    // Linear gains add up to 1 at any tilt, for example 0.2 + 0.8 at 60. Flipping B at the centre
    // gives 0.5 - 0.5 = 0, and equal power at the centre gives 2 x 0.70711 = 1.41421.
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

// The latency is 10 ms plus 4 samples: 484 at 48 kHz, 445 at 44.1 kHz. An offset shortens the
// delay of one source and leaves the other at the latency: a positive one brings A forward, a
// negative one B. The range of 10 ms therefore never needs a delay below 4 samples.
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
        // Both sources get the same ramp, so a sample divided by the slope gives the input
        // position being heard. Index minus that position is the delay, for example 5000 - 4643.2
        // = 356.8.
        const auto out = rig.run ({ ramp (length, slope), ramp (length, slope) });

        // A ramp through a Lagrange interpolator comes out exactly delayed, fractions included.
        for (int i = settle; i < length; i += 97)
            ASSERT_NEAR (out[0][(size_t) i] / slope, static_cast<float> (i) - c.expectedDelay, 0.05f)
                << c.rate << " Hz, offset " << c.delayMs << " ms, tilt " << c.tilt << ", sample " << i;
    }
}

// The ramp test can't tell interpolation orders apart, because a linear interpolator delays a
// straight line exactly as well.
TEST (BlendEngine, FractionalDelaysAreThirdOrder)
{
    // Third-order Lagrange interpolation reproduces a cubic exactly; a linear one misses it
    // by f (1 - f) / 2 of its second derivative at a fraction f, which near the cubic's zero
    // is large against its value.
    struct Case
    {
        double rate;
        float delayMs, tilt, expectedDelay;
    };
    const Case cases[] = {
        { 44100.0, 2.0f, -100.0f, 356.8f },   // A delayed by 445 - 88.2
        { 48000.0, -2.51f, 100.0f, 363.52f }, // B delayed by 484 - 120.48
        { 96000.0, 1.37f, -100.0f, 832.48f }, // A delayed by 964 - 131.52
    };

    for (const auto& c : cases)
    {
        ProcessorRig rig (c.rate, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("delayB", c.delayMs);
        rig.set ("tilt", c.tilt);

        // The output crosses zero 300 samples before the end.
        const int length = 3 * settle;
        // The input's zero is placed so that, after the delay, the output crosses zero at length -
        // 300, the middle of the 600 samples checked.
        const double zero = length - 300.0 - c.expectedDelay;
        const auto cubic = [zero] (double n)
        { return 1.0e-7 * (n - zero) * (n - zero) * (n - zero); };
        Signal x ((size_t) length);
        for (int i = 0; i < length; ++i)
            x[(size_t) i] = static_cast<float> (cubic (i));

        const auto out = rig.run ({ x, x });
        for (int i = length - 600; i < length; ++i)
        {
            // The tolerance is tight enough to tell the orders apart. At a fraction of 0.8 and 100
            // samples from the zero, linear interpolation errs by 0.08 x 6e-5 = 4.8e-6, while the
            // value is 0.1 and the tolerance 1.1e-6.
            const double expected = cubic (i - static_cast<double> (c.expectedDelay));
            ASSERT_NEAR (out[0][(size_t) i], expected, 1.0e-6 * (1.0 + std::abs (expected)))
                << c.rate << " Hz, offset " << c.delayMs << " ms, sample " << i;
        }
    }
}

TEST (BlendEngine, ChangesGlideLinearly)
{
    // After prepareToPlay both blend gains start at 0.5, whatever the settings, and glide
    // to them over 0.03 s; only A is heard once the delay line has filled.
    for (const bool fromA : { true, false })
    {
        // The tilt is set before preparing, which shows that the gains start at 0.5 even when the
        // setting is already known.
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("tilt", -100.0f);
        rig.processor.prepareToPlay (48000.0, 512);
        const auto out = rig.run ({ constant (2000, fromA ? 1.0f : 0.0f), constant (2000, fromA ? 0.0f : 1.0f) });
        // All these samples lie beyond the latency of 484, so the constant has arrived and the
        // output equals the gain. At sample 600 the ramp stands at 601 / 1440 = 0.417, which gives
        // 0.709 for A and 0.291 for B.
        for (const int k : { 600, 900, 1200, 1439, 1800 })
        {
            const float t = juce::jmin (1.0f, (k + 1) / 1440.0f);
            EXPECT_NEAR (out[0][(size_t) k], fromA ? 0.5f + 0.5f * t : 0.5f - 0.5f * t, 1.0e-4f) << (fromA ? "A" : "B") << ", sample " << k;
        }
    }

    // Output gain, polarity: over 0.03 s = 1440 samples at 48 kHz; a flip glides through
    // zero instead of switching.
    {
        struct Case
        {
            const char* id;
            float tilt, value, end;
        };
        // The trim is heard through A and the polarity through B, since a flip would not show with
        // B silenced. The trim of -6 dB ends at 10^(-6 / 20) = 0.501187.
        for (const auto& c : { Case{ "trim", -100.0f, -6.0f, 0.501187f }, Case{ "flipB", 100.0f, 1.0f, -1.0f } })
        {
            ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
            rig.set ("tilt", c.tilt);
            // This run settles the gains and fills the delay lines with ones. In the next run each
            // departure from 1 then comes from the changed parameter, with no latency to wait for.
            rig.run ({ constant (settle, 1.0f), constant (settle, 1.0f) });
            rig.set (c.id, c.value);
            const auto out = rig.run ({ constant (2000, 1.0f), constant (2000, 1.0f) });
            for (const int k : { 0, 359, 719, 1079, 1439, 1999 })
            {
                // The ramp has already taken its first step at sample 0, hence k + 1. At sample
                // 719 it is exactly half way: the flip passes through 0 there, and the trim
                // through 0.7506. The trim thus glides in linear gain, not in decibels.
                const float t = juce::jmin (1.0f, (k + 1) / 1440.0f);
                EXPECT_NEAR (out[0][(size_t) k], 1.0f + (c.end - 1.0f) * t, 1.0e-4f) << c.id << ", sample " << k;
            }
        }
    }

    // Gains (tilt) glide over 0.03 s = 1440 samples at 48 kHz.
    {
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("tilt", -100.0f);
        // Only A carries a signal, so the output shows A's gain alone on its way from 1 to 0.
        rig.run ({ constant (settle, 1.0f), constant (settle, 0.0f) });
        rig.set ("tilt", 100.0f);
        const auto out = rig.run ({ constant (2000, 1.0f), constant (2000, 0.0f) });
        for (const int k : { 0, 359, 719, 1079 })
            EXPECT_NEAR (out[0][(size_t) k], 1.0f - (k + 1) / 1440.0f, 1.0e-4f) << "sample " << k;
        // Sample 1439 is the 1440th of the ramp, where the gain must arrive at zero; sample 1999
        // shows that it stays there.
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
        // This ramp goes on where the first run's ended, at index `settle`. A restart from zero
        // would put a jump into the delay line and spoil the reading of the delay.
        Signal r ((size_t) 3000);
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = slope * static_cast<float> (settle + (int) i);
        const auto out = rig.run ({ r, r });
        for (const int k : { 599, 1199, 1799, 2399, 2999 })
        {
            // At 48 kHz, 1 ms is 48 samples. Half way, at sample 1199, the delay is 484 - 24 =
            // 460. The glide takes 2400 samples, so sample 2999 checks the settled value of 436.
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
    // The two gains multiply: +6 dB and -12 dB make 1.99526 x 0.251189 = 0.501187, or -6 dB
    // overall.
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
    // The last case shows that the polarity switch acts before the correlation is measured: an
    // inverted B flipped back reads +1.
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
        EXPECT_NEAR (rig.processor.displayValues().correlation, c.expected, 0.01f) << c.name;
    }

    // The correlation compares the signals as they are blended: after the offset.
    for (const float offsetMs : { -0.5f, 0.0f })
    {
        // B arrives 24 samples late. An offset of -0.5 ms shortens its delay by the same 24
        // samples and lines the two up; without it, noise compared with itself 24 samples away
        // reads close to 0.
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        rig.set ("delayB", offsetMs);
        rig.run ({ a, delayed (a, 24) }); // B 0.5 ms later than A
        EXPECT_NEAR (rig.processor.displayValues().correlation, offsetMs < 0.0f ? 1.0f : 0.0f, 0.05f) << offsetMs << " ms";
    }

    // Its averages forget with a 0.3 s time constant: 0.3 s after B turns from A into -A
    // (as the delay lines play it out), it has moved from +1 to 2 / e - 1.
    {
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        // B's change of sign reaches the meter only after the latency, so the run ends 14400
        // samples, or 0.3 s, after that point. The old +1 then weighs 1 / e = 0.368 and the new -1
        // weighs 0.632, which makes -0.264.
        const int turn = 48000, total = turn + rig.latency() + 14400;
        const auto x = noise (total, 9);
        Signal turned (x);
        for (int i = turn; i < total; ++i)
            turned[(size_t) i] = -x[(size_t) i];
        rig.run ({ x, turned }, total);
        EXPECT_NEAR (rig.processor.displayValues().correlation, 2.0f / std::exp (1.0f) - 1.0f, 0.03f);
    }

    ProcessorRig silent (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    silent.run ({ constant (4096, 0.0f), constant (4096, 0.0f) });
    // Silence has no energy to divide by, and the result must be exactly 0 rather than the NaN of
    // 0 / 0.
    EXPECT_EQ (silent.processor.displayValues().correlation, 0.0f);

    // Levels are the block peaks of A and B; a block of no samples publishes zeros and
    // leaves the running averages alone.
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    Signal left = constant (512, 0.25f), right = constant (512, -0.5f);
    // The peak goes by magnitude, so -0.75 must read 0.75. It also has to be measured ahead of the
    // delay: 484 samples later this sample would come out at 584, past the end of a block of 512.
    left[100] = -0.75f;
    rig.run ({ a, a });
    rig.run ({ left, right });
    EXPECT_FLOAT_EQ (rig.processor.displayValues().levelA, 0.75f);
    EXPECT_FLOAT_EQ (rig.processor.displayValues().levelB, 0.5f);

    // The value is kept to be compared exactly, so that an empty block can't decay or reset the
    // averages even slightly.
    const float before = rig.processor.displayValues().correlation;
    juce::AudioBuffer<float> empty (2, 0);
    process (rig.processor, empty);
    EXPECT_EQ (rig.processor.displayValues().levelA, 0.0f);
    EXPECT_EQ (rig.processor.displayValues().levelB, 0.0f);
    EXPECT_EQ (rig.processor.displayValues().correlation, before);
}

TEST (BlendEngine, OneBadSampleLeavesNothingStuck)
{
    struct Case
    {
        const char* name;
        Set in, side, out;
    };
    const Case cases[] = {
        { "mono", Set::mono(), Set::disabled(), Set::mono() },
        { "mono + side chain", Set::mono(), Set::mono(), Set::mono() },
        { "stereo", Set::stereo(), Set::disabled(), Set::stereo() },
        { "stereo + side chain", Set::stereo(), Set::mono(), Set::stereo() },
        { "mono to stereo", Set::mono(), Set::disabled(), Set::stereo() },
    };

    // Both bad samples fall before badBlockEnd = 5632, and the infinity at 5300 lies in the last
    // 512 samples before it. Levels read after the first run therefore describe a block that held
    // a bad sample.
    const int length = 48000, nanAt = 5000, infAt = 5300, badBlockEnd = 11 * 512;
    // Checks the half-open range from `from` up to but not including `to`, in each signal.
    const auto allFinite = [] (const std::vector<Signal>& signals, int from, int to)
    {
        for (const auto& s : signals)
            for (int i = from; i < to; ++i)
                if (!std::isfinite (s[(size_t) i]))
                    return false;
        return true;
    };
    const auto part = [] (const std::vector<Signal>& signals, int from, int to)
    {
        std::vector<Signal> parts;
        for (const auto& s : signals)
            parts.emplace_back (s.begin() + from, s.begin() + to);
        return parts;
    };

    for (const auto& c : cases)
    {
        std::vector<Signal> clean;
        for (int ch = 0; ch < c.in.size() + c.side.size(); ++ch)
            clean.push_back (noise (length, 40 + ch));
        auto bad = clean;
        bad.front()[(size_t) nanAt] = std::numeric_limits<float>::quiet_NaN();
        // With several inputs the NaN and the infinity hit different channels, the first and the
        // last. A plain mono case has one channel, which gets both.
        bad.back()[(size_t) infAt] = std::numeric_limits<float>::infinity();

        ProcessorRig rig (48000.0, c.in, c.side, c.out), reference (48000.0, c.in, c.side, c.out);
        ASSERT_TRUE (rig.ok) << c.name;
        // Both rigs get the same settings. The offset of -1.3 ms is 62.4 samples at 48 kHz, so B
        // is read at a fractional position, where each output is mixed from several stored samples
        // and one bad sample could spread.
        for (auto* r : { &rig, &reference })
        {
            r->set ("delayB", -1.3f);
            r->set ("law", 1.0f);
        }

        const auto first = rig.run (part (bad, 0, badBlockEnd));
        EXPECT_TRUE (std::isfinite (rig.processor.displayValues().levelA)) << c.name;
        EXPECT_TRUE (std::isfinite (rig.processor.displayValues().levelB)) << c.name;
        const auto rest = rig.run (part (bad, badBlockEnd, length));
        // The reference hears the same noise without the bad samples, so anything left behind in
        // the averages, smoothers or delay lines would show up as a difference.
        const auto expected = reference.run (clean);

        EXPECT_TRUE (allFinite (first, 0, badBlockEnd)) << c.name;
        EXPECT_TRUE (allFinite (rest, 0, length - badBlockEnd)) << c.name;
        EXPECT_TRUE (std::isfinite (rig.processor.displayValues().levelA)) << c.name;
        EXPECT_TRUE (std::isfinite (rig.processor.displayValues().levelB)) << c.name;
        EXPECT_NEAR (rig.processor.displayValues().correlation, reference.processor.displayValues().correlation, 0.01f) << c.name;

        // Once the delay lines have played out the bad samples, the sound is what it would
        // have been without them.
        const int recovered = infAt + rig.latency() + 4 - badBlockEnd;
        // The index counts from the start of the second run: 5300 + 484 + 4 - 5632 = 156. From
        // there on the tolerance is zero, so the recovery has to be bit-exact, not merely close.
        for (int ch = 0; ch < c.out.size(); ++ch)
            expectNear (rest[(size_t) ch], Signal (expected[(size_t) ch].begin() + badBlockEnd, expected[(size_t) ch].end()), recovered, 0.0f, c.name);

        // The dry path carries no bad sample either.
        rig.set ("bypass", 1.0f);
        // The run goes on for one latency past badBlockEnd, long enough for a bad sample to come
        // out even if the dry signal is delayed by the full latency: 5300 + 484 = 5784, within
        // 6116.
        const auto bypassed = rig.run (part (bad, 0, badBlockEnd + rig.latency()));
        EXPECT_TRUE (allFinite (bypassed, 0, badBlockEnd + rig.latency())) << c.name << ", bypassed";
    }
}

TEST (BlendEngine, DelayLineMatchesJucesSampleForSample)
{
    // Blocks at one delay and blocks whose delay changes every sample, with delays below
    // zero (the last one stays), past the longest (clamped) and exactly at it, where the
    // oldest point of the interpolation wraps round to the newest sample; the longest delay
    // up to what 384 kHz asks for, in blocks from one sample up, across many turns of the
    // line's ring.
    for (const int maxDelay : { 0, 3, 100, 3848 })
    {
        TorviAudioProcessor::LagrangeDelay line (maxDelay);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> reference (maxDelay);
        reference.prepare ({ 48000.0, 512, 1 });

        // A fixed seed for each length makes a failure repeatable.
        juce::Random random (50 + maxDelay);
        const auto randomDelay = [&]
        {
            switch (random.nextInt (6))
            {
                case 0:
                    return -1.5f;
                case 1:
                    return static_cast<float> (maxDelay);
                case 2:
                    return static_cast<float> (maxDelay) + 7.25f;
                case 3:
                    return static_cast<float> (random.nextInt (maxDelay + 1));
                default:
                    return random.nextFloat() * static_cast<float> (maxDelay);
            }
        };

        float input[512], delays[512], output[512];
        for (int block = 0; block < 600; ++block)
        {
            // Every third block has one sample, the others 1 to 512. That averages about 170
            // samples, so 600 blocks push some 100,000 samples and go round even the longest line
            // more than 25 times.
            const int n = block % 3 == 0 ? 1 : 1 + random.nextInt (512);
            const bool oneDelay = random.nextBool();
            const float delay = randomDelay();
            for (int i = 0; i < n; ++i)
            {
                input[i] = random.nextFloat() * 2.0f - 1.0f;
                // The array is filled even when the block has a single delay, because the
                // reference below is driven sample by sample in both modes.
                delays[i] = oneDelay ? delay : randomDelay();
            }

            // The two overloads share the line's state, so blocks of either kind must be able to
            // follow each other without a break in the output.
            if (oneDelay)
                line.process (input, delay, output, n);
            else
                line.process (input, delays, output, n);

            for (int i = 0; i < n; ++i)
            {
                // The push comes before the pop, so a delay of 0 returns the sample just written.
                reference.pushSample (0, input[i]);
                const float expected = reference.popSample (0, delays[i]);
                ASSERT_EQ (output[i], expected) << "longest delay " << maxDelay << ", block " << block << ", sample " << i << ", delay " << delays[i];
            }
        }
    }
}

TEST (BlendEngine, MatchesThePlainLoopSampleForSample)
{
    struct Case
    {
        const char* name;
        Set in, side, out;
        double rate;
    };
    const Case cases[] = {
        { "mono", Set::mono(), Set::disabled(), Set::mono(), 44100.0 },
        { "mono + side chain", Set::mono(), Set::mono(), Set::mono(), 48000.0 },
        { "stereo", Set::stereo(), Set::disabled(), Set::stereo(), 96000.0 },
        { "stereo + side chain", Set::stereo(), Set::mono(), Set::stereo(), 48000.0 },
        { "stereo + stereo side chain", Set::stereo(), Set::stereo(), Set::stereo(), 44100.0 },
        { "mono to stereo", Set::mono(), Set::disabled(), Set::stereo(), 48000.0 },
        { "mono to stereo + side chain", Set::mono(), Set::mono(), Set::stereo(), 384000.0 },
    };

    // Block sizes a host may use, from none to several of the engine's slices.
    const int blockSizes[] = { 512, 1, 0, 333, 1024, 4096, 64, 513, 17, 2000 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The rig and the reference loop live through the whole case without a reset, so even a
        // tiny difference in a smoother or average would be carried into later blocks and caught
        // there.
        ProcessorRig rig (c.rate, c.in, c.side, c.out);
        ASSERT_TRUE (rig.ok);
        ReferenceBlend reference;
        reference.prepare (c.rate);

        // The buffer is processed in place, so it needs room for whichever is larger, the inputs
        // with the side chain or the outputs: 4 for stereo with a stereo side chain, 2 for mono to
        // stereo.
        const int channels = juce::jmax (c.in.size() + c.side.size(), c.out.size());
        const bool sideActive = c.side.size() > 0;
        juce::Random random (60);
        juce::MidiBuffer midi;

        // About twelve seconds of noise with loud bursts, silences, and the odd sample that
        // is out of range or not finite; parameters move while earlier moves still glide.
        int done = 0;
        // The limit is 576000 samples whatever the rate, which is 12 s at 48 kHz and 6 s at 96
        // kHz. Empty blocks don't advance the count, but the other sizes in the cycle do.
        for (int block = 0; done < 12 * 48000; ++block)
        {
            const int n = blockSizes[block % (int) std::size (blockSizes)];

            // One parameter moves in every third block. Since the sizes repeat every ten blocks,
            // changes come to land on each size in turn, including the empty block, as in block
            // 12.
            if (block % 3 == 0)
            {
                switch (random.nextInt (7))
                {
                    case 0:
                        rig.set ("tilt", random.nextFloat() * 200.0f - 100.0f);
                        break;
                    case 1:
                        rig.set ("law", random.nextBool() ? 1.0f : 0.0f);
                        break;
                    case 2:
                        rig.set ("flipB", random.nextBool() ? 1.0f : 0.0f);
                        break;
                    case 3:
                        rig.set ("delayB", random.nextFloat() * 20.0f - 10.0f);
                        break;
                    case 4:
                        rig.set ("alignOn", random.nextInt (4) == 0 ? 0.0f : 1.0f);
                        break;
                    case 5:
                        rig.set ("inGain", random.nextFloat() * 48.0f - 24.0f);
                        break;
                    default:
                        rig.set ("trim", random.nextFloat() * 36.0f - 24.0f);
                        break;
                }
            }

            const float level = block % 41 == 40 ? 0.0f : (block % 29 == 28 ? 2.0e6f : 0.5f);
            juce::AudioBuffer<float> buffer (channels, n);
            // Channels that serve only as outputs are filled with noise too, so in mono to stereo
            // a right channel that isn't overwritten would be noticed.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);
            // The size check keeps indices 3 and 7 inside the block.
            if (n > 10 && block % 37 == 5)
            {
                buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
                buffer.setSample (channels - 1, 7, -std::numeric_limits<float>::infinity());
            }

            // The copy has to be made before processing, which overwrites the input in `buffer`.
            juce::AudioBuffer<float> expected (buffer);
            ReferenceBlend::Settings settings;
            // The settings are read back from the parameters rather than taken from the random
            // draws, so both sides work from the values the processor actually holds.
            settings.tilt = rig.get ("tilt");
            settings.law = rig.get ("law");
            settings.flipB = rig.get ("flipB");
            settings.delayB = rig.get ("delayB");
            settings.alignOn = rig.get ("alignOn");
            settings.inGain = rig.get ("inGain");
            settings.trim = rig.get ("trim");

            rig.processor.processMain (buffer, midi);
            reference.process (expected, c.in.size(), sideActive, c.out.size(), settings);

            // Only output channels are compared; what remains in the other channels is left open.
            // Equality also rules out NaN, which doesn't compare equal even to itself.
            for (int ch = 0; ch < c.out.size(); ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i)) << "block " << block << " of " << n << " samples, channel " << ch << ", sample " << i;

            // The meters are compared after each block, empty ones included, and just as exactly
            // as the sound.
            ASSERT_EQ (rig.processor.displayValues().levelA, reference.levelA) << "block " << block;
            ASSERT_EQ (rig.processor.displayValues().levelB, reference.levelB) << "block " << block;
            ASSERT_EQ (rig.processor.displayValues().correlation, reference.correlation) << "block " << block;
            done += n;
        }
    }
}
