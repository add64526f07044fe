// End-to-end tests of the built Corvane.vst3 (or Corvane.lv2), loaded through JUCE's VST3
// (or LV2) hosting the way a DAW loads it: everything here goes through the interfaces the
// bundle exposes.

#include "tests/hosted/HostedFormat.h"
#include "tools/common/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

constexpr int blockSize = 512;

std::unique_ptr<juce::AudioPluginInstance> loadCorvane (juce::String& error)
{
    return corvane::host::loadBuiltCorvane (corvane::host::hostedFormat(), error);
}

Layout makeLayout (const Set& input, const Set& sideChain, const Set& output)
{
    Layout layout;
    layout.inputBuses.add (input);
    layout.inputBuses.add (sideChain);
    layout.outputBuses.add (output);
    return layout;
}

Set channelSet (int channels)
{
    return channels == 0 ? Set::disabled() : Set::canonicalChannelSet (channels);
}

/** Independent uniform noise on every channel, so each output sample tells which input
    samples it came from. */
juce::AudioBuffer<float> makeNoise (int channels, int samples, juce::int64 take)
{
    juce::Random random (take);
    juce::AudioBuffer<float> noise (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            noise.setSample (ch, i, random.nextFloat() - 0.5f);
    return noise;
}

float sampleOrZero (const juce::AudioBuffer<float>& buffer, int channel, int index)
{
    return index >= 0 && index < buffer.getNumSamples() ? buffer.getSample (channel, index) : 0.0f;
}

/** Where the plug-in's output first strays from the expectation by more than the tolerance. */
struct Deviation
{
    bool found = false;
    int channel = 0, sample = 0;
    float actual = 0.0f, expected = 0.0f;
};

Deviation firstDeviation (const juce::AudioBuffer<float>& output,
                          int from,
                          float tolerance,
                          const std::function<float (int channel, int sample)>& expected)
{
    for (int i = from; i < output.getNumSamples(); ++i)
    {
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            const auto want = expected (ch, i);
            const auto got = output.getSample (ch, i);
            if (!(std::abs (got - want) <= tolerance))
                return { true, ch, i, got, want };
        }
    }
    return {};
}

std::string describe (const Deviation& d)
{
    return "output channel " + std::to_string (d.channel) + ", sample " + std::to_string (d.sample) + ": got "
           + std::to_string (d.actual) + ", expected " + std::to_string (d.expected);
}

/** Plain parameter values as the plug-in's ranges define them, turned into the normalised
    values a host sends. */
struct Range
{
    float start, end;
    float normalise (float value) const { return (value - start) / (end - start); }
};

constexpr Range tiltRange{ -100.0f, 100.0f }, offsetRange{ -10.0f, 10.0f }, trimRange{ -24.0f, 12.0f },
    inGainRange{ -24.0f, 24.0f }, switchRange{ 0.0f, 1.0f };

