/*
 * Checks the true-peak detector against a scalar reference that is fed the same samples.
 * Generators build signals from plain noise to NaN and infinities; the reference turns each into
 * expected levels, and the detector must give the same bits sample by sample, in blocks of mixed
 * sizes, with or without a levels buffer, and through the meter tap. Detector and reference both
 * carry history from one sample to the next, so each comparison starts with fresh objects and
 * feeds both in the same order.
 */
#include "family/IoStage.h"
#include "family/TruePeak.h"
#include "tests/reference/ScalarTruePeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Samples = std::vector<float>;
using Simd = family::TruePeak::Simd;

// Comparing bits is stricter than comparing floats: 0.0f and -0.0f count as different, and a NaN
// equals another NaN with the same payload, where == would call them unequal. memcpy reads the
// representation without breaking the aliasing rules.
std::uint32_t bitsOf (float x)
{
    std::uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

// The engine is seeded with take alone, so a failing sample index can be reproduced by running the
// test again.
Samples randomSignal (size_t n, unsigned take)
{
    std::mt19937 engine (take);
    std::uniform_real_distribution<float> amplitude (-1.0f, 1.0f);
    Samples s (n);
    for (auto& x : s)
        x = amplitude (engine);
    return s;
}

Samples alternating (size_t n)
{
    Samples s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = i % 2 == 0 ? 1.0f : -1.0f;
    return s;
}

/** Full-scale square wave, with a few periods so the steps fall at every branch phase. */
Samples squares (size_t n)
{
    // The result holds 7 * n samples, one run of n for each half period, and each run starts again
    // at +1. A half period of 3 gives + + + - - - and so on; n = 2048 gives 14336 samples.
    Samples s;
    for (const size_t halfPeriod : { 1, 2, 3, 5, 8, 13, 40 })
        for (size_t i = 0; i < n; ++i)
            s.push_back ((i / halfPeriod) % 2 == 0 ? 1.0f : -1.0f);
    return s;
}

/** A full-scale sine just below Nyquist, whose inter-sample peaks lie far above its samples. */
Samples nearNyquistSine (size_t n)
{
    Samples s (n);
    // At 0.4931 cycles per sample, neighbouring samples nearly swap sign, and their size swells
    // and fades as the phase drifts by 0.0069 cycles per sample against Nyquist. The phase is
    // computed in double and narrowed only at the end, so it stays accurate for large i.
    for (size_t i = 0; i < n; ++i)
        s[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 0.4931 * (double) i + 0.3);
    return s;
}

/** Random samples with NaN, infinities, signed zeros, denormals and huge values between them. */
Samples awkwardValues (size_t n)
{
    // 1.0e-40f lies below the smallest normal float, about 1.18e-38, and 3.0e38f lies close to the
    // largest, about 3.4e38, so adding two such values overflows to infinity.
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               -0.0f,
                               1.0e-40f,
                               -1.0e-40f,
                               3.0e38f,
                               -3.0e38f };
    auto s = randomSignal (n, 7);
    std::mt19937 engine (11);
    // Both bounds are inclusive, hence n - 1. n must be at least 1, as 0 would wrap round to a
    // huge upper bound.
    std::uniform_int_distribution<size_t> where (0, n - 1);
    // 40 rounds of 9 values make 360 writes. Positions may coincide, and then the later value
    // stays, so at most 360 samples are replaced.
    for (int i = 0; i < 40; ++i)
        for (const float v : specials)
            s[where (engine)] = v;
    return s;
}

struct Signal
{
    const char* name;
    Samples samples;
};

std::vector<Signal> signals()
{
    return { { "random", randomSignal (200000, 1) },
             { "alternating full scale", alternating (4096) },
             { "full-scale squares", squares (2048) },
             { "full-scale sine near Nyquist", nearNyquistSine (20000) },
             { "NaN, infinities and extremes", awkwardValues (50000) } };
}

Samples referenceLevels (const Samples& x)
{
    // A new reference for each call means that levels[i] depends on x[0] to x[i] and on nothing
    // from an earlier signal.
    corvane::test::ScalarTruePeak reference;
    Samples levels (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        levels[i] = reference.process (x[i]);
    return levels;
}

std::vector<Simd> instructionSets()
{
    // Without AVX the list holds the baseline alone, so the tests that loop over it still pass
    // there but say nothing about the AVX path.
    std::vector<Simd> sets{ Simd::baseline };
    if (family::TruePeak::avxAvailable())
        sets.push_back (Simd::avx);
    return sets;
}

const char* nameOf (Simd simd)
{
    return simd == Simd::avx ? "AVX" : "baseline";
}

/** Number of levels whose bits differ; the first difference goes into the failure message. */
size_t countDifferences (const Samples& expected, const Samples& actual, std::string& first)
{
    size_t differences = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The increment runs only when the bits differ, and the old count is 0 only for the first
        // difference, so later ones leave the message alone. actual must be at least as long as
        // expected.
        if (bitsOf (expected[i]) != bitsOf (actual[i]) && differences++ == 0)
            first = "sample " + std::to_string (i) + ": " + std::to_string (expected[i]) + " vs " + std::to_string (actual[i]);
    }
    return differences;
}
} // namespace

