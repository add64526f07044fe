#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

using namespace corvane::test;
using Set = juce::AudioChannelSet;

namespace
{
// A mono track with the blend set to cancel itself: processed output is silence, so
// whatever comes out during a fade is exactly the dry share.
struct SilentBlendRig : ProcessorRig
{
    explicit SilentBlendRig (double rate)
        : ProcessorRig (rate)
    {
        set ("flipB", 1.0f);
    }
};
} // namespace

TEST (Bypass, FadeToDryTakesEightMilliseconds)
{
    SilentBlendRig rig (44100.0);
    rig.run ({ constant (8192, 1.0f) });

    rig.set ("bypass", 1.0f);
    const auto out = rig.run ({ constant (1000, 1.0f) });

    const float u = 1.0f / static_cast<float> (44100.0 * 0.008);
    for (int i = 0; i < 352; ++i)
        ASSERT_NEAR (out[0][(size_t) i], (i + 1) * u, 1.0e-4f) << i;
    for (int i = 352; i < 1000; ++i)
        ASSERT_EQ (out[0][(size_t) i], 1.0f) << "the 353rd sample on is fully dry, " << i;
}

TEST (Bypass, FullyBypassedIsTheInputDelayedByTheLatency)
{
    ProcessorRig rig (44100.0);
    rig.set ("bypass", 1.0f);
    rig.processor.prepareToPlay (44100.0, 512); // starts fully bypassed, no fade
    ASSERT_EQ (rig.latency(), 445);

    const auto in = noise (20000, 11);
    const auto out = rig.run ({ in }, 300);
    EXPECT_EQ (out[0], delayed (in, 445));

    // The main path does not run: nothing is published while bypassed.
    EXPECT_EQ (rig.processor.displayValues().levelA, 0.0f);
}

TEST (Bypass, FadeBackAndReversalMidFade)
{
    SilentBlendRig rig (44100.0);
    rig.run ({ constant (8192, 1.0f) });
    const float u = 1.0f / static_cast<float> (44100.0 * 0.008);

    // On for 88 samples (2 ms), then off: the fade turns round where it is.
    rig.set ("bypass", 1.0f);
    const auto up = rig.run ({ constant (88, 1.0f) });
    EXPECT_NEAR (up[0][87], 88 * u, 1.0e-4f);
    rig.set ("bypass", 0.0f);
    const auto down = rig.run ({ constant (400, 1.0f) });
    for (int i = 0; i < 87; ++i)
        ASSERT_NEAR (down[0][(size_t) i], (87 - i) * u, 1.0e-4f) << i;
    for (int i = 88; i < 400; ++i)
        ASSERT_EQ (down[0][(size_t) i], 0.0f) << i;

    // Full bypass, then off: back to processed over the same 8 ms.
    rig.set ("bypass", 1.0f);
    rig.run ({ constant (2000, 1.0f) });
    rig.set ("bypass", 0.0f);
    const auto back = rig.run ({ constant (1000, 1.0f) });
    for (int i = 0; i < 352; ++i)
    {
        ASSERT_GE (back[0][(size_t) i], 0.0f);
        ASSERT_LE (back[0][(size_t) i], 1.0f);
    }
    EXPECT_NEAR (back[0][175], 1.0f - 176 * u, 1.0e-4f);
    EXPECT_EQ (back[0][999], 0.0f);
}

TEST (Bypass, MonoTrackOnStereoOutput)
{
    ProcessorRig rig (48000.0, Set::mono(), Set::disabled(), Set::stereo());
    rig.set ("bypass", 1.0f);
    rig.processor.prepareToPlay (48000.0, 512);

    const auto in = noise (6000, 12);
    const auto out = rig.run ({ in });
    EXPECT_EQ (out[0], delayed (in, 484));
    EXPECT_EQ (out[1], delayed (in, 484));

    rig.set ("bypass", 0.0f);
    const auto processed = rig.run ({ noise (6000, 13) });
    EXPECT_EQ (processed[1], processed[0]);

    // Switching on after processing: both sides fade to the same dry track, although the
    // right channel of the buffer never carried input while processing.
    rig.set ("trim", -6.0f);
    rig.run ({ noise (4096, 14) });
    rig.set ("bypass", 1.0f);
    const auto fading = rig.run ({ noise (1000, 15) });
    EXPECT_EQ (fading[1], fading[0]);
}

