#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace corvane::test;
using Set = juce::AudioChannelSet;
using Worker = TorviAudioProcessor::AlignWorker;

namespace
{
// Broadband noise with a hit every 100 ms: a clear, unambiguous correlation peak.
Signal source (int length, int take)
{
    auto s = noise (length, take, 0.2f);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] *= 0.2f + 0.8f * std::exp (-static_cast<float> (i % 4800) / 600.0f);
    return s;
}

Signal shifted (const Signal& s, int samples)
{
    Signal out (s.size(), 0.0f);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto from = (long) i - samples;
        if (from >= 0 && from < (long) s.size())
            out[i] = s[(size_t) from];
    }
    return out;
}

TorviAudioProcessor::AlignResult analyse (const Signal& a, const Signal& b, double fs)
{
    return Worker::analyse (a.data(), b.data(), static_cast<int> (a.size()), fs);
}

bool waitForIdle (TorviAudioProcessor& p)
{
    return pumpMessagesUntil ([&]
                              { return p.alignState.load() == TorviAudioProcessor::alignIdle; },
                              10000);
}

// Records the order of gestures and changes the host would see.
struct GestureLog final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override { events.add ("set " + id (p, index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override { events.add ("begin " + id (p, index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override { events.add ("end " + id (p, index)); }

    static juce::String id (juce::AudioProcessor* p, int index)
    {
        auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]);
        return param != nullptr ? param->paramID : juce::String (index);
    }

    juce::StringArray events;
};
} // namespace

TEST (AlignAnalysis, MeasuresOffsetAndPolarity)
{
    struct Case
    {
        double fs;
        int lag;    // B later than A by this many samples
        float sign; // B's polarity against A
        const char* start;
        bool flip;
    };
    const Case cases[] = {
        { 48000.0, 24, 1.0f, "Delayed A by 0.50 ms", false },
        { 48000.0, -24, 1.0f, "Delayed B by 0.50 ms", false },
        { 48000.0, 0, -1.0f, "Already aligned, flipped B polarity", true },
        { 48000.0, 0, 1.0f, "Already aligned", false },
        { 48000.0, 35, -1.0f, "Delayed A by 0.73 ms, flipped B polarity", true },
        { 44100.0, 439, 1.0f, "Delayed A by 9.95 ms", false },
        { 96000.0, -958, -1.0f, "Delayed B by 9.98 ms, flipped B polarity", true },
        { 192000.0, 96, 1.0f, "Delayed A by 0.50 ms", false },
    };

    for (const auto& c : cases)
    {
        const int length = juce::jmin (static_cast<int> (c.fs * 3.0), 576000);
        const auto a = source (length, 21);
        const auto b = scaled (shifted (a, c.lag), c.sign);
        const auto r = analyse (a, b, c.fs);

        EXPECT_TRUE (r.ok) << c.fs << " Hz, lag " << c.lag;
        EXPECT_EQ (r.flip, c.flip);
        EXPECT_NEAR (r.offsetMs, -c.lag / c.fs * 1000.0, 0.1 / c.fs * 1000.0) << c.fs << " Hz, lag " << c.lag;
        EXPECT_TRUE (r.message.startsWith (c.start)) << r.message;
        EXPECT_TRUE (r.message.endsWith (" (confidence high)")) << r.message;
    }
}

TEST (AlignAnalysis, Refusals)
{
    const int length = 144000;
    const auto a = source (length, 22);

    struct Case
    {
        const char* name;
        Signal b;
        juce::String message;
    };
    const Case cases[] = {
        { "silent B", constant (length, 0.0f), Worker::tooQuietMessage() },
        { "quiet B", scaled (a, 1.0e-4f), Worker::tooQuietMessage() },
        { "unrelated B", source (length, 23), Worker::unclearMessage() },
        { "edge of the window", shifted (a, 479), Worker::outOfRangeMessage() },
    };

    for (const auto& c : cases)
    {
        const auto r = analyse (a, c.b, 48000.0);
        EXPECT_FALSE (r.ok) << c.name;
        EXPECT_EQ (r.message, c.message) << c.name;
        EXPECT_EQ (r.offsetMs, 0.0f) << c.name;
        EXPECT_FALSE (r.flip) << c.name;
    }

    const auto silentA = analyse (constant (length, 0.0f), a, 48000.0);
    EXPECT_EQ (silentA.message, Worker::tooQuietMessage());

    // Beyond 10 ms the peak falls outside the window: either verdict refuses.
    const auto far = analyse (a, shifted (a, 600), 48000.0);
    EXPECT_FALSE (far.ok);
    EXPECT_TRUE (far.message == Worker::outOfRangeMessage() || far.message == Worker::unclearMessage()) << far.message;
}

TEST (AlignAnalysis, VerdictThresholds)
{
    struct Case
    {
        double ratio;
        int lag;
        bool ok;
        juce::String message;
    };
    const Case cases[] = {
        { 9.999, 0, false, Worker::unclearMessage() },
        { 10.0, 10, true, "Delayed A by 0.21 ms (confidence medium)" },
        { 19.999, -10, true, "Delayed B by 0.21 ms (confidence medium)" },
        { 20.0, 10, true, "Delayed A by 0.21 ms (confidence high)" },
        { 50.0, 478, true, "Delayed A by 9.96 ms (confidence high)" },
        { 50.0, 479, false, Worker::outOfRangeMessage() },
        { 50.0, -479, false, Worker::outOfRangeMessage() },
        { 5.0, 479, false, Worker::unclearMessage() }, // clarity is judged first
    };

    for (const auto& c : cases)
    {
        const auto r = Worker::conclude (c.ratio, c.lag, 480, 0.0, 1.0f, 48000.0);
        EXPECT_EQ (r.ok, c.ok) << c.ratio << " " << c.lag;
        EXPECT_EQ (r.message, c.message) << c.ratio << " " << c.lag;
    }

    // Tiny offsets read as aligned but still carry the measured value.
    const auto tiny = Worker::conclude (20.0, 0, 480, -0.2, -1.0f, 48000.0);
    EXPECT_EQ (tiny.message, "Already aligned, flipped B polarity (confidence high)");
    EXPECT_NEAR (tiny.offsetMs, 0.2 / 48.0, 1.0e-6);
    EXPECT_TRUE (tiny.flip);
}

TEST (AlignCapture, FillsInBlockSteps)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;

    p.requestAlign();
    EXPECT_EQ (p.alignState.load(), TorviAudioProcessor::alignIdle) << "no audio yet, so no second source";
    EXPECT_EQ (p.alignStatus, "Needs a second source: pick a side chain, or use a stereo track.");

    const auto a = source (512, 24);
    rig.run ({ a, a });
    p.requestAlign();
    ASSERT_EQ (p.alignState.load(), TorviAudioProcessor::alignListening);
    EXPECT_EQ (p.alignStatus, "");
    EXPECT_EQ (p.captureLength.load(), 144000);

    const auto block = source (512, 25);
    for (int i = 1; i <= 281; ++i)
        rig.run ({ block, block });
    EXPECT_EQ (p.captureCount.load(), 281 * 512);
    EXPECT_EQ (p.alignState.load(), TorviAudioProcessor::alignListening);

    // Pressing again while busy changes nothing.
    p.requestAlign();
    EXPECT_EQ (p.captureCount.load(), 281 * 512);

    rig.run ({ block, block });
    EXPECT_EQ (p.captureCount.load(), 144000);
    EXPECT_NE (p.alignState.load(), TorviAudioProcessor::alignListening);
    p.requestAlign();
    EXPECT_EQ (p.captureCount.load(), 144000);

    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignStatus, "Already aligned (confidence high)");
}