/** A loaded, not yet prepared instance of the built bundle. */
class HostedCorvane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = loadCorvane (error);
        ASSERT_NE (plugin, nullptr) << "loading Corvane: " << error;
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        corvane::dispatchPendingMessages();
    }

    /** The plug-in's own parameter of that name. An LV2 host adds a parameter of its own
        for the lv2:enabled port, also named "Bypass"; it is not the plug-in's. */
    juce::AudioProcessorParameter* find (const juce::String& name) const { return corvane::host::findCorvaneParameter (*plugin, name); }

    /** Sets a parameter as host automation does; the plug-in receives it with the next block. */
    void set (const juce::String& name, Range range, float value)
    {
        auto* p = find (name);
        ASSERT_NE (p, nullptr) << name;
        p->setValue (range.normalise (value));
    }

    void prepare (double rate)
    {
        plugin->prepareToPlay (rate, blockSize);
        corvane::dispatchPendingMessages();
    }

    /** Runs the input (main input channels, then side-chain channels, as a host lays out its
        buffer) through the plug-in in blocks and returns the main output. beforeBlock may
        change parameters and returns true for a block the host processes as bypassed. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input,
                                  const std::function<bool (int blockStart)>& beforeBlock = {})
    {
        const int inChannels = plugin->getTotalNumInputChannels();
        const int outChannels = plugin->getMainBusNumOutputChannels();
        EXPECT_EQ (input.getNumChannels(), inChannels);

        juce::AudioBuffer<float> block (juce::jmax (inChannels, plugin->getTotalNumOutputChannels()), blockSize);
        juce::AudioBuffer<float> output (outChannels, input.getNumSamples());
        juce::MidiBuffer midi;

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const int n = juce::jmin (blockSize, input.getNumSamples() - start);
            block.setSize (block.getNumChannels(), n, false, false, true);
            block.clear();
            for (int ch = 0; ch < inChannels; ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);

            const bool hostBypass = beforeBlock != nullptr && beforeBlock (start);
            if (hostBypass)
                plugin->processBlockBypassed (block, midi);
            else
                plugin->processBlock (block, midi);

            for (int ch = 0; ch < outChannels; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
        }
        return output;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

//==============================================================================
TEST_F (HostedCorvane, IdentifiesItselfAsAVelmoraEffect)
{
    juce::PluginDescription d;
    plugin->fillInPluginDescription (d);

    EXPECT_EQ (plugin->getName(), "Corvane");
    EXPECT_EQ (d.name, "Corvane");
    EXPECT_EQ (d.manufacturerName, "Velmora Audio");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    if (corvane::host::hostedFormat() == corvane::host::Format::vst3)
    {
        EXPECT_EQ (d.version, "1.7.4");
        EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
        EXPECT_EQ (d.pluginFormatName, "VST3");
        return;
    }

    // JUCE's LV2 hosting reads no version, and the LV2 class is plain "Plugin"; the ports
    // are fixed: a stereo main input and a mono side chain in, a stereo output.
    EXPECT_EQ (d.pluginFormatName, "LV2");
    EXPECT_EQ (d.fileOrIdentifier, "urn:velmora-audio:corvane");
    EXPECT_EQ (d.numInputChannels, 3);
    EXPECT_EQ (d.numOutputChannels, 2);

    // Without an e-mail JUCE writes an empty address, which hosts resolve against the file
    // and show as dsp.ttl's own path; the description leaves it out.
    const auto description = juce::File (CORVANE_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_TRUE (description.contains ("foaf:name \"Velmora Audio\""));
    EXPECT_FALSE (description.contains ("foaf:mbox"));
}

TEST_F (HostedCorvane, DeclaresStereoInputDisabledSideChainAndStereoOutput)
{
    // Stereo by default, so that a host that takes the default runs one instance on a
    // stereo track; the side chain is mono and off.
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);

    struct Expected
    {
        bool isInput;
        int index;
        const char* name;
        bool enabled;
        Set layout;
    };
    for (const auto& e : { Expected{ true, 0, "Input", true, Set::stereo() }, Expected{ true, 1, "Sidechain", false, Set::mono() }, Expected{ false, 0, "Output", true, Set::stereo() } })
    {
        SCOPED_TRACE (e.name);
        const auto* bus = plugin->getBus (e.isInput, e.index);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), e.name);
        EXPECT_EQ (bus->getDefaultLayout(), e.layout);
        EXPECT_EQ (bus->isEnabledByDefault(), e.enabled);
        EXPECT_EQ (bus->isEnabled(), e.enabled);
    }

    EXPECT_TRUE (plugin->checkBusesLayoutSupported (plugin->getBusesLayout()));
}

//==============================================================================
struct LayoutCase
{
    const char* name;
    Set input, sideChain, output;
    bool accepted;
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HostedCorvaneLayouts : public HostedCorvane, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (HostedCorvaneLayouts, AreAcceptedOrRefusedByThePlugIn)
{
    const auto& c = GetParam();
    const auto before = plugin->getBusesLayout();
    const auto requested = makeLayout (c.input, c.sideChain, c.output);

    EXPECT_EQ (plugin->checkBusesLayoutSupported (requested), c.accepted);
    EXPECT_EQ (plugin->setBusesLayout (requested), c.accepted);
    EXPECT_TRUE (plugin->getBusesLayout() == (c.accepted ? requested : before));
}

INSTANTIATE_TEST_SUITE_P (
    Buses,
    HostedCorvaneLayouts,
    ::testing::Values (
        LayoutCase{ "MonoToMono", Set::mono(), Set::disabled(), Set::mono(), true },
        LayoutCase{ "StereoToStereo", Set::stereo(), Set::disabled(), Set::stereo(), true },
        LayoutCase{ "MonoToStereo", Set::mono(), Set::disabled(), Set::stereo(), true },
        LayoutCase{ "StereoToMono", Set::stereo(), Set::disabled(), Set::mono(), false },
        LayoutCase{ "MonoSideChain", Set::mono(), Set::mono(), Set::mono(), true },
        LayoutCase{ "StereoWithMonoSideChain", Set::stereo(), Set::mono(), Set::stereo(), true },
        LayoutCase{ "StereoSideChain", Set::stereo(), Set::stereo(), Set::stereo(), true },
        LayoutCase{ "SurroundSideChain", Set::mono(), Set::create5point1(), Set::mono(), false },
        LayoutCase{ "SurroundMain", Set::create5point1(), Set::disabled(), Set::create5point1(), false }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (HostedCorvane, ListsItsNineParametersInOrder)
{
    struct Expected
    {
        const char* name;
        const char* label;
        float defaultValue;
        const char* defaultText;
        const char* minText;
        const char* maxText;
    };
    const Expected expected[] = {
        { "Torvi", "%", 0.5f, "0.0", "-100.0", "100.0" },
        { "Blend Law", "", 0.0f, "Linear", "Linear", "Equal Power" },
        { "Flip B Polarity", "", 0.0f, "Off", "Off", "On" },
        { "B Offset", "ms", 0.5f, "0.00", "-10.00", "10.00" },
        { "Alignment", "", 1.0f, "On", "Off", "On" },
        { "Output", "dB", 24.0f / 36.0f, "0.0", "-24.0", "12.0" },
        { "Input Gain", "dB", 0.5f, "0.0", "-24.0", "24.0" },
        { "Bypass", "", 0.0f, "Off", "Off", "On" },
        { "Band Phase", "", 1.0f, "On", "Off", "On" },
    };

    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (expected));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = expected[i];
        const auto* p = parameters[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p->getName (128), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_NEAR (p->getDefaultValue(), e.defaultValue, 1e-6f);
        EXPECT_NEAR (p->getValue(), e.defaultValue, 1e-6f);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), e.defaultText);
        EXPECT_EQ (p->getText (0.0f, 64), e.minText);
        EXPECT_EQ (p->getText (1.0f, 64), e.maxText);
    }

    // The host's own bypass switch is the plug-in's Bypass parameter, not an extra one.
    EXPECT_EQ (plugin->getBypassParameter(), parameters[7]);
}

TEST_F (HostedCorvane, PrintsValuesWithTheDecimalsOfTheirStep)
{
    struct Case
    {
        const char* name;
        float normalised;
        const char* text;
    };
    for (const auto& c : { Case{ "Torvi", tiltRange.normalise (37.3f), "37.3" },
                           Case{ "Torvi", tiltRange.normalise (-12.34f), "-12.3" },
                           Case{ "B Offset", offsetRange.normalise (-9.99f), "-9.99" },
                           Case{ "B Offset", offsetRange.normalise (2.5f), "2.50" },
                           Case{ "Output", trimRange.normalise (-6.5f), "-6.5" },
                           Case{ "Input Gain", inGainRange.normalise (3.2f), "3.2" } })
    {
        const auto* p = find (c.name);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_EQ (p->getText (c.normalised, 64), c.text) << c.name;
    }
}

//==============================================================================
TEST_F (HostedCorvane, ReportsTenMillisecondsPlusFourSamplesOfLatency)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // The last row returns to the first rate, so the value is recomputed, not kept.
    for (const auto& c : { Case{ 44100.0, 445 }, Case{ 48000.0, 484 }, Case{ 96000.0, 964 }, Case{ 44100.0, 445 } })
    {
        prepare (c.rate);
        EXPECT_EQ (plugin->getLatencySamples(), c.latency) << c.rate << " Hz";
        plugin->releaseResources();
    }
}

//==============================================================================
/** One input channel of the host buffer contributing to every output channel with a gain
    after a delay in samples. */
