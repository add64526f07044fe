#include "family/IoStage.h"
#include "family/TruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using Tap = family::IoStage::MeterTap;
using Samples = std::vector<float>;

/** What the level meter takes out of a tap on one tick. */
struct Taken
{
    float peak[2];
    float sumSquares[2];
    int samples;
    bool clip;
    int channels;
};

Taken take (Tap& tap)
{
    Taken t{};
    t.samples = tap.samples.exchange (0);
    t.clip = tap.clip.exchange (false);
    for (int c = 0; c < 2; ++c)
    {
        t.peak[c] = tap.peak[c].exchange (0.0f);
        t.sumSquares[c] = tap.sumSquares[c].exchange (0.0f);
    }
    t.channels = tap.channels.load();
    return t;
}

juce::AudioBuffer<float> makeBuffer (const std::vector<Samples>& channels)
{
    const int n = channels.empty() ? 0 : (int) channels.front().size();
    juce::AudioBuffer<float> buffer ((int) channels.size(), n);
    for (size_t c = 0; c < channels.size(); ++c)
    {
        EXPECT_EQ ((int) channels[c].size(), n);
        buffer.copyFrom ((int) c, 0, channels[c].data(), n);
    }
    return buffer;
}

Samples constant (size_t n, float value) { return Samples (n, value); }

Samples join (Samples a, const Samples& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** A sine at a quarter of the sample rate whose samples all lie at +/-0.70711 (+ + - -). */
Samples quarterRateSine (size_t n)
{
    Samples s (n);
    for (size_t i = 0; i < n; ++i)
        s[i] = (float) std::sin (juce::MathConstants<double>::halfPi * (double) i + juce::MathConstants<double>::pi / 4.0);
    return s;
}
} // namespace

//==============================================================================
TEST (TruePeak, EachBranchIsNormalisedToUnityGain)
{
    const family::TruePeak detector;
    const auto& c = detector.coefficients();

    for (size_t k = 0; k < 4; ++k)
    {
        double sum = 0.0;
        for (size_t j = 0; j < 32; ++j)
            sum += c[4 * j + k];
        EXPECT_NEAR (sum, 1.0, 1e-6) << "branch " << k;
    }

    // Branch 3 was a single 1.0 before normalising, so it stays exactly 1.0: the input
    // delayed by 15 samples. Every other tap of that branch and the last tap are zero.
    EXPECT_EQ (c[63], 1.0f);
    for (size_t i = 3; i < 127; i += 4)
        EXPECT_NEAR (c[i], i == 63 ? 1.0f : 0.0f, 1e-9f) << i;
    EXPECT_EQ (c[127], 0.0f);

    // Around the centre: the windowed-sinc values divided by the branch sums before normalising.
    const double branchSum[4] = { 1.0000058, 1.0000123, 1.0000057, 1.0 };
    const double centre[8] = { 0.297363, 0.634028, 0.899399, 1.0, 0.899399, 0.634028, 0.297363, 0.0 };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR (c[60 + i], centre[i] / branchSum[(60 + i) % 4], 1e-6) << 60 + i;
}

TEST (TruePeak, LevelsOfTellingSignals)
{
    struct Case
    {
        const char* name;
        Samples signal;
        float samplePeak, truePeak, tolerance;
        bool clip;
    };
    const Case cases[] = {
        // From a fresh detector: the onset of the sine overshoots a little.
        { "quarter-rate sine", quarterRateSine (256), 0.70711f, 1.0117f, 2e-4f, false },
        { "single full-scale sample", join (join (constant (64, 0.0f), { 1.0f }), constant (64, 0.0f)), 1.0f, 1.0f, 1e-6f, false },
        { "step to full scale", join (constant (64, 0.0f), constant (128, 1.0f)), 1.0f, 1.134f, 1e-3f, true },
        // The overshoot reads above full scale, but clips are judged on the samples alone.
        { "step to 0.95", join (constant (64, 0.0f), constant (128, 0.95f)), 0.95f, 0.95f * 1.134f, 1e-3f, false },
    };

    for (const auto& c : cases)
    {
        for (const bool truePeak : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.name << (truePeak ? ", true peak" : ", sample peak"));
            family::IoStage stage;
            stage.truePeak = truePeak;

            // Both channels carry the signal; each has its own detector.
            stage.feedMeter (stage.outTap, makeBuffer ({ c.signal, c.signal }));
            const auto t = take (stage.outTap);

            const float expected = truePeak ? c.truePeak : c.samplePeak;
            EXPECT_NEAR (t.peak[0], expected, c.tolerance);
            EXPECT_NEAR (t.peak[1], expected, c.tolerance);
            EXPECT_EQ (t.clip, c.clip);
            EXPECT_EQ (t.samples, (int) c.signal.size());
        }
    }
}

