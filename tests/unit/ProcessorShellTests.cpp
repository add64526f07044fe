/*
 * Checks what the processor tells a host before any audio runs: its identity and program answers,
 * its default buses, the bus layouts it accepts and the latency it reports. Each test builds its
 * own processor, so nothing carries over from one test to the next. The layout helper packs three
 * channel sets into the framework's layout object for the table of accepted and refused layouts.
 */
#include "plugin/PluginProcessor.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// A disabled side chain is still added, so the main input stays at index 0 and the side chain at
// index 1, as in the processor's own buses.
juce::AudioProcessor::BusesLayout layout (Set in, Set side, Set out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.inputBuses.add (side);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (ProcessorShell, IdentityProgramsAndMidi)
{
    TorviAudioProcessor p;
    EXPECT_EQ (p.getName(), "Corvane");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // With one program, 5 is out of range; the call must leave the index at 0.
    p.setCurrentProgram (5);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    ASSERT_NE (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBypassParameter(), p.parameterState().getParameter ("bypass"));
}

TEST (ProcessorShell, DefaultBuses)
{
    TorviAudioProcessor p;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    // Stereo, for hosts that take the default layout on a stereo track; mono is offered.
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), Set::mono());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (p.checkBusesLayoutSupported (p.getBusesLayout()));
}

TEST (ProcessorShell, LayoutTable)
{
    TorviAudioProcessor p;
    struct Case
    {
        Set in, side, out;
        bool ok;
    };
    // The main output may match the main input or widen mono to stereo, and the side chain may be
    // off, mono or stereo. Folding stereo to mono, 5.1 on a bus and a missing main input are
    // refused.
    const Case cases[] = {
        { Set::mono(), Set::disabled(), Set::mono(), true },
        { Set::stereo(), Set::disabled(), Set::stereo(), true },
        { Set::mono(), Set::disabled(), Set::stereo(), true },
        { Set::stereo(), Set::disabled(), Set::mono(), false },
        { Set::mono(), Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), Set::mono(), true },
        { Set::mono(), Set::create5point1(), Set::mono(), false },
        { Set::create5point1(), Set::disabled(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), Set::mono(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (layout (c.in, c.side, c.out)), c.ok)
            << c.in.getDescription() << " / " << c.side.getDescription() << " -> " << c.out.getDescription();
}

TEST (ProcessorShell, LatencyFollowsTheRate)
{
    TorviAudioProcessor p;
    // The expected values fit 10 ms plus 4 samples: 48000 gives 480 + 4 = 484, and 22050 gives
    // 220.5 + 4 = 224.5, listed as 225.
    for (auto [rate, expected] : { std::pair{ 22050.0, 225 }, { 44100.0, 445 }, { 48000.0, 484 }, { 96000.0, 964 }, { 192000.0, 1924 } })
    {
        // The same instance is prepared again at each rate, so a latency kept from the first call
        // would fail.
        p.prepareToPlay (rate, 512);
        EXPECT_EQ (p.getLatencySamples(), expected) << rate;
    }
}