struct Term
{
    int channel;
    float gain;
    int delay;
};

struct BlendCase
{
    const char* name;
    int input, sideChain, output; // channel counts
    double rate;
    float law, tilt;
    bool flip, alignment;
    float offsetMs, inGainDb, trimDb;
    std::vector<Term> terms;
};

void PrintTo (const BlendCase& c, std::ostream* os) { *os << c.name; }

class HostedCorvaneBlend : public HostedCorvane, public ::testing::WithParamInterface<BlendCase>
{
};

TEST_P (HostedCorvaneBlend, OutputsTheDelayedBlendOnEveryChannel)
{
    const auto& c = GetParam();
    ASSERT_TRUE (plugin->setBusesLayout (makeLayout (channelSet (c.input), channelSet (c.sideChain), channelSet (c.output))));

    set ("Blend Law", switchRange, c.law);
    set ("Torvi", tiltRange, c.tilt);
    set ("Flip B Polarity", switchRange, c.flip ? 1.0f : 0.0f);
    set ("Alignment", switchRange, c.alignment ? 1.0f : 0.0f);
    set ("B Offset", offsetRange, c.offsetMs);
    set ("Input Gain", inGainRange, c.inGainDb);
    set ("Output", trimRange, c.trimDb);

    prepare (c.rate);
    const auto input = makeNoise (c.input + c.sideChain, 32 * blockSize, 17);
    const auto output = run (input);
    ASSERT_EQ (output.getNumChannels(), c.output);

    // Checked once the gain and delay smoothers (at most 0.05 s) have settled.
    const int settled = 16 * blockSize;
    const auto expected = [&] (int, int i)
    {
        float sum = 0.0f;
        for (const auto& t : c.terms)
            sum += t.gain * sampleOrZero (input, t.channel, i - t.delay);
        return sum;
    };
    const auto deviation = firstDeviation (output, settled, 1e-5f, expected);
    EXPECT_FALSE (deviation.found) << describe (deviation);
}