TEST (TruePeak, SteadySineReadsItsRealAmplitude)
{
    family::IoStage stage;
    stage.truePeak = true;
    const auto sine = quarterRateSine (256); // whole periods, so blocks join seamlessly

    stage.feedMeter (stage.inTap, makeBuffer ({ sine }));
    take (stage.inTap);

    stage.feedMeter (stage.inTap, makeBuffer ({ sine }));
    EXPECT_NEAR (take (stage.inTap).peak[0], 1.0f, 1e-3f);

    stage.truePeak = false;
    stage.feedMeter (stage.inTap, makeBuffer ({ sine }));
    EXPECT_NEAR (take (stage.inTap).peak[0], 0.70711f, 1e-5f);
}

TEST (TruePeak, DetectorRestsWhileTruePeakIsOff)
{
    family::IoStage stage;
    stage.truePeak = true;
    stage.feedMeter (stage.inTap, makeBuffer ({ constant (64, 1.0f) }));
    take (stage.inTap);

    stage.truePeak = false;
    stage.feedMeter (stage.inTap, makeBuffer ({ constant (64, 0.0f) }));
    EXPECT_EQ (take (stage.inTap).peak[0], 0.0f);

    // Back on, the first outputs still come from the samples of the last true-peak block.
    stage.truePeak = true;
    stage.feedMeter (stage.inTap, makeBuffer ({ constant (4, 0.0f) }));
    EXPECT_GT (take (stage.inTap).peak[0], 0.9f);
}

//==============================================================================
TEST (IoStage, ClipRules)
{
    struct Case
    {
        const char* name;
        std::vector<Samples> blocks;
        std::vector<bool> clipAfterEach;
    };
    const Case cases[] = {
        { "one sample above full scale", { { 0.0f, 1.0001f, 0.0f } }, { true } },
        { "two near full scale", { { 0.9996f, 0.9996f, 0.0f } }, { false } },
        { "three near full scale", { { 0.9996f, 0.9996f, 0.9996f } }, { true } },
        { "three at negative full scale", { { -1.0f, -1.0f, -1.0f } }, { true } },
        { "run broken below 0.9995", { { 0.9996f, 0.9996f, 0.9994f, 0.9996f, 0.9996f } }, { false } },
        { "run carries across blocks", { { 0.9996f, 0.9996f }, { 0.9996f } }, { false, true } },
        { "quiet block ends the run", { { 0.9996f, 0.9996f }, { 0.5f }, { 0.9996f } }, { false, false, false } },
        { "a sample above full scale keeps the run", { { 0.9996f, 0.9996f, 1.0001f }, { 0.9996f } }, { true, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        family::IoStage stage;
        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            stage.feedMeter (stage.inTap, makeBuffer ({ c.blocks[b] }));
            EXPECT_EQ (take (stage.inTap).clip, c.clipAfterEach[b]) << "block " << b;
        }
    }
}

TEST (IoStage, MatchesASampleBySampleMeter)
{
    // Blocks of every length up to 700 samples: quiet noise, runs at and above full scale
    // anywhere in a block, NaN and infinities. Peaks, clips and counts must be exactly what
    // a sample-by-sample meter finds; the energy, summed in lanes, within float rounding.
    family::IoStage stage;
    juce::Random random (70);
    int run[2]{};
    const float specials[] = { 0.9995f, 0.9996f, -1.0f, 1.0f, 1.0001f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };

    for (int block = 0; block < 600; ++block)
    {
        const int n = random.nextInt (701);
        std::vector<Samples> channels (2, Samples ((size_t) n));
        for (auto& x : channels)
        {
            for (auto& v : x)
                v = random.nextFloat() - 0.5f;
            for (int k = random.nextInt (4); k > 0 && n > 0; --k)
            {
                const int at = random.nextInt (n), length = 1 + random.nextInt (4);
                const float value = specials[random.nextInt ((int) std::size (specials))];
                for (int i = at; i < juce::jmin (n, at + length); ++i)
                    x[(size_t) i] = value;
            }
        }

        bool clip = false;
        float peak[2]{};
        double energy[2]{};
        for (int c = 0; c < 2; ++c)
        {
            for (const float v : channels[(size_t) c])
            {
                const float mag = std::abs (v);
                if (mag > 1.0f)
                    clip = true;
                else if (mag >= 0.9995f)
                {
                    if (run[c] >= 2)
                        clip = true;
                    ++run[c];
                }
                else
                    run[c] = 0;
                peak[c] = juce::jmax (peak[c], mag);
                energy[c] += (double) v * v;
            }
        }

        stage.feedMeter (stage.inTap, makeBuffer (channels));
        const auto t = take (stage.inTap);
        ASSERT_EQ (t.clip, clip) << "block " << block;
        ASSERT_EQ (t.samples, n);
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_EQ (t.peak[c], peak[c]) << "block " << block << ", channel " << c;
            if (std::isfinite (energy[c]))
                ASSERT_NEAR (t.sumSquares[c], energy[c], 1.0e-5 * energy[c] + 1.0e-30) << "block " << block << ", channel " << c;
            else
                ASSERT_FALSE (std::isfinite (t.sumSquares[c])) << "block " << block << ", channel " << c;
        }
    }
}

