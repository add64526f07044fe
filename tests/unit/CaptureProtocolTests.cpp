// The capture's protocol between the audio thread, the worker and the host's own calls:
// the worker stopped between any two of its steps while the audio thread plays on, memory
// running out while the windows grow, and the second source lost while Align listens.
#include "tests/ProcessorTestHook.h"
#include "tests/unit/AudioThreadWatch.h"
#include "tests/unit/ProcessorRig.h"
#include "tests/unit/WorkerWatch.h"

#include <gtest/gtest.h>

using namespace corvane::test;
using Set = juce::AudioChannelSet;
using Step = TorviAudioProcessor::WorkerStep;

namespace
{
AlignResult unclearAnalysis (const float*, const float*, int, double, AlignAnalysis::Storage&)
{
    AlignResult r;
    r.message = AlignAnalysis::unclearMessage();
    return r;
}

bool waitForIdle (TorviAudioProcessor& p)
{
    return pumpMessagesUntil ([&]
                              { return p.alignView().state == TorviAudioProcessor::alignIdle; },
                              10000);
}

/** Plays noise on every input in blocks of 512 until seconds of it are heard. */
void play (ProcessorRig& rig, double rate, double seconds, int take)
{
    const auto length = static_cast<int> (seconds * rate);
    const auto a = noise (length, take, 0.3f);
    const auto b = noise (length, take + 1, 0.3f);
    rig.run ({ a, b });
}

/** A processor listening on a stereo track, its delayB and flipB set beforehand. */
struct Listening
{
    explicit Listening (double rate)
        : rig (rate, Set::stereo(), Set::disabled(), Set::stereo())
    {
        rig.set ("delayB", 2.5f);
        rig.set ("flipB", 1.0f);
        rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
        rig.processor.requestAlign();
    }

    ProcessorRig rig;
};

const char* nameOf (Step step)
{
    switch (step)
    {
        case Step::look:
            return "look";
        case Step::taken:
            return "taken";
        case Step::analysing:
            return "analysing";
        case Step::judged:
            return "judged";
        case Step::resumed:
            return "resumed";
        case Step::concluded:
            return "concluded";
    }
    return "";
}
} // namespace

TEST (CaptureProtocol, TheLimitEndsTheCaptureWhereverTheWorkerStands)
{
    // The worker held at each of its steps in turn, mid-capture, while the audio thread
    // plays the blocks that reach the 30 s limit; let go, it must end the capture with the
    // last refusal, never listen on for ever. Then the same with the host changing the rate
    // right after the limit, while the worker is held: the capture starts again at the new
    // rate and ends at its own limit, unless it had ended already.
    const Step steps[] = { Step::look, Step::taken, Step::analysing, Step::judged, Step::resumed, Step::concluded };
    for (const bool rateChange : { false, true })
        for (const auto step : steps)
        {
            SCOPED_TRACE (juce::String (nameOf (step)) + (rateChange ? ", rate changed after the limit" : ""));
            Listening l (48000.0);
            auto& p = l.rig.processor;
            WorkerWatch worker (p);
            p.setAlignAnalysis (unclearAnalysis);

            play (l.rig, 48000.0, 3.5, 1); // one window handed over
            ASSERT_EQ (TorviAudioProcessorTestHook::windowsHandedOver (p), 1);
            worker.holdAt (step);
            // The rest of the 30 s in half seconds; the worker is held as it reaches the
            // step, at the latest with the next window, well before the limit.
            bool held = false;
            for (int k = 0; k < 54; ++k)
            {
                held = held || worker.waitUntilHeld (k == 0 ? 200 : 20);
                play (l.rig, 48000.0, 0.5, 3 + k);
            }
            EXPECT_TRUE (held || step == Step::concluded) << "held while the limit was played";
            if (step == Step::concluded)
            {
                ASSERT_TRUE (worker.waitUntilHeld()) << "the limit ends the capture";
            }
            EXPECT_FALSE (TorviAudioProcessorTestHook::stillRecording (p));
            if (rateChange)
            {
                p.prepareToPlay (96000.0, 512);
                EXPECT_EQ (p.alignView().length, step == Step::concluded ? 144000 : 288000);
            }
            worker.release();

            // A capture whose outcome is on its way keeps it; one still listening restarts.
            if (rateChange && step != Step::concluded)
            {
                ASSERT_TRUE (pumpMessagesUntil ([&]
                                                { return worker.waitUntilSettled (100); },
                                                10000));
                EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignListening) << "listening again, at the new rate";
                play (l.rig, 96000.0, 31.0, 5);
            }
            ASSERT_TRUE (waitForIdle (p)) << p.alignView().state;
            EXPECT_EQ (p.alignView().status, AlignAnalysis::unclearMessage());
            EXPECT_FLOAT_EQ (l.rig.get ("delayB"), 2.5f);
        }
}