//==============================================================================
TEST (TruePeak, ChoosesAvxWhenTheMachineHasIt)
{
    const auto expected = family::TruePeak::avxAvailable() ? Simd::avx : Simd::baseline;
    EXPECT_EQ (family::TruePeak().instructionSet(), expected);
    // Asking for AVX is a request: on a machine without it the detector is expected to fall back
    // to the baseline.
    EXPECT_EQ (family::TruePeak (Simd::avx).instructionSet(), expected);
    EXPECT_EQ (family::TruePeak (Simd::baseline).instructionSet(), Simd::baseline);
}

TEST (TruePeak, SampleBySampleMatchesTheScalarReferenceBitForBit)
{
    for (const auto& signal : signals())
    {
        SCOPED_TRACE (signal.name);
        const auto expected = referenceLevels (signal.samples);

        family::TruePeak detector (Simd::baseline);
        Samples levels;
        for (const float x : signal.samples)
            levels.push_back (detector.process (x));

        std::string first;
        EXPECT_EQ (countDifferences (expected, levels, first), 0u) << first;
    }
}

TEST (TruePeak, BlocksMatchTheScalarReferenceBitForBit)
{
    // Sizes below, at and above the group sizes (8 and 16) and the staging chunk (256),
    // so groups, leftover samples and chunk seams all meet the ring at every position.
    const int blockSizes[] = { 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 255, 256, 257, 511, 512, 513, 1000, 4096 };

    for (const auto simd : instructionSets())
    {
        for (const auto& signal : signals())
        {
            SCOPED_TRACE (testing::Message() << nameOf (simd) << ", " << signal.name);
            const auto& x = signal.samples;
            const auto expected = referenceLevels (x);

            family::TruePeak detector (simd);
            Samples levels (x.size());
            size_t peakDifferences = 0;

            // b cycles through the 20 sizes, which add up to 7672 samples a round. The last block
            // is cut to what remains: in the 4096-sample signal, 3576 samples are used up when
            // size 4096 comes round, so that block gets 520.
            for (size_t start = 0, b = 0; start < x.size(); ++b)
            {
                const size_t n = std::min ((size_t) blockSizes[b % std::size (blockSizes)], x.size() - start);
                const float peak = detector.processBlock (x.data() + start, (int) n, levels.data() + start);

                // What the meter did with per-sample levels: a running juce::jmax from 0.
                float expectedPeak = 0.0f;
                // juce::jmax (a, b) gives b only when a < b, which is false for a NaN, so a NaN
                // level leaves the running peak as it was. The block peak has to follow the same
                // rule.
                for (size_t i = start; i < start + n; ++i)
                    expectedPeak = juce::jmax (expectedPeak, expected[i]);
                peakDifferences += bitsOf (peak) != bitsOf (expectedPeak) ? 1 : 0;

                start += n;
            }

            std::string first;
            EXPECT_EQ (countDifferences (expected, levels, first), 0u) << first;
            EXPECT_EQ (peakDifferences, 0u);
        }
    }
}

TEST (TruePeak, BlocksWithoutLevelsReturnTheSamePeak)
{
    // The length must be a multiple of 512, because the loop below passes full blocks without
    // trimming the last one.
    const auto x = awkwardValues (4096);

    for (const auto simd : instructionSets())
    {
        SCOPED_TRACE (nameOf (simd));
        // Two detectors, since a second pass through the same one would start from the history the
        // first pass left behind.
        family::TruePeak withLevels (simd), withoutLevels (simd);
        Samples levels (x.size());

        for (size_t start = 0; start < x.size(); start += 512)
        {
            const float a = withLevels.processBlock (x.data() + start, 512, levels.data() + start);
            const float b = withoutLevels.processBlock (x.data() + start, 512);
            EXPECT_EQ (bitsOf (a), bitsOf (b)) << start;
        }

        // An empty block reports 0, whatever the blocks before it held.
        EXPECT_EQ (withLevels.processBlock (x.data(), 0), 0.0f);
    }
}

TEST (TruePeak, MeterTapPeaksMatchTheScalarReference)
{
    const auto left = randomSignal (4800, 3);
    const auto right = nearNyquistSine (4800);
    const Samples* channels[] = { &left, &right };
    // The references live outside the block loop, as the stage does, so the history runs on across
    // the ten blocks of 480 samples.
    corvane::test::ScalarTruePeak references[2];

    family::IoStage stage;
    stage.truePeak = true;

    for (int start = 0; start < 4800; start += 480)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, channels[c]->data() + start, 480);
        stage.feedMeter (stage.outTap, buffer);

        for (int c = 0; c < 2; ++c)
        {
            float expected = 0.0f;
            for (int i = start; i < start + 480; ++i)
                expected = juce::jmax (expected, references[c].process ((*channels[c])[(size_t) i]));

            // Reading the peak also sets it back to 0, so that a loud block cannot hide a wrong
            // peak in the next one.
            EXPECT_EQ (bitsOf (stage.outTap.peak[c].exchange (0.0f)), bitsOf (expected)) << "channel " << c << ", block at " << start;
        }
    }
}