// Channels of the host buffer: main input first, then the side chain.
INSTANTIATE_TEST_SUITE_P (
    Blend,
    HostedCorvaneBlend,
    ::testing::Values (
        BlendCase{ "LinearCentre", 2, 0, 2, 44100.0, 0, 0, false, true, 0, 0, 0, { { 0, 0.5f, 445 }, { 1, 0.5f, 445 } } },
        BlendCase{ "EqualPowerCentre", 2, 0, 2, 44100.0, 1, 0, false, true, 0, 0, 0, { { 0, 0.70711f, 445 }, { 1, 0.70711f, 445 } } },
        BlendCase{ "LinearTowardsB", 2, 0, 2, 44100.0, 0, 50, false, true, 0, 0, 0, { { 0, 0.25f, 445 }, { 1, 0.75f, 445 } } },
        BlendCase{ "EqualPowerOnlyA", 2, 0, 2, 44100.0, 1, -100, false, true, 0, 0, 0, { { 0, 1.0f, 445 } } },
        BlendCase{ "LinearOnlyB", 2, 0, 2, 44100.0, 0, 100, false, true, 0, 0, 0, { { 1, 1.0f, 445 } } },
        BlendCase{ "FlippedB", 2, 0, 2, 44100.0, 0, 0, true, true, 0, 0, 0, { { 0, 0.5f, 445 }, { 1, -0.5f, 445 } } },
        BlendCase{ "OffsetDelaysB", 2, 0, 2, 44100.0, 0, 0, false, true, 10, 0, 0, { { 0, 0.5f, 4 }, { 1, 0.5f, 445 } } },
        BlendCase{ "NegativeOffsetDelaysA", 2, 0, 2, 44100.0, 0, 0, false, true, -10, 0, 0, { { 0, 0.5f, 445 }, { 1, 0.5f, 4 } } },
        BlendCase{ "OffsetAt48k", 2, 0, 2, 48000.0, 0, 0, false, true, -2.5f, 0, 0, { { 0, 0.5f, 484 }, { 1, 0.5f, 364 } } },
        BlendCase{ "AlignmentOffIgnoresOffsetAndFlip", 2, 0, 2, 44100.0, 0, 0, true, false, 10, 0, 0, { { 0, 0.5f, 445 }, { 1, 0.5f, 445 } } },
        BlendCase{ "InputAndOutputGain", 2, 0, 2, 44100.0, 0, 0, false, true, 0, 6, -12, { { 0, 0.5f * 0.501187f, 445 }, { 1, 0.5f * 0.501187f, 445 } } },
        BlendCase{ "MonoWithSideChain", 1, 1, 1, 44100.0, 0, 0, false, true, 0, 0, 0, { { 0, 0.5f, 445 }, { 1, 0.5f, 445 } } },
        BlendCase{ "StereoWithSideChain", 2, 1, 2, 96000.0, 0, 0, false, true, 0, 0, 0, { { 0, 0.25f, 964 }, { 1, 0.25f, 964 }, { 2, 0.5f, 964 } } },
        BlendCase{ "MonoToStereoEqualPower", 1, 0, 2, 44100.0, 1, 0, false, true, 0, 0, 0, { { 0, 1.41421f, 445 } } }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
/** How the host bypasses the plug-in. */
enum class BypassBy
{
    parameter,     // automation of the plug-in's own Bypass parameter
    hostSwitch,    // the DAW's switch: processBlockBypassed
    hostParameter, // the bypass parameter the host was given (LV2: the lv2:enabled port)
};

struct BypassCase
{
    const char* name;
    BypassBy by;
    int input, sideChain, output; // channel counts
};

void PrintTo (const BypassCase& c, std::ostream* os) { *os << c.name; }

class HostedCorvaneBypass : public HostedCorvane, public ::testing::WithParamInterface<BypassCase>
{
};

TEST_P (HostedCorvaneBypass, FadesToTheInputDelayedByTheLatencyAndBack)
{
    const auto& c = GetParam();
    ASSERT_TRUE (plugin->setBusesLayout (makeLayout (channelSet (c.input), channelSet (c.sideChain), channelSet (c.output))));

    // Output gain makes the processed signal differ from the dry one, so the fade shows.
    const float outputGain = 0.501187f;
    set ("Output", trimRange, -6.0f);
    prepare (44100.0);

    constexpr int latency = 445;
    constexpr int onAt = 16 * blockSize, offAt = 24 * blockSize, total = 40 * blockSize;
    const float step = 1.0f / 352.8f; // 8 ms at 44.1 kHz
    const auto input = makeNoise (c.input + c.sideChain, total, 5);

    auto* bypass = c.by == BypassBy::hostParameter ? plugin->getBypassParameter() : find ("Bypass");
    ASSERT_NE (bypass, nullptr);
    // Bypass goes on for eight blocks, through a parameter or the host's own switch.
    const auto switchBypass = [&] (int start)
    {
        const bool on = start >= onAt && start < offAt;
        if (c.by == BypassBy::hostSwitch)
            return on;
        if (start == onAt || start == offAt)
            bypass->setValue (on ? 1.0f : 0.0f);
        return false;
    };
    const auto output = run (input, switchBypass);

    // The dry signal of an output channel. A mono track on a stereo output stays centred:
    // its one input is the dry signal of both outputs, also in the first latency samples
    // after the switch, which come from before it.
    const auto dryAt = [&] (int ch, int i)
    {
        if (i < 0)
            return 0.0f;
        return input.getSample (juce::jmin (ch, c.input - 1), i);
    };

    // The main path stops once the fade-in has ended (after the first bypassed block) and
    // resumes with what its delay lines held, so it sees the input with that gap removed.
    const int gap = offAt - (onAt + blockSize);
    const auto processedAt = [&] (int i)
    {
        const int seen = (i >= offAt ? i - gap : i) - latency;
        const int source = seen >= onAt + blockSize ? seen + gap : seen;
        if (seen < 0)
            return 0.0f;
        // Stereo A+B or mono A with B on the side chain: channels 0 and 1 blend at the
        // centre; a stereo track with a side chain: A is both channels, B the side chain.
        float blend = input.getSample (0, source);
        if (c.input + c.sideChain == 2)
            blend = 0.5f * (input.getSample (0, source) + input.getSample (1, source));
        else if (c.input == 2 && c.sideChain == 1)
            blend = 0.25f * (input.getSample (0, source) + input.getSample (1, source)) + 0.5f * input.getSample (2, source);
        return blend * outputGain;
    };

    const auto mixAt = [&] (int i)
    {
        if (i < onAt)
            return 0.0f;
        if (i < offAt)
            return juce::jmin (1.0f, static_cast<float> (i - onAt + 1) * step);
        return juce::jmax (0.0f, 1.0f - static_cast<float> (i - offAt + 1) * step);
    };

    const auto expected = [&] (int ch, int i)
    {
        const float mix = mixAt (i);
        const float processed = mix < 1.0f ? processedAt (i) : 0.0f;
        return processed * (1.0f - mix) + dryAt (ch, i - latency) * mix;
    };
    // Compared once the output gain has glided from its start value to -6 dB.
    const auto deviation = firstDeviation (output, 8 * blockSize, 1e-4f, expected);
    EXPECT_FALSE (deviation.found) << describe (deviation);

    // The 353rd sample after the switch is the first fully dry one; from there until the
    // switch back the output is an exact copy of the delayed input.
    for (int ch = 0; ch < c.output; ++ch)
    {
        EXPECT_NE (output.getSample (ch, onAt + 351), dryAt (ch, onAt + 351 - latency)) << "channel " << ch;
        for (int i = onAt + 352; i < offAt; ++i)
            ASSERT_EQ (output.getSample (ch, i), dryAt (ch, i - latency)) << "channel " << ch << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Bypass,
    HostedCorvaneBypass,
    ::testing::Values (
        BypassCase{ "ParameterStereo", BypassBy::parameter, 2, 0, 2 },
        BypassCase{ "HostSwitchStereo", BypassBy::hostSwitch, 2, 0, 2 },
        BypassCase{ "ParameterMonoToStereo", BypassBy::parameter, 1, 0, 2 },
        BypassCase{ "HostParameterMonoSideChain", BypassBy::hostParameter, 1, 1, 1 },
        BypassCase{ "ParameterMonoSideChain", BypassBy::parameter, 1, 1, 1 },
        BypassCase{ "HostParameterStereoWithSideChain", BypassBy::hostParameter, 2, 1, 2 },
        BypassCase{ "ParameterStereoWithSideChain", BypassBy::parameter, 2, 1, 2 }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
TEST_F (HostedCorvane, RestoresEveryParameterFromSavedStateIntoAnotherInstance)
{
    struct Saved
    {
        const char* name;
        Range range;
        float value;
        const char* text;
    };
    const Saved saved[] = {
        { "Torvi", tiltRange, 37.3f, "37.3" },
        { "Blend Law", switchRange, 1.0f, "Equal Power" },
        { "Flip B Polarity", switchRange, 1.0f, "On" },
        { "B Offset", offsetRange, -9.99f, "-9.99" },
        { "Alignment", switchRange, 0.0f, "Off" },
        { "Output", trimRange, -6.5f, "-6.5" },
        { "Input Gain", inGainRange, 3.2f, "3.2" },
        { "Bypass", switchRange, 1.0f, "On" },
        { "Band Phase", switchRange, 0.0f, "Off" },
    };

    for (const auto& s : saved)
        set (s.name, s.range, s.value);

    // As in a DAW, the values reach the plug-in while it plays, before the project is saved.
    prepare (44100.0);
    run (makeNoise (plugin->getTotalNumInputChannels(), blockSize, 3));
    plugin->releaseResources();

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    auto restored = loadCorvane (error);
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    const auto& parameters = restored->getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (saved));
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& s = saved[i];
        const auto* p = parameters[i];
        SCOPED_TRACE (s.name);
        EXPECT_EQ (p->getName (128), s.name);
        EXPECT_NEAR (p->getValue(), s.range.normalise (s.value), 1e-6f);
        EXPECT_EQ (p->getText (p->getValue(), 64), s.text);
    }

    restored.reset();
    corvane::dispatchPendingMessages();
}

//==============================================================================
/** A project's state for the plug-in whose own part, the blob the plug-in hands its host,
    is replaced: in JUCE's VST3 hosting the component's state inside the host's XML, in its
    LV2 hosting the plug-in's base64 property inside the saved state's Turtle text. */
juce::MemoryBlock projectWithPluginState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& pluginState)
{
    if (corvane::host::hostedFormat() == corvane::host::Format::vst3)
    {
        juce::XmlElement host ("VST3PluginState");
        host.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
        juce::MemoryBlock project;
        juce::AudioProcessor::copyXmlToBinary (host, project);
        return project;
    }

    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    auto turtle = saved.toString();
    // JUCE's base64 form, "<size>.<characters>", quoted; the plug-in's blob is the only one.
    for (int quote = turtle.indexOfChar ('"'); quote >= 0; quote = turtle.indexOfChar (quote + 1, '"'))
    {
        const auto end = turtle.indexOfChar (quote + 1, '"');
        if (end < 0)
            break;
        juce::MemoryBlock decoded;
        const auto literal = turtle.substring (quote + 1, end);
        if (literal.containsChar ('.') && decoded.fromBase64Encoding (literal) && decoded.getSize() > 4 && std::memcmp (decoded.getData(), "VC2!", 4) == 0)
        {
            turtle = turtle.replaceSection (quote + 1, end - quote - 1, pluginState.toBase64Encoding());
            return { turtle.toRawUTF8(), turtle.getNumBytesAsUTF8() };
        }
        quote = end;
    }
    ADD_FAILURE() << "no state of the plug-in's own in the host's saved state:\n"
                  << turtle;
    return {};
}

TEST_F (HostedCorvane, OpensAProjectWithADocumentTypeWithoutHarm)
{
    // Projects travel by mail. The framework's parser expands a document type's entities
    // by recursion without limit; this one took the host down as it opened the project.
    const juce::String xml = R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE STATE [<!ENTITY on "1&on;">]>)"
                             R"(<STATE><PARAM id="tilt" value="&on;"/><PARAM id="trim">&on;</PARAM></STATE>)";
    juce::MemoryOutputStream blob;
    blob.writeInt (0x21324356);
    blob.writeInt ((int) xml.getNumBytesAsUTF8());
    blob << xml;
    blob.writeByte (0);

    prepare (44100.0);
    set ("Torvi", tiltRange, 37.5f);
    run (makeNoise (plugin->getTotalNumInputChannels(), blockSize, 5));

    const auto project = projectWithPluginState (*plugin, blob.getMemoryBlock());
    ASSERT_FALSE (project.isEmpty());
    plugin->setStateInformation (project.getData(), (int) project.getSize());

    // The plug-in lives on, unchanged, and plays.
    const auto out = run (makeNoise (plugin->getTotalNumInputChannels(), 4 * blockSize, 6));
    EXPECT_NEAR (find ("Torvi")->getValue(), tiltRange.normalise (37.5f), 1e-6f);
    EXPECT_GT (out.getMagnitude (0, 2 * blockSize, 2 * blockSize), 0.01f);
}

//==============================================================================
/** A file written as 32-bit float WAV, or the mono samples of one read back. */
bool writeWav (const juce::File& file, const std::vector<float>& samples, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const float* channels[] = { samples.data() };
    return writer->writeFromFloatArrays (channels, 1, static_cast<int> (samples.size()));
}

std::vector<float> readMonoWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels != 1)
        return {};
    juce::AudioBuffer<float> audio (1, static_cast<int> (reader->lengthInSamples));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);
    return { audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples() };
}