TEST (Bypass, EmptyBlocksStillRunTheMainPathAndMeters)
{
    ProcessorRig rig (48000.0);
    rig.run ({ constant (512, 0.5f) });
    ASSERT_EQ (rig.processor.displayValues().levelA, 0.5f);

    rig.processor.ioStage().outTap.channels.store (7);
    juce::AudioBuffer<float> empty (1, 0);
    process (rig.processor, empty);
    EXPECT_EQ (rig.processor.displayValues().levelA, 0.0f);
    EXPECT_EQ (rig.processor.ioStage().outTap.channels.load(), 1);
}

TEST (Bypass, MetersSeeTheHostInputAndWhatLeaves)
{
    SilentBlendRig rig (48000.0);
    rig.set ("bypass", 1.0f);
    rig.processor.prepareToPlay (48000.0, 512);
    rig.run ({ constant (2048, 0.25f) });
    EXPECT_EQ (rig.processor.ioStage().inTap.peak[0].exchange (0.0f), 0.25f);
    EXPECT_EQ (rig.processor.ioStage().outTap.peak[0].exchange (0.0f), 0.25f);
    EXPECT_EQ (rig.processor.ioStage().inTap.samples.exchange (0), 2048);

    rig.set ("bypass", 0.0f);
    rig.run ({ constant (8192, 0.25f) });
    rig.processor.ioStage().outTap.peak[0].store (0.0f);
    rig.run ({ constant (512, 0.25f) });
    EXPECT_EQ (rig.processor.ioStage().inTap.peak[0].load(), 0.25f);
    EXPECT_EQ (rig.processor.ioStage().outTap.peak[0].load(), 0.0f); // the blend cancels
}

TEST (Bypass, HugeBlockKeepsItsExactDrySignal)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        ProcessorRig rig (rate);
        rig.set ("bypass", 1.0f);
        rig.processor.prepareToPlay (rate, 512);
        const auto in = noise (200000, 14);
        const auto out = rig.run ({ in }, 200000);
        EXPECT_EQ (out[0], delayed (in, rig.latency())) << rate;

        // Processing a huge block gives what small blocks give.
        ProcessorRig big (rate), small (rate);
        EXPECT_EQ (big.run ({ in }, 200000)[0], small.run ({ in }, 512)[0]) << rate;
    }
}

TEST (Bypass, FadeLeavesTheLiveSideChainAlone)
{
    // Mono track, side chain, stereo output: buffer channel 1 is the side chain's input.
    // The wet path plays only B, early (A is delayed instead), and the side chain is silent,
    // so during the fade only the dry share of the track may come out.
    ProcessorRig rig (48000.0, Set::mono(), Set::mono(), Set::stereo());
    ASSERT_TRUE (rig.ok);
    rig.set ("tilt", 100.0f);
    rig.set ("delayB", -10.0f);

    const int settleLength = 8192, fadeLength = 1000;
    const auto track = noise (settleLength + fadeLength, 16);
    rig.run ({ Signal (track.begin(), track.begin() + settleLength), constant (settleLength, 0.0f) });

    rig.set ("bypass", 1.0f);
    const auto out = rig.run ({ Signal (track.begin() + settleLength, track.end()), constant (fadeLength, 0.0f) });
    const auto dry = delayed (track, rig.latency());
    const float u = 1.0f / static_cast<float> (48000.0 * 0.008);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < fadeLength; ++i)
        {
            const float mix = juce::jmin (1.0f, (i + 1) * u);
            ASSERT_NEAR (out[(size_t) k][(size_t) i], mix * dry[(size_t) (settleLength + i)], 1.0e-5f) << "channel " << k << ", sample " << i;
        }
}

