// A long, hostile session on one processor: a million blocks of random sizes, automation,
// bypass, Align presses, layout and rate changes, and bursts of broken input.
#include "tests/ProcessorTestHook.h"
#include "tests/unit/AudioThreadWatch.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>

using namespace corvane::test;
using Set = juce::AudioChannelSet;

namespace
{
struct SoakLayout
{
    Set in, side, out;
};

const SoakLayout soakLayouts[] = {
    { Set::mono(), Set::disabled(), Set::mono() },
    { Set::mono(), Set::disabled(), Set::stereo() },
    { Set::stereo(), Set::disabled(), Set::stereo() },
    { Set::mono(), Set::mono(), Set::mono() },
    { Set::stereo(), Set::stereo(), Set::stereo() },
    { Set::mono(), Set::stereo(), Set::stereo() },
};

const double soakRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

constexpr int maxBlock = 8192;
constexpr int bufferChannels = 4;
constexpr float cleanLevel = 0.5f;

/** Cheap noise for a million blocks: xorshift32. */
struct Noise
{
    explicit Noise (juce::uint32 take)
        : state (take)
    {
    }

    juce::uint32 next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    float bipolar() noexcept { return static_cast<float> (next() >> 8) * (2.0f / 16777216.0f) - 1.0f; }

    juce::uint32 state;
};

/** What a burst of broken input is made of: not-a-number, infinities, full scale and the
    largest finite float. */
float badSample (Noise& noise) noexcept
{
    switch (noise.next() % 6)
    {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return std::numeric_limits<float>::infinity();
        case 2:
            return -std::numeric_limits<float>::infinity();
        case 3:
            return 1.0f;
        case 4:
            return -1.0f;
        default:
            return std::numeric_limits<float>::max();
    }
}

/** Most blocks are short (0 to 64 samples) so that a million of them run in seconds; one
    in two hundred is anything up to 8192. */
int blockSize (juce::Random& random) noexcept
{
    const int pick = random.nextInt (1000);
    if (pick < 20)
        return 0;
    if (pick < 995)
        return 1 + random.nextInt (64);
    return 1 + random.nextInt (maxBlock);
}

bool finite (float x) noexcept { return std::isfinite (x); }

/** What a meter does every frame: takes the tap's values out and leaves zeros. */
struct TapReading
{
    explicit TapReading (family::IoStage::MeterTap& tap) noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            peak[c] = tap.peak[c].exchange (0.0f);
            sumSquares[c] = tap.sumSquares[c].exchange (0.0f);
        }
        samples = tap.samples.exchange (0);
        clip = tap.clip.exchange (false);
    }

    bool finiteIn (int c) const noexcept { return finite (peak[c]) && finite (sumSquares[c]); }
    bool allFinite() const noexcept { return finiteIn (0) && finiteIn (1); }
    bool belowFullScale (int c) const noexcept { return finiteIn (c) && peak[c] < 1.0f; }

    float peak[2]{}, sumSquares[2]{};
    int samples = 0;
    bool clip = false;
};
} // namespace