TEST_F (HostedCorvane, RendersFilesAsTheCommandLineToolDoes)
{
    // Two mics of one source, B later, darker and inverted, written to files; the tool
    // renders them with every setting away from its default, and the plug-in, loaded as
    // a DAW loads it, plays the same files on a mono track with B on the side chain.
    constexpr double rate = 48000.0;
    constexpr int length = 48000;
    juce::Random random (31);
    std::vector<float> a ((size_t) length), b ((size_t) length);
    float low = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const float hit = (i % 6000) < 400 ? std::exp (-0.01f * (float) (i % 6000)) : 0.0f;
        a[(size_t) i] = 0.4f * hit * std::sin (0.07f * (float) i) + 0.05f * (random.nextFloat() - 0.5f);
        low += 0.3f * ((i >= 57 ? a[(size_t) i - 57] : 0.0f) - low);
        b[(size_t) i] = -0.8f * low;
    }

    const juce::TemporaryFile folderName ("corvane-render");
    const auto folder = folderName.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const struct Removal
    {
        const juce::File& folder;
        ~Removal() { folder.deleteRecursively(); }
    } removal{ folder };
    const auto fileA = folder.getChildFile ("A.wav"), fileB = folder.getChildFile ("B.wav"), out = folder.getChildFile ("blend.wav");
    ASSERT_TRUE (writeWav (fileA, a, rate));
    ASSERT_TRUE (writeWav (fileB, b, rate));

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray{ CORVANE_TOOL, "render", fileA.getFullPathName(), fileB.getFullPathName(), "-o", out.getFullPathName(), "--tilt", "30", "--law", "equal-power", "--delay-ms", "-2.5", "--flip", "--in-gain", "3", "--out-gain", "-6" }));
    const auto toolOutput = tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u) << toolOutput;
    const auto rendered = readMonoWav (out);
    ASSERT_EQ (rendered.size(), (size_t) length);

    // A mono track with B on the side chain; the LV2's fixed ports are stereo, with
    // nothing on the right.
    const bool lv2 = corvane::host::hostedFormat() == corvane::host::Format::lv2;
    ASSERT_TRUE (plugin->setBusesLayout (lv2 ? makeLayout (Set::stereo(), Set::mono(), Set::stereo()) : makeLayout (Set::mono(), Set::mono(), Set::mono())));
    const int sideChannel = lv2 ? 2 : 1;
    prepare (rate);
    set ("Torvi", tiltRange, 30.0f);
    set ("Blend Law", switchRange, 1.0f);
    set ("B Offset", offsetRange, -2.5f);
    set ("Flip B Polarity", switchRange, 1.0f);
    set ("Input Gain", inGainRange, 3.0f);
    set ("Output", trimRange, -6.0f);

    // As the tool does: 0.1 s of silence in whole blocks, in which the settings glide in,
    // then the files and as much silence as the latency, which the output is read behind.
    const int preRoll = (static_cast<int> (std::ceil (0.1 * rate)) + blockSize - 1) / blockSize * blockSize;
    const int latency = static_cast<int> (std::ceil (0.01 * rate)) + 4;
    juce::AudioBuffer<float> input (sideChannel + 1, preRoll + length + latency);
    input.clear();
    input.copyFrom (0, preRoll, a.data(), length);
    input.copyFrom (sideChannel, preRoll, b.data(), length);
    const auto played = run (input);
    ASSERT_EQ (plugin->getLatencySamples(), latency);

    const auto deviation = firstDeviation (played, preRoll + latency, 1e-6f, [&] (int, int i)
                                           { return rendered[(size_t) (i - preRoll - latency)]; });
    EXPECT_FALSE (deviation.found) << describe (deviation);
    EXPECT_GT (played.getMagnitude (0, preRoll + latency, length), 0.05f);
}