TEST (Bypass, CaptureDuringFadesHoldsTheSideChain)
{
    // Bypass goes on and off every 2 ms, so the fade never completes and the capture runs
    // on; the side chain stays silent, and so must the captured B.
    ProcessorRig rig (48000.0, Set::mono(), Set::mono(), Set::stereo());
    auto& p = rig.processor;
    rig.run ({ noise (512, 17), constant (512, 0.0f) });
    p.requestAlign();
    ASSERT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);

    const auto track = noise (96, 18);
    const auto silent = constant (96, 0.0f);
    // Until Listening gives up, after 30 s of audio heard: a B that is never heard.
    for (int i = 0; i < 40000 && p.alignView().state == TorviAudioProcessor::alignListening; ++i)
    {
        rig.set ("bypass", i % 2 == 0 ? 1.0f : 0.0f);
        rig.run ({ track, silent });
    }
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return p.alignView().state == TorviAudioProcessor::alignIdle; },
                                    10000));
    EXPECT_EQ (p.alignView().status, "Mic B is silent. Check the side chain, or the right channel of a stereo track.");
}

TEST (Bypass, CrossfadeFlushesDenormals)
{
    SilentBlendRig rig (48000.0);
    const float tiny = 1.0e-39f;
    ASSERT_EQ (std::fpclassify (tiny), FP_SUBNORMAL);
    rig.run ({ constant (8192, tiny) });

    // Treated as zero throughout the fade, in the blend and in the dry share alike.
    rig.set ("bypass", 1.0f);
    const auto out = rig.run ({ constant (300, tiny) });
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ (out[0][(size_t) i], 0.0f) << i;
}

namespace
{
/** Builds the processors made while it lives as a plug-in format's wrapper would. */
struct LoadedAs
{
    explicit LoadedAs (juce::AudioProcessor::WrapperType type) { juce::AudioProcessor::setTypeOfNextNewPlugin (type); }
    ~LoadedAs() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
};
} // namespace

TEST (Bypass, HostSwitchOfAnLv2HostFadesLikeTheParameter)
{
    // Built as an LV2, the processor gives the host no bypass parameter (JUCE's LV2 wrapper
    // would overwrite it from the host's port before every block); the host's switch comes
    // through processBlockBypassed instead, and the plug-in's own Bypass keeps working.
    // Bypass is on while either is: blocks 8 to 15 by one, or handed over between them.
    struct Schedule
    {
        const char* name;
        int parameterFrom, parameterTo, hostFrom, hostTo; // blocks [from, to)
    };
    const Schedule parameterOnly{ "parameter", 8, 16, 0, 0 };
    const Schedule schedules[] = {
        { "host switch", 0, 0, 8, 16 },
        parameterOnly,
        { "host switch, then the parameter", 10, 16, 8, 12 },
        { "parameter, then the host switch", 8, 12, 10, 16 },
    };

    const auto in = noise (24 * 512, 21);
    // The output gain makes the processed signal differ from the dry one.
    const auto runWith = [&] (ProcessorRig& rig, const Schedule& schedule)
    {
        rig.set ("trim", -6.0f);
        Signal out (in.size());
        juce::AudioBuffer<float> block (1, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 24; ++b)
        {
            block.copyFrom (0, 0, in.data() + b * 512, 512);
            rig.set ("bypass", b >= schedule.parameterFrom && b < schedule.parameterTo ? 1.0f : 0.0f);
            if (b >= schedule.hostFrom && b < schedule.hostTo)
                rig.processor.processBlockBypassed (block, midi);
            else
                rig.processor.processBlock (block, midi);
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + 512, out.begin() + b * 512);
        }
        return out;
    };

    ProcessorRig vst3 (44100.0);
    ASSERT_NE (vst3.processor.getBypassParameter(), nullptr);
    const auto reference = runWith (vst3, parameterOnly);
    // The reference did bypass: fully dry in the middle of the eight blocks.
    const auto dry = delayed (in, vst3.latency());
    EXPECT_TRUE (std::equal (reference.begin() + 12 * 512, reference.begin() + 16 * 512, dry.begin() + 12 * 512));
    EXPECT_FALSE (std::equal (reference.begin() + 4 * 512, reference.begin() + 8 * 512, dry.begin() + 4 * 512));

    for (const auto& schedule : schedules)
    {
        const LoadedAs lv2 (juce::AudioProcessor::wrapperType_LV2);
        ProcessorRig rig (44100.0);
        ASSERT_EQ (rig.processor.wrapperType, juce::AudioProcessor::wrapperType_LV2);
        EXPECT_EQ (rig.processor.getBypassParameter(), nullptr);
        EXPECT_EQ (runWith (rig, schedule), reference) << schedule.name;
    }
}
