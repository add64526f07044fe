// Align through the built bundle, as a user does it in a DAW: the editor in a real window,
// a real click on its Align button, then the host plays. The host sees what Align did in
// the plug-in's B Offset and Flip B Polarity. Runs on a private X display
// (run-with-xvfb.sh), once per format.
#include "tests/hosted/HostedFormat.h"
#include "tools/common/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// B 0.73 ms (35 samples) after A and inverted: what Align must find.
constexpr int lagSamples = 35;

// The centre of the Align button in the window at scale 1.0: the panel begins 64 pixels in,
// after the input meter, and the button is 84 x 30 at (34, 206) in the panel.
constexpr int alignX = 64 + 34 + 42, alignY = 206 + 15;

/** Broadband noise with a hit every 100 ms: a clear, unambiguous correlation peak. */
std::vector<float> music (int length, juce::int64 take)
{
    juce::Random random (take);
    std::vector<float> s ((size_t) length);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] = 0.2f * (random.nextFloat() * 2.0f - 1.0f) * (0.2f + 0.8f * std::exp (-static_cast<float> (i % 4800) / 600.0f));
    return s;
}

void pumpFor (int milliseconds)
{
    corvane::pumpMessagesUntil ([]
                                { return false; },
                                milliseconds);
}

class HostedAlign : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("CORVANE_PRIVATE_DISPLAY") == nullptr)
            GTEST_SKIP() << "needs the private display of tests/run-with-xvfb.sh";

        juce::String error;
        plugin = corvane::host::loadBuiltCorvane (corvane::host::hostedFormat(), error);
        ASSERT_NE (plugin, nullptr) << error;

        // A mono track with mic B on the side chain; the LV2's fixed ports are stereo,
        // with nothing on the right.
        const bool lv2 = corvane::host::hostedFormat() == corvane::host::Format::lv2;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (lv2 ? Set::stereo() : Set::mono());
        layout.inputBuses.add (Set::mono());
        layout.outputBuses.add (lv2 ? Set::stereo() : Set::mono());
        ASSERT_TRUE (plugin->setBusesLayout (layout));
        sideChannel = lv2 ? 2 : 1;
        plugin->prepareToPlay (rate, blockSize);

        offset = find ("B Offset");
        flip = find ("Flip B Polarity");
        ASSERT_NE (offset, nullptr);
        ASSERT_NE (flip, nullptr);

        // The plug-in knows it has a second source once it has processed a block.
        play (silence (blockSize));

        editor.reset (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setTopLeftPosition (100, 100);
        editor->setVisible (true);
        pumpFor (500);
        ASSERT_TRUE (editor->isShowing());
        ASSERT_EQ (editor->getWidth(), 828);
    }

    void TearDown() override
    {
        editor.reset();
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
        corvane::dispatchPendingMessages();
    }

    juce::AudioProcessorParameter* find (const juce::String& name) const { return corvane::host::findCorvaneParameter (*plugin, name); }

    /** A real click of the pointer on the Align button, through the X server. */
    void pressAlign()
    {
        const auto at = editor->getScreenPosition() + juce::Point<int> (alignX, alignY);
        // Moved away first, so that the pointer enters the button as a hand would.
        juce::ChildProcess xdotool;
        ASSERT_TRUE (xdotool.start (juce::StringArray{ "xdotool", "mousemove", "0", "0", "sleep", "0.1", "mousemove", juce::String (at.x), juce::String (at.y), "sleep", "0.1", "click", "1" }));
        ASSERT_TRUE (xdotool.waitForProcessToFinish (10000));
        ASSERT_EQ (xdotool.getExitCode(), 0u) << xdotool.readAllProcessOutput();
        pumpFor (300);
    }

    struct Pair
    {
        std::vector<float> a, b;
    };

    static Pair silence (int length) { return { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) }; }

    /** A on the track, B the same sound 0.73 ms later and inverted. */
    static Pair related (int length, juce::int64 take)
    {
        Pair p{ music (length, take), std::vector<float> ((size_t) length) };
        for (int i = lagSamples; i < length; ++i)
            p.b[(size_t) i] = -p.a[(size_t) (i - lagSamples)];
        return p;
    }

    /** Plays the pair as a DAW does: blocks on an audio thread of their own, here at eight
        times real time, while the host's message thread runs its loop. */
    void play (const Pair& pair)
    {
        std::atomic<bool> done{ false };
        std::thread audio ([&]
                           {
                               juce::AudioBuffer<float> block (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize);
                               juce::MidiBuffer midi;
                               const int length = (int) pair.a.size();
                               const double blockMs = 1000.0 * blockSize / rate / 8.0;
                               auto due = juce::Time::getMillisecondCounterHiRes();
                               for (int start = 0; start < length; start += blockSize)
                               {
                                   const int n = juce::jmin (blockSize, length - start);
                                   block.setSize (block.getNumChannels(), n, false, false, true);
                                   block.clear();
                                   block.copyFrom (0, 0, pair.a.data() + start, n);
                                   block.copyFrom (sideChannel, 0, pair.b.data() + start, n);
                                   plugin->processBlock (block, midi);

                                   due += blockMs;
                                   while (juce::Time::getMillisecondCounterHiRes() < due)
                                       juce::Thread::sleep (1);
                               }
                               done.store (true); });
        corvane::pumpMessagesUntil ([&]
                                    { return done.load(); },
                                    600000);
        audio.join();
    }

    float offsetMs() const { return -10.0f + 20.0f * offset->getValue(); }
    bool flipped() const { return flip->getValue() > 0.5f; }

    /** Runs the host, with more of the music playing, until Align has set the offset. */
    bool alignedWithin (int seconds, juce::int64 take)
    {
        for (int s = 0; s < seconds; ++s)
        {
            play (related ((int) rate, take + s));
            pumpFor (100);
            if (std::abs (offsetMs() + 0.73f) < 0.006f && flipped())
                return true;
        }
        return false;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioProcessorParameter* offset = nullptr;
    juce::AudioProcessorParameter* flip = nullptr;
    int sideChannel = 1;
};
} // namespace

