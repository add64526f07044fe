// The processor's three threads at once: a host's audio thread processing without pause,
// the message thread automating, saving, loading, pressing Align and opening editors, and
// the alignment worker. Run under ThreadSanitizer too, where any data race fails the run.
#include "tests/ProcessorTestHook.h"
#include "plugin/Lv2Lifetime.h"
#include "plugin/PluginEditor.h"
#include "tests/unit/ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace corvane::test;
using Set = juce::AudioChannelSet;

namespace
{
constexpr int blockSize = 256;
constexpr int offsetSamples = 24; // B lags A by 0.5 ms at 48 kHz

/** A host's audio thread: processes blocks of two related noise signals, A on the track
    and B on the side chain, as fast as it can until stopped. */
class AudioThread final
{
public:
    explicit AudioThread (TorviAudioProcessor& p)
        : processor (p)
        , source (noise (1 << 16, 77))
        , thread ([this]
                  { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks{ 0 };
    std::atomic<int> nonFiniteBlocks{ 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const int mask = (int) source.size() - 1;
        int at = 0;

        while (running.load())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample (0, i, source[(size_t) ((at + i) & mask)]);
                buffer.setSample (1, i, source[(size_t) ((at + i - offsetSamples) & mask)]);
            }
            at = (at + blockSize) & mask;

            processor.processBlock (buffer, midi);

            bool finite = true;
            for (int i = 0; i < blockSize; ++i)
                finite = finite && std::isfinite (buffer.getSample (0, i));
            nonFiniteBlocks.fetch_add (finite ? 0 : 1);
            blocks.fetch_add (1);
        }
    }

