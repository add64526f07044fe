// The audio thread must never allocate, lock or enter the kernel. Allocations and locks
// are counted by AudioThreadWatch; system calls by running blocks in a forked child under
// a seccomp filter that traps every system call.
#include "tests/unit/AudioThreadWatch.h"
#include "tests/unit/ProcessorRig.h"
#include "tests/unit/WorkerWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane::test;
using Set = juce::AudioChannelSet;

namespace
{
struct Layout
{
    const char* name;
    Set in, side, out;
    double rate;
    int blockSize;
    bool lv2 = false; // made as JUCE's LV2 client makes it: fixed ports, a transport
};

// Every bus layout the processor accepts (channel 1 of a mono track with a side chain and
// stereo output is both the side chain and the right output), at the rates a host runs
// (the delay lines and the dry history reach back further at higher ones) and in blocks
// from one sample up.
const Layout layouts[] = {
    { "mono", Set::mono(), Set::disabled(), Set::mono(), 48000.0, 512 },
    { "mono to stereo", Set::mono(), Set::disabled(), Set::stereo(), 48000.0, 512 },
    { "stereo", Set::stereo(), Set::disabled(), Set::stereo(), 48000.0, 512 },
    { "mono with side chain", Set::mono(), Set::mono(), Set::mono(), 48000.0, 512 },
    { "stereo with side chain", Set::stereo(), Set::stereo(), Set::stereo(), 48000.0, 512 },
    { "mono to stereo with side chain", Set::mono(), Set::mono(), Set::stereo(), 48000.0, 512 },
    { "mono with stereo side chain", Set::mono(), Set::stereo(), Set::mono(), 44100.0, 512 },
    { "mono to stereo with stereo side chain", Set::mono(), Set::stereo(), Set::stereo(), 96000.0, 512 },
    { "stereo with side chain at 384 kHz", Set::stereo(), Set::mono(), Set::stereo(), 384000.0, 512 },
    { "mono with side chain in 1-sample blocks", Set::mono(), Set::mono(), Set::mono(), 44100.0, 1 },
    { "mono to stereo with side chain in 1-sample blocks at 384 kHz", Set::mono(), Set::mono(), Set::stereo(), 384000.0, 1 },
    { "stereo in 1-sample blocks at 96 kHz", Set::stereo(), Set::disabled(), Set::stereo(), 96000.0, 1 },
    // The LV2's fixed ports, whose B counts from its first sound in each play.
    { "LV2", Set::stereo(), Set::mono(), Set::stereo(), 48000.0, 512, true },
    { "LV2 in 1-sample blocks at 192 kHz", Set::stereo(), Set::mono(), Set::stereo(), 192000.0, 1, true },
};

/** A host's transport, which the session starts and stops. */
HostTransport transport;

/** Six sections, three on each path, fitted for a B offset of 3 ms without a flip, where
    the session's B Offset comes by every 20 blocks. */
BandPhase sixSections (double scale)
{
    BandPhase c;
    const double hz[] = { 80.0, 250.0, 700.0, 1800.0, 4000.0, 9000.0 };
    for (int k = 0; k < BandPhase::maxSections; ++k)
        c.sections[(size_t) k] = { hz[k] * scale, 0.5 + 0.5 * k, k % 2 == 0 ? BandPhase::Path::a : BandPhase::Path::b };
    c.count = BandPhase::maxSections;
    c.offsetMs = 3.0f;
    return c;
}

/** Blocks after which the band-phase correction sounded, and blocks in which one of its
    crossfades ran (a fade in or out within a block changes whether it sounds). */
struct BandPhaseSeen
{
    int sounding = 0, fades = 0;
};

/** A session's worth of blocks: parameter moves, bypass fades both ways (by the
    parameter and by the host's own switch), true peak on and off, the band-phase
    correction coming and going with B Offset, Flip B Polarity and Band Phase, an empty
    block, a huge block; capture blocks when armed. The buffers are made beforehand: the
    session itself allocates nothing, so that a watch on the audio path sees the
    processor's own calls alone. */
BandPhaseSeen runSession (ProcessorRig& rig, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& huge, juce::AudioBuffer<float>& empty, int blocks)
{
    juce::MidiBuffer midi;
    auto& p = rig.processor;
    BandPhaseSeen seen;

    for (int i = 0; i < blocks; ++i)
    {
        transport.playing = (i / 9) % 2 == 1;
        p.ioStage().truePeak.store ((i / 7) % 2 == 1);
        p.parameterState().getRawParameterValue ("bypass")->store ((i / 11) % 3 == 2 ? 1.0f : 0.0f);
        p.parameterState().getRawParameterValue ("tilt")->store (static_cast<float> ((i * 37) % 200 - 100));
        p.parameterState().getRawParameterValue ("law")->store (static_cast<float> (i % 2));
        p.parameterState().getRawParameterValue ("delayB")->store (static_cast<float> ((i * 13) % 20 - 10));
        p.parameterState().getRawParameterValue ("flipB")->store (static_cast<float> ((i / 5) % 2));
        p.parameterState().getRawParameterValue ("bandPhase")->store ((i / 3) % 4 == 3 ? 0.0f : 1.0f);

        // The second source falls silent now and then, so that the LV2 loses it and takes
        // it up again within a play.
        auto& block = i == blocks / 2 ? huge : buffer;
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int s = 0; s < block.getNumSamples(); ++s)
                block.setSample (c, s, c > 0 && (i / 5) % 3 == 0 ? 0.0f : std::sin (0.01f * static_cast<float> (s + i * 512 + c * 100)) * 1.2f);

        const bool sounded = TorviAudioProcessorTestHook::bandPhaseSounds (p);
        if ((i / 13) % 4 == 3)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
        const bool sounds = TorviAudioProcessorTestHook::bandPhaseSounds (p);
        seen.sounding += sounds ? 1 : 0;
        seen.fades += sounds != sounded || TorviAudioProcessorTestHook::bandPhaseFading (p) ? 1 : 0;
        if (i % 17 == 0)
            p.processBlock (empty, midi);
    }
    return seen;
}