TEST (CaptureProtocol, MemoryRunningOutWhileTheWindowsGrowEndsTheCapture)
{
    Listening l (48000.0);
    auto& p = l.rig.processor;
    play (l.rig, 48000.0, 1.0, 7);
    const auto bytes = p.captureBytes();
    ASSERT_EQ (bytes, 2u * 2u * 144000u * sizeof (float));

    {
        LargeAllocationsFail noMemory (bytes);
        EXPECT_NO_THROW (p.prepareToPlay (96000.0, 512));
    }
    EXPECT_EQ (p.captureBytes(), bytes) << "the windows it had are kept";
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignView().status, TorviAudioProcessor::AlignWorker::outOfMemoryMessage());
    EXPECT_FLOAT_EQ (l.rig.get ("delayB"), 2.5f);
    EXPECT_EQ (l.rig.get ("flipB"), 1.0f);

    // The audio thread plays on at the new rate without touching the windows; Align asks
    // for the memory it could not have.
    play (l.rig, 96000.0, 1.0, 9);
    p.requestAlign();
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignIdle);
    EXPECT_EQ (p.alignView().status, TorviAudioProcessor::AlignWorker::outOfMemoryMessage());

    // Once the host prepares with memory to spare, Align listens again.
    p.prepareToPlay (96000.0, 512);
    p.requestAlign();
    EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
    EXPECT_EQ (p.captureBytes(), 2u * 2u * 288000u * sizeof (float));
}

TEST (CaptureProtocol, LosingTheSecondSourceWhileListeningEndsTheCapture)
{
    // The host takes the layout down to a mono track alone while Align listens: A must not
    // be captured against itself and taken for aligned.
    const struct
    {
        const char* name;
        double rate;
    } cases[] = { { "at the same rate", 48000.0 }, { "at a new rate", 96000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Listening l (48000.0);
        auto& p = l.rig.processor;
        play (l.rig, 48000.0, 1.0, 11);

        p.releaseResources();
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (Set::mono());
        mono.inputBuses.add (Set::disabled());
        mono.outputBuses.add (Set::mono());
        ASSERT_TRUE (p.setBusesLayout (mono));
        p.prepareToPlay (c.rate, 512);

        const auto a = noise (512, 13, 0.3f);
        juce::AudioBuffer<float> block (1, 512);
        juce::MidiBuffer midi;
        int locks = 0, allocations = 0;
        for (int i = 0; i < 4 * 94; ++i)
        {
            block.copyFrom (0, 0, a.data(), 512);
            AudioThreadWatch watch;
            p.processBlock (block, midi);
            locks += watch.locks();
            allocations += watch.allocations();
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_LE (locks, 1) << "only the worker's wake-up";

        ASSERT_TRUE (waitForIdle (p));
        EXPECT_EQ (p.alignView().status, "Needs a second source: pick a side chain, or use a stereo track.");
        EXPECT_FLOAT_EQ (l.rig.get ("delayB"), 2.5f);
        EXPECT_EQ (l.rig.get ("flipB"), 1.0f);
    }
}