    TorviAudioProcessor& processor;
    const Signal source;
    std::atomic<bool> running{ true };
    std::thread thread;
};

/** What an editor's timer reads from the processor every frame. */
float readPublishedValues (TorviAudioProcessor& p)
{
    float sum = p.displayValues().levelA + p.displayValues().levelB + p.displayValues().correlation;
    for (auto* tap : { &p.ioStage().inTap, &p.ioStage().outTap })
    {
        sum += tap->peak[0].exchange (0.0f) + tap->sumSquares[0].exchange (0.0f);
        tap->samples.exchange (0);
        tap->clip.exchange (false);
    }
    return sum + (p.displayValues().hasSecondSource ? 1.0f : 0.0f) + (float) p.alignView().count;
}

bool isIdle (const TorviAudioProcessor& p) { return p.alignView().state == TorviAudioProcessor::alignIdle; }

/** Logs the processor's gestures and value changes; the first of them can hold the thread
    that delivers them, in the middle of applying an alignment result. */
struct GestureLog final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override { add ("set", p, index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override { add ("begin", p, index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override { add ("end", p, index); }

    void add (const char* what, juce::AudioProcessor* p, int index)
    {
        auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]);
        events.add (juce::String (what) + " " + (param != nullptr ? param->paramID : juce::String (index)));
        if (events.size() == 1 && onFirstEvent)
            onFirstEvent();
    }

    std::function<void()> onFirstEvent;
    juce::StringArray events;
};

const char* const appliedTwice = "begin delayB,set delayB,end delayB,begin flipB,set flipB,end flipB";
} // namespace

TEST (Threads, AutomationAlignAndStateWhileTheAudioThreadRuns)
{
    ProcessorRig rig (48000.0, Set::mono(), Set::mono(), Set::mono());
    ASSERT_TRUE (rig.ok);
    auto& p = rig.processor;
    auto& params = p.getParameters();
    juce::Random random (5);

    int alignsFinished = 0, arms = 0, cancels = 0, iterations = 0, published = 0;
    {
        AudioThread audio (p);
        // Let the audio thread see the side chain before the first press.
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return audio.blocks.load() > 2; },
                                        10000));

        const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
        while ((alignsFinished < 3 || cancels < 2) && juce::Time::getMillisecondCounterHiRes() < end)
        {
            ++iterations;
            // Every parameter moves; bypass only briefly, so that captures still fill.
            for (auto* param : params)
                param->setValueNotifyingHost (param == p.getBypassParameter() ? (iterations % 50 == 0 ? 1.0f : 0.0f) : random.nextFloat());
            p.ioStage().truePeak.store (iterations % 2 == 0);

            // Now and then a correction fitted where B Offset stands, which the audio
            // thread takes up and fades in; the state restored next carries it.
            if (iterations % 7 == 0)
            {
                BandPhase correction;
                correction.sections[0] = { 100.0 + random.nextInt (400), 0.7, BandPhase::Path::a };
                correction.sections[1] = { 2000.0 + random.nextInt (4000), 2.0, BandPhase::Path::b };
                correction.count = 2;
                correction.offsetMs = p.parameterState().getRawParameterValue ("delayB")->load();
                correction.flip = p.parameterState().getRawParameterValue ("flipB")->load() > 0.5f;
                p.applyAlignResult (correction.offsetMs, correction.flip, correction);
            }

            if (iterations % 10 == 0)
            {
                juce::MemoryBlock state;
                p.getStateInformation (state);
                p.setStateInformation (state.getData(), (int) state.getSize());
            }

            // Pressed again and again: arms when idle, and now and then cancels while
            // listening.
            // Every third capture is cancelled once it has begun.
            if (isIdle (p))
            {
                p.requestAlign();
                arms += isIdle (p) ? 0 : 1;
            }
            else if (arms % 3 == 0 && p.alignView().state == TorviAudioProcessor::alignListening && p.alignView().count > 0)
            {
                p.requestAlign();
                cancels += isIdle (p) ? 1 : 0;
            }

            const bool wasAnalysing = p.alignView().state == TorviAudioProcessor::alignAnalysing;
            corvane::dispatchPendingMessages();
            alignsFinished += wasAnalysing && isIdle (p) ? 1 : 0;
            published += std::isfinite (readPublishedValues (p)) ? 1 : 0;
        }

        audio.stop();
        EXPECT_EQ (audio.nonFiniteBlocks.load(), 0);
        EXPECT_GT (audio.blocks.load(), 1000);
    }

    EXPECT_GE (alignsFinished, 3);
    EXPECT_GE (cancels, 1);
    EXPECT_EQ (published, iterations);
    EXPECT_FALSE (p.alignView().status.isEmpty());
}

TEST (Threads, EditorsOpenAndCloseWhileTheAudioThreadRuns)
{
    ProcessorRig rig (48000.0, Set::mono(), Set::mono(), Set::mono());
    auto& p = rig.processor;
    AudioThread audio (p);

    for (int round = 0; round < 6; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (p.getActiveEditor(), editor.get());

        // The editor's timers and attachments run while the host automates and the audio
        // thread processes; a press of Align goes through the processor as the button does.
        for (int i = 0; i < 20; ++i)
        {
            for (auto* param : p.getParameters())
                if (param != p.getBypassParameter())
                    param->setValueNotifyingHost (static_cast<float> ((i + round) % 7) / 6.0f);
            if (i == 10)
                p.requestAlign();
            pumpMessagesFor (5);
        }

        editor.reset();
        EXPECT_EQ (p.getActiveEditor(), nullptr);
    }

    audio.stop();
    EXPECT_EQ (audio.nonFiniteBlocks.load(), 0);
    pumpMessagesUntil ([&]
                       { return isIdle (p); },
                       20000);
}