TEST (AlignCapture, MonoTrackWithoutSideChainIsRefused)
{
    ProcessorRig rig (48000.0);
    rig.run ({ source (512, 26) });
    rig.processor.requestAlign();
    EXPECT_EQ (rig.processor.alignState.load(), TorviAudioProcessor::alignIdle);
    EXPECT_EQ (rig.processor.alignStatus, "Needs a second source: pick a side chain, or use a stereo track.");
}

TEST (AlignCapture, FullBypassFreezesTheCapture)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    const auto block = source (512, 27);
    rig.run ({ block, block });
    p.requestAlign();
    rig.run ({ block, block });
    ASSERT_EQ (p.captureCount.load(), 512);

    rig.set ("bypass", 1.0f);
    for (int i = 0; i < 10; ++i)
        rig.run ({ block, block }); // the first of these fades out, the rest are fully bypassed
    const int frozen = p.captureCount.load();
    EXPECT_EQ (frozen, 2 * 512);
    rig.run ({ block, block });
    EXPECT_EQ (p.captureCount.load(), frozen);

    rig.set ("bypass", 0.0f);
    rig.run ({ block, block });
    EXPECT_EQ (p.captureCount.load(), frozen + 512);
}

TEST (AlignEndToEnd, SideChainResultBecomesTwoGestures)
{
    // Mono track with its second mic on the side chain, 0.73 ms later and inverted.
    ProcessorRig rig (48000.0, Set::mono(), Set::mono(), Set::mono());
    auto& p = rig.processor;
    GestureLog log;
    p.addListener (&log);

    const int length = 160000;
    const auto a = source (length, 28);
    const auto b = scaled (shifted (a, 35), -1.0f);
    rig.run ({ Signal (a.begin(), a.begin() + 512), Signal (b.begin(), b.begin() + 512) });
    ASSERT_TRUE (p.sidechainActive.load());
    p.requestAlign();
    rig.run ({ a, b });
    ASSERT_EQ (p.alignState.load(), TorviAudioProcessor::alignAnalysing);
    ASSERT_TRUE (waitForIdle (p));

    EXPECT_EQ (p.alignStatus, "Delayed A by 0.73 ms, flipped B polarity (confidence high)");
    EXPECT_NEAR (rig.get ("delayB"), -0.73f, 1.0e-5f);
    EXPECT_EQ (rig.get ("flipB"), 1.0f);
    EXPECT_EQ (log.events.joinIntoString (","), "begin delayB,set delayB,end delayB,begin flipB,set flipB,end flipB");
    p.removeListener (&log);
}