struct MadeAs
{
    explicit MadeAs (bool lv2) { juce::AudioProcessor::setTypeOfNextNewPlugin (lv2 ? juce::AudioProcessor::wrapperType_LV2 : juce::AudioProcessor::wrapperType_Undefined); }
};

struct Prepared
{
    explicit Prepared (const Layout& l)
        : madeAs (l.lv2)
        , rig (l.rate, l.in, l.side, l.out)
        , buffer (juce::jmax (l.in.size() + l.side.size(), l.out.size()), l.blockSize)
        , huge (buffer.getNumChannels(), 70000)
        , empty (buffer.getNumChannels(), 0)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        rig.processor.setPlayHead (&transport);
        rig.processor.applyAlignResult (3.0f, false, sixSections (1.0));
    }

    MadeAs madeAs;
    ProcessorRig rig;
    juce::AudioBuffer<float> buffer, huge, empty;
};
} // namespace

TEST (AudioThread, NoAllocationOrLockWhileProcessing)
{
    for (const auto& l : layouts)
    {
        Prepared prepared (l);
        ASSERT_TRUE (prepared.rig.ok) << l.name;
        // Halfway, Align's next answer brings another correction.
        for (double scale : { 1.0, 1.3 })
        {
            prepared.rig.processor.applyAlignResult (3.0f, false, sixSections (scale));
            AudioThreadWatch watch;
            const auto seen = runSession (prepared.rig, prepared.buffer, prepared.huge, prepared.empty, 120);
            EXPECT_EQ (watch.allocations(), 0) << l.name;
            EXPECT_EQ (watch.locks(), 0) << l.name;
            EXPECT_GT (seen.sounding, 0) << l.name;
            EXPECT_GT (seen.fades, 0) << l.name;
        }
    }
}

namespace
{
/** After one block of a session, bypass off and Align pressed: true once it listens. */
bool armAfterASession (Prepared& prepared)
{
    auto& p = prepared.rig.processor;
    runSession (prepared.rig, prepared.buffer, prepared.huge, prepared.empty, 1);
    p.parameterState().getRawParameterValue ("bypass")->store (0.0f);
    p.requestAlign();
    return p.alignView().state == TorviAudioProcessor::alignListening;
}
} // namespace

TEST (AudioThread, CaptureTakesOnlyTheOneWakeUp)
{
    for (const auto& l : layouts)
    {
        if (l.in.size() == 1 && l.side.isDisabled())
            continue; // no second source, nothing to capture

        Prepared prepared (l);
        ASSERT_TRUE (prepared.rig.ok) << l.name;
        auto& p = prepared.rig.processor;
        WorkerWatch worker (p);
        ASSERT_TRUE (armAfterASession (prepared)) << l.name;

        const int length = p.alignView().length;
        const int expectedBlocks = (length + l.blockSize - 1) / l.blockSize;
        juce::MidiBuffer midi;
        int blocks = 0;
        // Sound on every channel, running on from block to block: a window begins only with
        // sound.
        const int n = prepared.buffer.getNumSamples();
        {
            AudioThreadWatch watch;
            while (TorviAudioProcessorTestHook::windowsHandedOver (p) == 0 && blocks <= expectedBlocks)
            {
                for (int c = 0; c < prepared.buffer.getNumChannels(); ++c)
                    for (int i = 0; i < n; ++i)
                        prepared.buffer.setSample (c, i, 0.25f * std::sin (0.01f * static_cast<float> (blocks * n + i + 1 + c * 100)));
                p.processBlock (prepared.buffer, midi);
                ++blocks;
            }
            EXPECT_EQ (watch.allocations(), 0) << l.name;
            EXPECT_LE (watch.locks(), 1) << l.name << ": only the worker's wake-up may lock";
        }
        EXPECT_EQ (length, juce::jmin (static_cast<int> (l.rate * 3.0), TorviAudioProcessor::maxCaptureSamples)) << l.name;
        // A block of one sample can not show sound yet: the high-pass that judges it starts
        // from that sample.
        EXPECT_EQ (blocks, expectedBlocks + (l.blockSize == 1 ? 1 : 0)) << l.name;
        // The worker judges the window; one that is not clear leaves it listening.
        ASSERT_TRUE (worker.waitUntilSettled()) << l.name;
        p.requestAlign();
        EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignIdle) << l.name;
    }
}