TEST (Threads, DestroyedRightAfterTheAudioThreadCompletesACapture)
{
    for (int round = 0; round < 3; ++round)
    {
        auto rig = std::make_unique<ProcessorRig> (48000.0, Set::mono(), Set::mono(), Set::mono());
        auto& p = rig->processor;
        {
            AudioThread audio (p);
            ASSERT_TRUE (pumpMessagesUntil ([&]
                                            { return audio.blocks.load() > 2; },
                                            10000));
            p.requestAlign();
            ASSERT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
            // Spins on the state only, so that the worker is woken and starts while the
            // processor goes away: the completing block notifies it.
            const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
            while (p.alignView().state == TorviAudioProcessor::alignListening && juce::Time::getMillisecondCounterHiRes() < end)
                std::this_thread::yield();
            audio.stop();
        }
        ASSERT_EQ (p.alignView().state, TorviAudioProcessor::alignAnalysing);

        // The destructor stops the worker mid-analysis; the result it may still post must
        // find no processor.
        rig.reset();
        pumpMessagesFor (200);
    }
}

// LV2 hosts save and restore the state on their own thread while the plug-in's message
// thread runs the editor: the theme button and the timers that poll the theme.
TEST (Threads, ThemeToggledAndPolledWhileTheHostSavesAndRestoresOnItsThread)
{
    clearSettings();
    const juce::MemoryBlock projects[] = { savedProject (true), savedProject (false), savedProject (std::nullopt) };

    TorviAudioProcessor p;
    TorviAudioProcessorEditor panel (p);
    std::atomic<bool> running{ true };
    std::atomic<int> restored{ 0 };
    std::thread host ([&]
                      {
                          juce::MemoryBlock saved;
                          for (int i = 0; running.load(); ++i)
                          {
                              p.getStateInformation (saved);
                              p.setStateInformation (saved.getData(), (int) saved.getSize());
                              const auto& project = projects[i % 3];
                              p.setStateInformation (project.getData(), (int) project.getSize());
                              restored.fetch_add (1);
                          } });

    int toggles = 0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    while ((toggles < 300 || restored.load() < 300) && juce::Time::getMillisecondCounterHiRes() < end)
    {
        panel.themeButton.onClick();
        ++toggles;
        panel.timerCallback();
        corvane::dispatchPendingMessages();
    }
    running.store (false);
    host.join();
    EXPECT_GE (restored.load(), 300);
    EXPECT_GE (toggles, 300);

    // Quiet again: the theme is what the last restored project or click says, and a saved
    // project carries it.
    p.setStateInformation (projects[0].getData(), (int) projects[0].getSize());
    EXPECT_TRUE (p.ioDark());
    p.setStateInformation (projects[1].getData(), (int) projects[1].getSize());
    EXPECT_FALSE (p.ioDark());
    panel.themeButton.onClick();
    EXPECT_TRUE (p.ioDark());
    p.setStateInformation (projects[2].getData(), (int) projects[2].getSize());
    EXPECT_TRUE (p.ioDark()); // no theme in the project: this instance's per-user setting

    auto savedText = [&p]
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        return juce::String::createStringFromData (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 8);
    };
    EXPECT_FALSE (savedText().contains ("darkMode"));
    panel.themeButton.onClick();
    EXPECT_TRUE (savedText().contains ("darkMode=\"0\""));
}

// JUCE's LV2 client on Linux runs the message loop on a private thread of its own (here:
// the test's thread) while the host's thread builds and destroys the processor.
TEST (Threads, HostThreadDestroyingTheProcessorWaitsForAResultBeingApplied)
{
    std::unique_ptr<TorviAudioProcessor> p;
    std::thread ([&]
                 { p = std::make_unique<TorviAudioProcessor>(); })
        .join();

    GestureLog log;
    p->addListener (&log);
    const juce::WeakReference<TorviAudioProcessor> probe (p.get());
    std::thread host;
    std::atomic<bool> destroyed{ false };

    // Holds the delivery after its first gesture while the host's thread destroys the
    // processor: the destructor must not let go of it (clear its weak reference, then
    // destroy its members) until the result is applied in full.
    log.onFirstEvent = [&]
    {
        host = std::thread ([&]
                            {
            p.reset();
            destroyed.store (true); });

        const auto until = juce::Time::getMillisecondCounterHiRes() + 500.0;
        while (probe.get() != nullptr && juce::Time::getMillisecondCounterHiRes() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        EXPECT_NE (probe.get(), nullptr) << "the destructor went on while the alignment result was being applied";
        EXPECT_FALSE (destroyed.load());
    };

    TorviAudioProcessorTestHook::postResult (*p, "Delayed A by 0.73 ms, flipped B polarity (confidence high)", true, -0.73f, true);

    // Only until that delivery has run: nothing else of the processor's (the parameter
    // tree's timer) may run on the message thread while the host's thread destroys it.
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return host.joinable(); },
                                    10000));
    host.join();
    EXPECT_TRUE (destroyed.load());
    EXPECT_EQ (log.events.joinIntoString (","), appliedTwice);
}