TEST (AlignEndToEnd, FailureChangesNoParameter)
{
    ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
    auto& p = rig.processor;
    rig.set ("delayB", 2.5f);
    rig.set ("flipB", 1.0f);
    const auto quiet = constant (150000, 0.0f);
    rig.run ({ Signal (512, 0.0f), Signal (512, 0.0f) });
    p.requestAlign();
    rig.run ({ quiet, quiet });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignStatus, Worker::tooQuietMessage());
    EXPECT_FLOAT_EQ (rig.get ("delayB"), 2.5f);
    EXPECT_EQ (rig.get ("flipB"), 1.0f);

    // A second capture is analysed again.
    const auto a = source (150000, 29);
    p.requestAlign();
    ASSERT_EQ (p.alignState.load(), TorviAudioProcessor::alignListening);
    rig.run ({ a, shifted (a, -24) });
    ASSERT_TRUE (waitForIdle (p));
    EXPECT_EQ (p.alignStatus, "Delayed B by 0.50 ms (confidence high)");
    EXPECT_NEAR (rig.get ("delayB"), 0.5f, 1.0e-5f);
    EXPECT_EQ (rig.get ("flipB"), 0.0f);
}

namespace
{
// Storage we own for an object under test, so that after its destruction we can see
// whether anything still writes into it.
template <typename T>
struct Slot
{
    template <typename... Args>
    T* create (Args&&... args)
    {
        return new (bytes) T (std::forward<Args> (args)...);
    }

    void destroyAndPoison (T* object)
    {
        object->~T();
        std::memset (bytes, poison, sizeof (bytes));
    }

    bool untouched() const
    {
        return std::all_of (std::begin (bytes), std::end (bytes), [] (unsigned char b)
                            { return b == poison; });
    }

    static constexpr unsigned char poison = 0xA5;
    alignas (T) unsigned char bytes[sizeof (T)];
};
} // namespace

TEST (AlignEndToEnd, ResultForADestroyedProcessorIsDropped)
{
    auto slot = std::make_unique<Slot<TorviAudioProcessor>>();
    auto* p = slot->create();

    p->finishAlign ("Delayed B by 1.00 ms (confidence high)", true, 1.0f, false);
    slot->destroyAndPoison (p);

    pumpMessagesFor (200);
    EXPECT_TRUE (slot->untouched());
}

TEST (AlignEndToEnd, DestroyingDuringAnAnalysisStopsTheWorker)
{
    auto slot = std::make_unique<Slot<ProcessorRig>>();
    auto* rig = slot->create (192000.0, Set::stereo(), Set::disabled(), Set::stereo());
    const auto a = source (580000, 30);
    rig->run ({ Signal (512, 0.1f), Signal (512, 0.1f) });
    rig->processor.requestAlign();
    rig->run ({ a, a }, 4096);
    ASSERT_EQ (rig->processor.alignState.load(), TorviAudioProcessor::alignAnalysing);

    // The worker is analysing, or about to; destruction waits for it to stop, and a result
    // it posted meanwhile must find no processor.
    slot->destroyAndPoison (rig);
    pumpMessagesFor (1000);
    EXPECT_TRUE (slot->untouched());
}