TEST (IoStage, ClipRunsAreCountedPerChannel)
{
    family::IoStage stage;
    stage.feedMeter (stage.inTap, makeBuffer ({ { 0.9996f, 0.9996f }, { 0.9996f, 0.9996f } }));
    EXPECT_FALSE (take (stage.inTap).clip);

    stage.feedMeter (stage.inTap, makeBuffer ({ { 0.0f }, { 0.9996f } }));
    EXPECT_TRUE (take (stage.inTap).clip);
}

TEST (IoStage, OnlyTheFirstTwoChannelsAreMeasured)
{
    struct Case
    {
        int channels, measured;
    };
    for (const auto c : { Case{ 1, 1 }, Case{ 2, 2 }, Case{ 3, 2 } })
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels");
        family::IoStage stage;
        auto& tap = stage.inTap;
        tap.peak[1] = 0.125f;
        tap.sumSquares[1] = 3.0f;

        // Channel 0 at 0.5, channel 1 at 0.25, a third at a clipping 1.5.
        const std::vector<Samples> all{ constant (8, 0.5f), constant (8, -0.25f), constant (8, 1.5f) };
        stage.feedMeter (tap, makeBuffer (std::vector<Samples> (all.begin(), all.begin() + c.channels)));
        const auto t = take (tap);

        EXPECT_EQ (t.channels, c.measured);
        EXPECT_EQ (t.peak[0], 0.5f);
        EXPECT_EQ (t.sumSquares[0], 2.0f);
        EXPECT_EQ (t.peak[1], c.measured == 1 ? 0.125f : 0.25f);
        EXPECT_EQ (t.sumSquares[1], c.measured == 1 ? 3.0f : 3.5f);
        EXPECT_EQ (t.samples, 8);
        EXPECT_FALSE (t.clip);
    }
}

TEST (IoStage, BufferWithoutChannelsOnlyCountsSamples)
{
    family::IoStage stage;
    auto& tap = stage.inTap;
    tap.peak[0] = 0.25f;
    tap.peak[1] = 0.5f;
    tap.sumSquares[0] = 1.0f;
    tap.sumSquares[1] = 2.0f;
    tap.samples = 5;

    for (const bool truePeak : { false, true })
    {
        stage.truePeak = truePeak;
        stage.feedMeter (tap, juce::AudioBuffer<float> (0, 64));
    }

    const auto t = take (tap);
    EXPECT_EQ (t.channels, 0);
    EXPECT_EQ (t.samples, 5 + 128);
    EXPECT_EQ (t.peak[0], 0.25f);
    EXPECT_EQ (t.peak[1], 0.5f);
    EXPECT_EQ (t.sumSquares[0], 1.0f);
    EXPECT_EQ (t.sumSquares[1], 2.0f);
    EXPECT_FALSE (t.clip);
}

TEST (IoStage, CountersSaturateInsteadOfWrapping)
{
    constexpr int most = std::numeric_limits<int>::max();
    family::IoStage stage;
    auto& tap = stage.inTap;

    // Twelve hours at 48 kHz with no meter reading: 2^31 samples and more, fed as
    // channel-less blocks of 2^29 so nothing is allocated for them.
    const juce::AudioBuffer<float> noChannels (0, 1 << 29);
    for (int i = 0; i < 5; ++i)
        stage.feedMeter (tap, noChannels);
    EXPECT_EQ (tap.samples.load(), most);

    tap.samples = most - 3;
    stage.feedMeter (tap, makeBuffer ({ constant (8, 0.5f) }));
    EXPECT_EQ (take (tap).samples, most);

    // A run of samples flat at full scale that has lasted for ever still counts as a clip.
    tap.clipRun[0] = most - 1;
    for (int block = 0; block < 3; ++block)
    {
        stage.feedMeter (tap, makeBuffer ({ constant (2, 0.9996f) }));
        EXPECT_TRUE (take (tap).clip) << "block " << block;
        EXPECT_EQ (tap.clipRun[0], most);
    }
}