TEST (Threads, ResultQueuedWhenTheHostThreadDestroysTheProcessorIsDropped)
{
    GestureLog log;
    std::thread ([&]
                 {
        auto p = std::make_unique<TorviAudioProcessor>();
        p->addListener (&log);
        TorviAudioProcessorTestHook::postResult (*p, "Delayed B by 1.00 ms (confidence high)", true, 1.0f, false); })
        .join();

    pumpMessagesFor (200);
    EXPECT_TRUE (log.events.isEmpty());
}

namespace
{
/** A processor as JUCE's LV2 client makes it. */
std::unique_ptr<TorviAudioProcessor> makeLv2Processor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto p = std::make_unique<TorviAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    p->prepareToPlay (48000.0, 64);
    return p;
}

/** The runs of JUCE's LV2 client on the host's audio thread: each processes a block under
    the callback lock. */
class Lv2Runs final
{
public:
    explicit Lv2Runs (TorviAudioProcessor& p)
        : processor (p)
        , thread ([this]
                  { run(); })
    {
    }

    ~Lv2Runs() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> runs{ 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        while (running.load())
        {
            {
                const juce::ScopedLock processing (processor.getCallbackLock());
                buffer.clear();
                processor.processBlock (buffer, midi);
            }
            runs.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    TorviAudioProcessor& processor;
    std::atomic<bool> running{ true };
    std::thread thread;
};

/** Stands for the LV2 client's parameter listener, which keeps what it hears in memory of
    its own and is dropped, memory and all, before the processor. The first value it hears
    holds the thread that delivers it for holdMs. */
struct Lv2ClientListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (heard.fetch_add (1) == 0)
        {
            hearing.signal();
            juce::Thread::sleep (holdMs);
        }
        values[(size_t) index] = value;
        heardWhileDropped = heardWhileDropped.load() || dropped.load();
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    /** What the client's cleanup does to it. */
    void drop (juce::AudioProcessor& p)
    {
        p.removeListener (this);
        dropped.store (true);
        std::fill (values.begin(), values.end(), -1.0f);
    }

    int holdMs = 100;
    std::vector<float> values = std::vector<float> (16, 0.0f);
    std::atomic<int> heard{ 0 };
    std::atomic<bool> dropped{ false }, heardWhileDropped{ false };
    juce::WaitableEvent hearing;
};

/** Another thread that holds a lock from construction until released, or for 5 s at most:
    a delivery that wanted it would stall the message thread, not the test for ever. */
template <typename Guard>
class HeldElsewhere final
{
public:
    template <typename Lock>
    explicit HeldElsewhere (Lock& l)
        : thread ([this, &l]
                  {
                      const Guard held (l);
                      taken.signal();
                      gaveUp.store (!released.wait (5000)); })
    {
        taken.wait();
    }

    ~HeldElsewhere() { release(); }

    void release()
    {
        released.signal();
        if (thread.joinable())
            thread.join();
    }

    /** Whether it let go only at the time limit: whatever waited for it went on then. */
    std::atomic<bool> gaveUp{ false };

private:
    juce::WaitableEvent taken, released;
    std::thread thread;
};

const char* const alignedMessage = "Delayed B by 1.00 ms, flipped B polarity (confidence high)";

bool appliedIn (const TorviAudioProcessor& p)
{
    return p.alignView().status == alignedMessage && p.parameterState().getRawParameterValue ("delayB")->load() == 1.0f
           && p.parameterState().getRawParameterValue ("flipB")->load() == 1.0f;
}
} // namespace