TEST_F (HostedAlign, PressAlignThenPlay)
{
    // Pressed with the transport stopped: the host runs the plug-in on silence first.
    pressAlign();
    play (silence (4 * (int) rate));
    pumpFor (300);
    EXPECT_FLOAT_EQ (offsetMs(), 0.0f);
    EXPECT_FALSE (flipped());

    EXPECT_TRUE (alignedWithin (6, 100)) << "offset " << offsetMs() << " ms, flip " << flipped();
}

// The host stops the transport right after the window Align listens to, while the analysis
// runs. The plug-in applies the result without being run again (JUCE's LV2 client delivers it
// on its own thread); an LV2 host hears of it at the next run, through the ports, the only
// way an LV2 plug-in tells its host of a change.
TEST_F (HostedAlign, TheResultArrivesWithTheTransportStopped)
{
    pressAlign();
    play (related ((int) (3.1 * rate), 150));
    pumpFor (2000);
    play (silence (blockSize));
    pumpFor (300);
    EXPECT_NEAR (offsetMs(), -0.73f, 0.006f);
    EXPECT_TRUE (flipped());
}

TEST_F (HostedAlign, AnUnclearWindowIsFollowedByAClearOne)
{
    pressAlign();
    // Three seconds of two unrelated sounds, then the two mics of one source.
    play ({ music (3 * (int) rate, 200), music (3 * (int) rate, 201) });
    pumpFor (300);
    EXPECT_FLOAT_EQ (offsetMs(), 0.0f);

    EXPECT_TRUE (alignedWithin (6, 300)) << "offset " << offsetMs() << " ms, flip " << flipped();
}

TEST_F (HostedAlign, SilenceUntilTheLimitEndsTheCapture)
{
    pressAlign();
    play (silence (31 * (int) rate));
    pumpFor (500);
    EXPECT_FLOAT_EQ (offsetMs(), 0.0f);

    // Listening has given up, so the music alone changes nothing; a new press listens to it.
    play (related (4 * (int) rate, 400));
    pumpFor (500);
    EXPECT_FLOAT_EQ (offsetMs(), 0.0f);
    pressAlign();
    EXPECT_TRUE (alignedWithin (6, 500)) << "offset " << offsetMs() << " ms, flip " << flipped();
}

TEST_F (HostedAlign, PressingAgainWhileListeningCancels)
{
    pressAlign();
    play (related ((int) rate, 600));
    pressAlign();

    play (related (5 * (int) rate, 601));
    pumpFor (500);
    EXPECT_FLOAT_EQ (offsetMs(), 0.0f);
    EXPECT_FALSE (flipped());

    pressAlign();
    EXPECT_TRUE (alignedWithin (6, 700)) << "offset " << offsetMs() << " ms, flip " << flipped();
}