TEST (IoStage, AccumulatesUntilTheMeterReads)
{
    family::IoStage stage;
    auto& tap = stage.outTap;
    stage.feedMeter (tap, makeBuffer ({ { 0.5f, -0.25f }, { 0.125f, 0.0f } }));
    stage.feedMeter (tap, makeBuffer ({ { -0.75f, 0.0f }, { 0.5f, 0.5f } }));
    stage.feedMeter (tap, makeBuffer ({ { 0.25f, 0.25f, 0.25f }, { 0.0f, 0.0f, -0.375f } }));

    const auto t = take (tap);
    EXPECT_EQ (t.peak[0], 0.75f);
    EXPECT_EQ (t.peak[1], 0.5f);
    EXPECT_EQ (t.sumSquares[0], 1.0625f);
    EXPECT_EQ (t.sumSquares[1], 0.65625f);
    EXPECT_EQ (t.samples, 7);
    EXPECT_EQ (t.channels, 2);

    // A read starts afresh: a quieter block than before is reported as it is.
    stage.feedMeter (tap, makeBuffer ({ { 0.125f }, { -0.0625f } }));
    const auto next = take (tap);
    EXPECT_EQ (next.peak[0], 0.125f);
    EXPECT_EQ (next.peak[1], 0.0625f);
    EXPECT_EQ (next.sumSquares[0], 0.015625f);
    EXPECT_EQ (next.samples, 1);
}

TEST (IoStage, ReaderExchangesLoseAndDoubleCountNothing)
{
    // The audio thread feeds for about two seconds while the meter keeps taking values out.
    // Each block's sum of squares is a whole multiple of 8 and the block count is capped, so
    // no float sum in the tap ever needs more than 24 bits, even if the reader were never
    // scheduled: what was taken plus what is left must equal what was fed exactly.
    constexpr int blockSize = 512;
    constexpr long long maxBlocks = 1'500'000;
    const float levels[] = { 0.25f, 0.5f, 0.75f, 0.5f };

    std::vector<juce::AudioBuffer<float>> blocks;
    for (const float level : levels)
        blocks.push_back (makeBuffer ({ constant (blockSize, level), constant (blockSize, -level / 2.0f) }));

    family::IoStage stage;
    auto& tap = stage.inTap;
    std::atomic<bool> readerRunning{ false }, feederDone{ false };
    long long fedSamples = 0;
    double fedSquares[2] = {};

    auto feed = [&]
    {
        while (!readerRunning.load())
            std::this_thread::yield();

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (2);
        long long fed = 0;
        while (fed < maxBlocks && std::chrono::steady_clock::now() < end)
        {
            for (int i = 0; i < 64; ++i, ++fed)
            {
                const float level = levels[fed % 4];
                stage.feedMeter (tap, blocks[(size_t) (fed % 4)]);
                fedSamples += blockSize;
                fedSquares[0] += blockSize * (double) level * level;
                fedSquares[1] += blockSize * (double) level * level / 4.0;
            }
        }
        feederDone = true;
    };
    std::thread feeder (feed);

    long long takenSamples = 0;
    double takenSquares[2] = {};
    float maxPeak[2] = {};
    bool strangePeak = false, clipSeen = false, channelsWrong = false;

    auto collect = [&] (const Taken& t)
    {
        takenSamples += t.samples;
        clipSeen = clipSeen || t.clip;
        channelsWrong = channelsWrong || t.channels != 2;
        for (int c = 0; c < 2; ++c)
        {
            takenSquares[c] += t.sumSquares[c];
            maxPeak[c] = std::max (maxPeak[c], t.peak[c]);
            const float unit = c == 0 ? 0.25f : 0.125f;
            strangePeak = strangePeak || !(t.peak[c] == 0.0f || t.peak[c] == unit || t.peak[c] == 2 * unit || t.peak[c] == 3 * unit);
        }
    };

    readerRunning = true;
    while (!feederDone.load())
        collect (take (tap));
    feeder.join();
    collect (take (tap)); // what is left after the last read

    ASSERT_GT (fedSamples, 0);
    EXPECT_EQ (takenSamples, fedSamples);
    EXPECT_EQ (takenSquares[0], fedSquares[0]);
    EXPECT_EQ (takenSquares[1], fedSquares[1]);
    EXPECT_EQ (maxPeak[0], 0.75f);
    EXPECT_EQ (maxPeak[1], 0.375f);
    EXPECT_FALSE (strangePeak);
    EXPECT_FALSE (clipSeen);
    EXPECT_FALSE (channelsWrong);
}