// A host may never run the plug-in again (the transport stopped), run it on the very thread
// that is JUCE's message thread, or be in the middle of a run: the result is applied anyway,
// and not under the callback lock, which a run holds while it processes.
TEST (AlignDelivery, Lv2ResultIsAppliedWithNoRunAndTheCallbackLockHeldElsewhere)
{
    auto p = makeLv2Processor();
    Lv2ClientListener listener;
    listener.holdMs = 0;
    p->addListener (&listener);

    {
        HeldElsewhere<juce::ScopedLock> aRunProcessing (p->getCallbackLock());
        TorviAudioProcessorTestHook::postResult (*p, alignedMessage, true, 1.0f, true);
        EXPECT_TRUE (pumpMessagesUntil ([&]
                                        { return p->alignView().status.isNotEmpty(); },
                                        3000));
        EXPECT_FALSE (aRunProcessing.gaveUp.load()) << "applied only once the callback lock was let go";
    }
    EXPECT_TRUE (appliedIn (*p));
    EXPECT_GE (listener.heard.load(), 2);
    p->removeListener (&listener);
}

// The audio thread keeps running while a result is being applied (here held 100 ms in the
// middle by the client's listener): nothing it waits for is held by the delivery.
TEST (AlignDelivery, Lv2RunsGoOnWhileAResultIsApplied)
{
    auto p = makeLv2Processor();
    Lv2ClientListener listener;
    p->addListener (&listener);
    Lv2Runs runs (*p);
    ASSERT_TRUE (pumpMessagesUntil ([&]
                                    { return runs.runs.load() > 3; },
                                    10000));

    std::atomic<int> runsWhileHeld{ -1 };
    std::thread watcher ([&]
                         {
        if (!listener.hearing.wait (5000))
            return;
        const int before = runs.runs.load();
        juce::Thread::sleep (80);
        runsWhileHeld.store (runs.runs.load() - before); });

    TorviAudioProcessorTestHook::postResult (*p, alignedMessage, true, 1.0f, true);
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return p->alignView().status.isNotEmpty(); },
                                    5000));
    watcher.join();
    runs.stop();

    EXPECT_TRUE (appliedIn (*p));
    EXPECT_GE (runsWhileHeld.load(), 3) << "the host's runs stalled while the result was applied";
    p->removeListener (&listener);
}

// JUCE's LV2 client cleans up on the host's thread, under the lifetime mutex our entry point
// takes: it drops its parameter listener, then destroys the processor. A result being
// applied at that moment is applied in full before the cleanup goes on.
TEST (AlignDelivery, Lv2CleanupWaitsForAResultBeingApplied)
{
    auto p = makeLv2Processor();
    Lv2ClientListener listener;
    p->addListener (&listener);

    std::atomic<bool> cleanedUp{ false };
    float delayAtCleanup = 0.0f;
    std::thread host ([&]
                      {
        listener.hearing.wait (2000);
        const std::scoped_lock cleaningUp (lv2InstanceLifetime());
        delayAtCleanup = p->parameterState().getRawParameterValue ("delayB")->load();
        listener.drop (*p);
        p.reset();
        cleanedUp.store (true); });

    TorviAudioProcessorTestHook::postResult (*p, alignedMessage, true, 1.0f, true);
    EXPECT_TRUE (pumpMessagesUntil ([&]
                                    { return cleanedUp.load(); },
                                    10000));
    host.join();

    EXPECT_GE (listener.heard.load(), 2);
    EXPECT_FALSE (listener.heardWhileDropped.load());
    EXPECT_FLOAT_EQ (delayAtCleanup, 1.0f);
}