TEST (AudioThread, ListeningToItsLimitTakesOneWakeUpPerWindow)
{
    // Silence first (Listening waits for sound), then unrelated noise on every channel, so
    // window after window is handed over until Listening gives up after 30 s. Not the LV2,
    // whose B moves to its ports as the noise begins and starts the capture again (its
    // capture is guarded above and by the source tests).
    for (const auto& l : layouts)
    {
        if ((l.in.size() == 1 && l.side.isDisabled()) || l.lv2)
            continue;

        Prepared prepared (l);
        ASSERT_TRUE (prepared.rig.ok) << l.name;
        auto& p = prepared.rig.processor;
        WorkerWatch worker (p);
        ASSERT_TRUE (armAfterASession (prepared)) << l.name;

        auto& buffer = prepared.buffer;
        const int n = buffer.getNumSamples();
        const auto limitBlocks = static_cast<juce::int64> (std::ceil (30.0 * l.rate / n));
        const auto silentBlocks = static_cast<juce::int64> (l.rate / n);
        juce::MidiBuffer midi;
        juce::Random random (7);
        juce::int64 blocks = 0;
        int wakeUps = 0, locks = 0, allocations = 0;
        while (TorviAudioProcessorTestHook::stillRecording (p) && blocks <= limitBlocks)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, blocks < silentBlocks ? 0.0f : 0.5f * (random.nextFloat() - 0.5f));

            const int handedBefore = TorviAudioProcessorTestHook::windowsHandedOver (p);
            {
                AudioThreadWatch watch;
                p.processBlock (buffer, midi);
                allocations += watch.allocations();
                locks += watch.locks();
            }
            ++blocks;
            // As in real time, where the worker judges a window long before the next is full.
            if (TorviAudioProcessorTestHook::windowsHandedOver (p) != handedBefore)
            {
                ++wakeUps;
                ASSERT_TRUE (worker.waitUntilSettled()) << l.name;
            }
        }

        EXPECT_EQ (allocations, 0) << l.name;
        EXPECT_LE (locks, wakeUps + 1) << l.name << ": only the worker's wake-ups may lock, one per window and one for the limit";
        EXPECT_GE (wakeUps, 3) << l.name << ": windows handed over";
        EXPECT_TRUE (pumpMessagesUntil ([&]
                                        { return p.alignView().state == TorviAudioProcessor::alignIdle; },
                                        10000))
            << l.name;
        EXPECT_EQ (p.alignView().status, "No clear match found. Try a section with sharper hits.") << l.name;
    }
}

namespace
{
struct Trap
{
    std::atomic<long> syscall;
};

Trap* trap = nullptr;

void onSigsys (int, siginfo_t* info, void*)
{
    trap->syscall.store (info->si_syscall);
    ::syscall (SYS_exit_group, 3);
}

/** In the child: from here on every system call but exit_group traps. */
bool forbidSystemCalls()
{
    struct sigaction action = {};
    action.sa_sigaction = onSigsys;
    action.sa_flags = SA_SIGINFO;
    if (sigaction (SIGSYS, &action, nullptr) != 0)
        return false;

    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    sock_fprog program = { static_cast<unsigned short> (std::size (filter)), filter };
    return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}
} // namespace

TEST (AudioThread, NoSystemCallWhileProcessing)
{
    trap = static_cast<Trap*> (mmap (nullptr, sizeof (Trap), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (trap, MAP_FAILED);

    for (const auto& l : layouts)
    {
        Prepared prepared (l);
        ASSERT_TRUE (prepared.rig.ok) << l.name;
        auto& p = prepared.rig.processor;
        runSession (prepared.rig, prepared.buffer, prepared.huge, prepared.empty, 1);
        const bool canCapture = p.displayValues().hasSecondSource;
        if (canCapture)
            p.requestAlign();
        trap->syscall.store (-1);

        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            alarm (20);
            if (!forbidSystemCalls())
                ::syscall (SYS_exit_group, 4);

            // Up to, but not including, the block that completes a capture: that one
            // wakes the worker, which may enter the kernel.
            runSession (prepared.rig, prepared.buffer, prepared.huge, prepared.empty, 200);
            ::syscall (SYS_exit_group, 0);
        }

        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status)) << l.name << ": child ended by signal " << WTERMSIG (status);
        EXPECT_EQ (WEXITSTATUS (status), 0) << l.name << ": system call " << trap->syscall.load() << " on the audio path";
        if (canCapture)
        {
            EXPECT_EQ (p.alignView().state, TorviAudioProcessor::alignListening) << l.name;
        }
    }

    munmap (trap, sizeof (Trap));
}