//==============================================================================
/** What an LV2 host sees of the bundle where it differs from VST3: its fixed ports, its
    parameters as JUCE's LV2 hosting presents them, and the lv2:enabled port as the
    host's bypass. Skipped when the VST3 bundle is hosted. */
class HostedCorvaneLv2 : public HostedCorvane
{
protected:
    void SetUp() override
    {
        if (corvane::host::hostedFormat() != corvane::host::Format::lv2)
            GTEST_SKIP() << "LV2 only";
        HostedCorvane::SetUp();
    }

    /** JUCE's LV2 hosting reports latency from the latency port, written by a run. */
    void prepareAndRunOneBlock (double rate)
    {
        prepare (rate);
        run (makeNoise (plugin->getTotalNumInputChannels(), blockSize, 11));
    }
};

TEST_F (HostedCorvaneLv2, DeclaresStereoInputMonoSideChainThatHostsMustConnect)
{
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    for (const auto& [isInput, index, name, layout] : { std::tuple{ true, 0, "Input", Set::stereo() }, std::tuple{ true, 1, "Sidechain", Set::mono() }, std::tuple{ false, 0, "Output", Set::stereo() } })
    {
        SCOPED_TRACE (name);
        const auto* bus = plugin->getBus (isInput, index);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), name);
        EXPECT_EQ (bus->getDefaultLayout(), layout);
        EXPECT_TRUE (bus->isEnabled());
    }

    // The wrapper reads every input port on each run, so the side chain cannot be left
    // unconnected: a host may not disable it, and the other layouts of VST3 do not exist.
    for (const auto& layout : { makeLayout (Set::mono(), Set::disabled(), Set::mono()),
                                makeLayout (Set::stereo(), Set::disabled(), Set::stereo()),
                                makeLayout (Set::mono(), Set::mono(), Set::mono()) })
        EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (makeLayout (Set::stereo(), Set::mono(), Set::stereo())));
}