// A result that arrives while an instance is being cleaned up (this one or another) waits
// without blocking the message thread; it is applied once the cleanup is over, or dropped if
// the cleanup destroyed its processor.
TEST (AlignDelivery, Lv2ResultArrivingDuringACleanupWaitsForItsEnd)
{
    for (const bool destroysThisProcessor : { false, true })
    {
        SCOPED_TRACE (destroysThisProcessor ? "this instance cleaned up" : "another instance cleaned up");
        auto p = makeLv2Processor();
        Lv2ClientListener listener;
        listener.holdMs = 0;
        p->addListener (&listener);

        HeldElsewhere<std::scoped_lock<std::mutex>> cleanup (lv2InstanceLifetime());
        TorviAudioProcessorTestHook::postResult (*p, alignedMessage, true, 1.0f, true);
        pumpMessagesFor (300);
        EXPECT_EQ (listener.heard.load(), 0);
        EXPECT_TRUE (p->alignView().status.isEmpty());

        if (destroysThisProcessor)
        {
            // As the client does it, but from here: the cleanup's thread only holds the mutex.
            listener.drop (*p);
            p.reset();
        }
        cleanup.release();

        if (destroysThisProcessor)
        {
            pumpMessagesFor (300);
            EXPECT_EQ (listener.heard.load(), 0);
        }
        else
        {
            EXPECT_TRUE (pumpMessagesUntil ([&]
                                            { return p->alignView().status.isNotEmpty(); },
                                            5000));
            EXPECT_TRUE (appliedIn (*p));
            EXPECT_GE (listener.heard.load(), 2);
            p->removeListener (&listener);
        }
    }
}

namespace
{
TorviAudioProcessor::AlignResult runOutOfMemory (const float*, const float*, int, double, AlignAnalysis::Storage&) { throw std::bad_alloc(); }
TorviAudioProcessor::AlignResult failOtherwise (const float*, const float*, int, double, AlignAnalysis::Storage&) { throw std::length_error ("juce::String"); }
} // namespace

TEST (Threads, AnalysisThatThrowsIsRefusedAndTheNextCaptureIsAnalysed)
{
    using Worker = TorviAudioProcessor::AlignWorker;
    struct Case
    {
        const char* name;
        Worker::Analysis analysis;
        juce::String message;
    };
    const Case cases[] = {
        { "out of memory", runOutOfMemory, Worker::outOfMemoryMessage() },
        { "any other failure", failOtherwise, Worker::failedMessage() },
    };

    const auto a = noise (150000, 31);
    const auto b = delayed (a, offsetSamples);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorRig rig (48000.0, Set::stereo(), Set::disabled(), Set::stereo());
        auto& p = rig.processor;
        rig.set ("delayB", 2.5f);
        rig.set ("flipB", 1.0f);
        rig.run ({ Signal (512, 0.1f), Signal (512, 0.1f) });

        p.setAlignAnalysis (c.analysis);
        p.requestAlign();
        rig.run ({ a, b });
        ASSERT_EQ (TorviAudioProcessorTestHook::windowsHandedOver (p), 1);
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return isIdle (p); },
                                        10000));
        EXPECT_EQ (p.alignView().status, c.message);
        EXPECT_FLOAT_EQ (rig.get ("delayB"), 2.5f);
        EXPECT_EQ (rig.get ("flipB"), 1.0f);

        // The worker lives on: the next capture goes through the real analysis.
        p.setAlignAnalysis (&Worker::analyse);
        p.requestAlign();
        ASSERT_EQ (p.alignView().state, TorviAudioProcessor::alignListening);
        rig.run ({ a, b });
        ASSERT_TRUE (pumpMessagesUntil ([&]
                                        { return isIdle (p); },
                                        10000));
        EXPECT_EQ (p.alignView().status, "Delayed A by 0.50 ms (confidence high)");
        EXPECT_NEAR (rig.get ("delayB"), -0.5f, 1.0e-5f);
        EXPECT_EQ (rig.get ("flipB"), 0.0f);
    }
}