TEST (Soak, AMillionBlocksOfHostileSession)
{
    constexpr int totalBlocks = 1000000;
    constexpr int blocksPerPrepare = 40000; // 25 layouts and rates in one run
    constexpr int meterFrame = 256;
    constexpr int messageFrame = 1000;

    juce::Random random (20240611);
    juce::Random correctionRandom (7);
    Noise noise (0x9e3779b9u);

    TorviAudioProcessor p;
    juce::AudioBuffer<float> storage (bufferChannels, maxBlock);
    juce::MidiBuffer midi;
    auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 9);
    const int bypassIndex = 7;
    ASSERT_EQ (params[bypassIndex], p.getBypassParameter());

    int numIn = 0, numSide = 0, numOut = 0;
    double rate = 0.0;
    int burstLeft = 0;
    int lastBadBlock = -1;
    int samplesSinceBad = 0;
    bool flushedAtLastRead = true, badSinceRead = false, preparedSinceBad = false;
    juce::int64 samplesRun = 0;
    int prepares = 0, alignPresses = 0, cancels = 0, capturesCompleted = 0, alignsFinished = 0, correctionsApplied = 0;
    int allocations = 0, unexpectedLocks = 0, nonFiniteOutputBlocks = 0, badPublishedValues = 0, meterReadsNotRecovered = 0;

    for (int block = 0; block < totalBlocks; ++block)
    {
        if (block % blocksPerPrepare == 0)
        {
            const auto& layout = soakLayouts[(size_t) (prepares % (int) std::size (soakLayouts))];
            rate = soakRates[(size_t) ((prepares * 3) % (int) std::size (soakRates))];
            juce::AudioProcessor::BusesLayout buses;
            buses.inputBuses.add (layout.in);
            buses.inputBuses.add (layout.side);
            buses.outputBuses.add (layout.out);

            p.releaseResources();
            ASSERT_TRUE (p.setBusesLayout (buses)) << "prepare " << prepares;
            p.prepareToPlay (rate, maxBlock);
            numIn = layout.in.size();
            numSide = layout.side.size();
            numOut = layout.out.size();
            ++prepares;
            preparedSinceBad = true;
        }

        // Automation: now and then one parameter jumps anywhere in its range; bypass flips
        // more rarely, so that both fades and long stretches of each side are seen.
        if (random.nextInt (20) == 0)
        {
            const int pick = random.nextInt (params.size() - 1);
            auto* param = params[pick < bypassIndex ? pick : pick + 1];
            param->setValueNotifyingHost (random.nextFloat());
        }
        // Now and then Align's answer comes with a six-section correction fitted where B
        // Offset stands, which then plays until the offset, the polarity or a switch moves.
        if (correctionRandom.nextInt (2000) == 0)
        {
            BandPhase correction;
            for (int k = 0; k < BandPhase::maxSections; ++k)
                correction.sections[(size_t) k] = { 40.0 * std::pow (2.5, k) * (1.0 + correctionRandom.nextDouble()), 0.3 + 4.0 * correctionRandom.nextDouble(), k % 2 == 0 ? BandPhase::Path::a : BandPhase::Path::b };
            correction.count = BandPhase::maxSections;
            correction.offsetMs = p.parameterState().getRawParameterValue ("delayB")->load();
            correction.flip = correctionRandom.nextBool();
            p.applyAlignResult (correction.offsetMs, correction.flip, correction);
            correctionsApplied += BandPhase::isValid (correction, rate) ? 1 : 0;
        }
        if (random.nextInt (3000) == 0)
        {
            auto* bypass = p.getBypassParameter();
            bypass->setValueNotifyingHost (bypass->getValue() > 0.5f ? 0.0f : 1.0f);
        }
        if (random.nextInt (5000) == 0)
            p.ioStage().truePeak.store (!p.ioStage().truePeak.load());

        // Listening lasts until a clear window or 30 s of audio: unrelated noise takes the 30 s
        // (or a prepare starts it again), unless every second capture is cancelled first.
        const int press = random.nextInt (1000);
        if (press == 0 && p.alignView().state == TorviAudioProcessor::alignIdle)
        {
            p.requestAlign();
            if (p.alignView().state == TorviAudioProcessor::alignListening)
                ++alignPresses;
        }
        else if (press == 1 && alignPresses % 2 == 0 && p.alignView().state == TorviAudioProcessor::alignListening)
        {
            p.requestAlign();
            cancels += p.alignView().state == TorviAudioProcessor::alignIdle ? 1 : 0;
        }

        if (burstLeft == 0 && random.nextInt (20000) == 0)
            burstLeft = 1 + random.nextInt (5);

        const int n = blockSize (random);
        const int channels = juce::jmax (numIn + numSide, numOut);
        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, n);
        const bool bad = burstLeft > 0;
        // Every other layout, the mics hear one source (B the same noise as A), so that
        // captures end with a result; otherwise unrelated noise, refused until the limit.
        const bool oneSource = prepares % 2 == 0;
        for (int c = 0; c < channels; ++c)
        {
            float* x = buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = oneSource && c > 0 ? buffer.getSample (0, i) : cleanLevel * noise.bipolar();
            if (bad)
                for (int i = 0; i < n; i += 1 + (int) (noise.next() % 4))
                    x[i] = badSample (noise);
        }
        if (bad)
        {
            --burstLeft;
            lastBadBlock = block;
            samplesSinceBad = 0;
            badSinceRead = true;
            preparedSinceBad = false;
        }
        else
        {
            samplesSinceBad += n;
        }

        const int handedBefore = TorviAudioProcessorTestHook::windowsHandedOver (p);
        const int toldBefore = TorviAudioProcessorTestHook::eventsTold (p);
        {
            AudioThreadWatch watch;
            p.processBlock (buffer, midi);
            const int handed = TorviAudioProcessorTestHook::windowsHandedOver (p);
            const int told = TorviAudioProcessorTestHook::eventsTold (p);
            capturesCompleted += handed > handedBefore ? 1 : 0;
            allocations += watch.allocations();
            // The one wake-up of the worker for each event it is told of may lock.
            unexpectedLocks += juce::jmax (0, watch.locks() - (told - toldBefore));
        }
        samplesRun += n;

        // The input is cleaned before anything keeps it, so the output is always finite.
        bool outputFinite = true;
        for (int c = 0; c < numOut; ++c)
        {
            const float* y = buffer.getReadPointer (c);
            for (int i = 0; i < n; ++i)
                outputFinite = outputFinite && finite (y[i]);
        }
        nonFiniteOutputBlocks += outputFinite ? 0 : 1;

        // Levels and correlation are finite on every block; once clean input flows through
        // the main path (which bypass skips) the levels are those of the clean input again.
        const float levelA = p.displayValues().levelA, levelB = p.displayValues().levelB, corr = p.displayValues().correlation;
        bool published = finite (levelA) && finite (levelB) && finite (corr) && std::abs (corr) <= 1.001f;
        if (!bad && n > 0 && p.getBypassParameter()->getValue() < 0.5f)
            published = published && levelA <= cleanLevel && levelB <= cleanLevel;
        badPublishedValues += published ? 0 : 1;

        if (block % meterFrame == meterFrame - 1)
        {
            const TapReading in (p.ioStage().inTap), out (p.ioStage().outTap);
            // The output tap only ever sees finite audio. The input tap sees the host's raw
            // input: it is clean from the first reading after the true-peak detectors' 32
            // samples of memory had played out the burst. A layout change can park the
            // second detector with the burst still in its memory until stereo input comes
            // back, so that channel counts only while the layout stays.
            bool recovered = out.allFinite();
            if (flushedAtLastRead && !badSinceRead)
                recovered = recovered && !in.clip && in.belowFullScale (0) && (preparedSinceBad || in.belowFullScale (1));
            meterReadsNotRecovered += recovered ? 0 : 1;
            flushedAtLastRead = samplesSinceBad >= 32;
            badSinceRead = false;
        }

        if (block % messageFrame == 0)
        {
            const bool wasAnalysing = p.alignView().state == TorviAudioProcessor::alignAnalysing;
            corvane::dispatchPendingMessages();
            alignsFinished += wasAnalysing && p.alignView().state == TorviAudioProcessor::alignIdle ? 1 : 0;
        }
    }

    // The last analysis lands on the message thread.
    if (p.alignView().state == TorviAudioProcessor::alignAnalysing)
    {
        EXPECT_TRUE (pumpMessagesUntil ([&]
                                        { return p.alignView().state == TorviAudioProcessor::alignIdle; },
                                        10000));
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (unexpectedLocks, 0);
    EXPECT_EQ (nonFiniteOutputBlocks, 0);
    EXPECT_EQ (badPublishedValues, 0);
    EXPECT_EQ (meterReadsNotRecovered, 0);

    // The session really went through what it claims.
    EXPECT_EQ (prepares, totalBlocks / blocksPerPrepare);
    EXPECT_GE (alignPresses, 10);
    EXPECT_GE (cancels, 1);
    EXPECT_GE (capturesCompleted, 5);
    EXPECT_GE (alignsFinished, 5);
    EXPECT_GE (correctionsApplied, 100);
    EXPECT_NE (lastBadBlock, -1);
    EXPECT_LT (samplesRun, juce::int64 (100000000));
    std::cout << "soak: " << totalBlocks << " blocks, " << samplesRun << " samples, " << prepares << " prepares, " << alignPresses << " Align presses, " << cancels << " cancelled, "
              << capturesCompleted << " captures completed, " << correctionsApplied << " corrections applied" << std::endl;
}