TEST_F (HostedCorvaneLv2, TakesTheRightChannelAndTheSideChainOnceTheyCarrySound)
{
    // An LV2 host connects every port and feeds silence to those nothing reaches. Channels
    // of the host buffer: left, right, side chain; the blend at the centre, linear.
    struct Case
    {
        const char* name;
        bool right, sideChain; // which carry sound
        std::vector<std::pair<int, float>> terms;
    };
    const Case cases[] = {
        { "a stereo track: A left, B right", true, false, { { 0, 0.5f }, { 1, 0.5f } } },
        { "a mono track with B on the side chain", false, true, { { 0, 0.5f }, { 2, 0.5f } } },
        { "a mono track alone: A unchanged", false, false, { { 0, 1.0f } } },
        { "a stereo track with the side chain: A is both channels", true, true, { { 0, 0.25f }, { 1, 0.25f }, { 2, 0.5f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prepare (44100.0);
        auto input = makeNoise (3, 32 * blockSize, 31);
        if (!c.right)
            input.clear (1, 0, input.getNumSamples());
        if (!c.sideChain)
            input.clear (2, 0, input.getNumSamples());
        const auto output = run (input);
        ASSERT_EQ (output.getNumChannels(), 2);
        const auto deviation = firstDeviation (output, 16 * blockSize, 1e-5f, [&] (int, int i)
                                               {
                                                   float sum = 0.0f;
                                                   for (const auto& [channel, gain] : c.terms)
                                                       sum += gain * sampleOrZero (input, channel, i - 445);
                                                   return sum; });
        EXPECT_FALSE (deviation.found) << describe (deviation);
        plugin->releaseResources();
    }
}

TEST_F (HostedCorvaneLv2, ListsTheNineParametersAfterTheHostsBypass)
{
    struct Expected
    {
        const char* name;
        float defaultValue;
        const char* defaultText;
        const char* minText;
        const char* maxText;
    };
    // JUCE's LV2 hosting orders the plug-in's parameters by their URIs (the parameter IDs)
    // after its own parameter for the lv2:enabled port, and prints plain numbers or the
    // names of the scale points; units are not part of the LV2 description.
    const Expected expected[] = {
        { "Bypass", 0.0f, "Off", "Off", "On" },
        { "Alignment", 1.0f, "On", "Off", "On" },
        { "Band Phase", 1.0f, "On", "Off", "On" },
        { "Bypass", 0.0f, "Off", "Off", "On" },
        { "B Offset", 0.5f, "0", "-10", "10" },
        { "Flip B Polarity", 0.0f, "Off", "Off", "On" },
        { "Input Gain", 0.5f, "0", "-24", "24" },
        { "Blend Law", 0.0f, "Linear", "Linear", "Equal Power" },
        { "Torvi", 0.5f, "0", "-100", "100" },
        { "Output", 24.0f / 36.0f, "0", "-24", "12" },
    };

    const auto& parameters = plugin->getParameters();
    ASSERT_EQ (parameters.size(), (int) std::size (expected));
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = expected[i];
        const auto* p = parameters[i];
        SCOPED_TRACE (std::to_string (i) + " " + e.name);
        EXPECT_EQ (p->getName (128), e.name);
        EXPECT_NEAR (p->getDefaultValue(), e.defaultValue, 1e-6f);
        EXPECT_NEAR (p->getValue(), e.defaultValue, 1e-6f);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), e.defaultText);
        EXPECT_EQ (p->getText (0.0f, 64), e.minText);
        EXPECT_EQ (p->getText (1.0f, 64), e.maxText);
    }

    EXPECT_EQ (plugin->getBypassParameter(), parameters[0]);
    EXPECT_EQ (find ("Torvi")->getText (tiltRange.normalise (37.5f), 64), "37.5");
    EXPECT_EQ (find ("B Offset")->getText (offsetRange.normalise (-2.5f), 64), "-2.5");
}

TEST_F (HostedCorvaneLv2, ReportsTenMillisecondsPlusFourSamplesOfLatencyAfterABlock)
{
    // The last row returns to the first rate, so the value is recomputed, not kept.
    for (const auto& [rate, latency] : { std::pair{ 44100.0, 445 }, std::pair{ 48000.0, 484 }, std::pair{ 96000.0, 964 }, std::pair{ 44100.0, 445 } })
    {
        prepareAndRunOneBlock (rate);
        EXPECT_EQ (plugin->getLatencySamples(), latency) << rate << " Hz";
        plugin->releaseResources();
    }
}

TEST_F (HostedCorvaneLv2, RestoresEveryParameterFromSavedStateIntoAnotherInstance)
{
    struct Saved
    {
        const char* name;
        Range range;
        float value;
        const char* text;
    };
    const Saved saved[] = {
        { "Torvi", tiltRange, 37.5f, "37.5" },
        { "Blend Law", switchRange, 1.0f, "Equal Power" },
        { "Flip B Polarity", switchRange, 1.0f, "On" },
        { "B Offset", offsetRange, -2.5f, "-2.5" },
        { "Alignment", switchRange, 0.0f, "Off" },
        { "Output", trimRange, -6.5f, "-6.5" },
        { "Input Gain", inGainRange, 3.0f, "3" },
        { "Bypass", switchRange, 1.0f, "On" },
    };
    for (const auto& s : saved)
        set (s.name, s.range, s.value);

    // As in a DAW, the values reach the plug-in while it plays, before the project is saved.
    // The host bypass goes on after preparing: JUCE's LV2 hosting re-creates the instance
    // there from a saved state, which still holds the lv2:enabled port as the last run left it.
    prepare (44100.0);
    plugin->getBypassParameter()->setValue (1.0f);
    run (makeNoise (plugin->getTotalNumInputChannels(), blockSize, 11));
    plugin->releaseResources();

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    auto restored = loadCorvane (error);
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // The host keeps the lv2:enabled port itself; the plug-in's parameters come back from
    // the plug-in in the first block it runs after the restore.
    EXPECT_EQ (restored->getBypassParameter()->getValue(), 1.0f);
    std::swap (plugin, restored);
    prepareAndRunOneBlock (44100.0);
    for (const auto& s : saved)
    {
        SCOPED_TRACE (s.name);
        const auto* p = find (s.name);
        ASSERT_NE (p, nullptr);
        EXPECT_NEAR (p->getValue(), s.range.normalise (s.value), 1e-6f);
        EXPECT_EQ (p->getText (p->getValue(), 64), s.text);
    }
    std::swap (plugin, restored);

    // Both instances, running again with both bypass switches off, turn the same input
    // into the same output: the settings reached the processing, not only the parameter
    // values.
    for (auto* instance : { plugin.get(), restored.get() })
    {
        instance->prepareToPlay (44100.0, blockSize);
        instance->getBypassParameter()->setValue (0.0f);
    }
    set ("Bypass", switchRange, 0.0f);
    std::swap (plugin, restored);
    set ("Bypass", switchRange, 0.0f);
    std::swap (plugin, restored);
    const auto input = makeNoise (plugin->getTotalNumInputChannels(), 16 * blockSize, 23);
    const auto original = run (input);
    std::swap (plugin, restored);
    const auto copy = run (input);
    std::swap (plugin, restored);
    const auto deviation = firstDeviation (copy, 0, 0.0f, [&] (int ch, int i)
                                           { return original.getSample (ch, i); });
    EXPECT_FALSE (deviation.found) << describe (deviation);
    EXPECT_GT (original.getMagnitude (0, 8 * blockSize, 8 * blockSize), 0.01f);
    const auto dry = firstDeviation (original, 8 * blockSize, 1e-3f, [&] (int, int i)
                                     { return sampleOrZero (input, 0, i - 445); });
    EXPECT_TRUE (dry.found) << "the output is the dry input: the instances ran bypassed";

    restored->releaseResources();
    restored.reset();
    corvane::dispatchPendingMessages();
}
} // namespace

namespace
{
/** A host's transport, playing or stopped, as the LV2 hosting sends it to the plug-in. */
struct HostTransport final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (0);
        info.setBpm (120.0);
        return info;
    }

    bool playing = false;
};
} // namespace

TEST_F (HostedCorvaneLv2, RendersOneSessionAlikeFreshlyLoadedOrPlayedAgain)
{
    // A session on a stereo track: A throughout, B on the right only from 0.5 s, the blend
    // towards B with the flip on. Until B sounds the LV2 plays A alone; played again after
    // the transport stopped and started, it must begin alike, as must a freshly loaded one.
    const int length = 96000, silentB = 24000, preRoll = 8 * blockSize;
    auto session = makeNoise (3, length, 41);
    session.clear (1, 0, silentB);
    session.clear (2, 0, length);
    juce::AudioBuffer<float> quiet (3, preRoll);
    quiet.clear();

    HostTransport transport;
    const auto play = [&]
    {
        transport.playing = false;
        run (quiet);
        transport.playing = true;
        return run (session);
    };
    const auto setUp = [&]
    {
        plugin->setPlayHead (&transport);
        set ("Torvi", tiltRange, 80.0f);
        set ("Flip B Polarity", switchRange, 1.0f);
        prepare (48000.0);
    };

    setUp();
    const auto first = play();
    const auto again = play();
    const auto equal = [] (const juce::AudioBuffer<float>& x, const juce::AudioBuffer<float>& y)
    {
        for (int ch = 0; ch < x.getNumChannels(); ++ch)
            for (int i = 0; i < x.getNumSamples(); ++i)
                if (x.getSample (ch, i) != y.getSample (ch, i))
                    return i;
        return -1;
    };
    EXPECT_EQ (equal (first, again), -1) << "played again";

    // A alone, delayed by the latency, until B sounds.
    const int latency = plugin->getLatencySamples();
    const auto aloneUntil = firstDeviation (first, 4096, 1e-5f, [&] (int, int i)
                                            { return sampleOrZero (session, 0, i - latency); });
    EXPECT_TRUE (aloneUntil.found);
    EXPECT_GE (aloneUntil.sample, silentB - blockSize) << describe (aloneUntil);

    plugin->releaseResources();
    juce::String error;
    plugin = loadCorvane (error);
    ASSERT_NE (plugin, nullptr) << error;
    setUp();
    const auto fresh = play();
    EXPECT_EQ (equal (first, fresh), -1) << "freshly loaded";
    plugin->setPlayHead (nullptr);
}
