#pragma once

#include "tests/ProcessorTestHook.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane::test
{
/** The worker's seam, installed for as long as this lives: tells a test when the worker
    has acted on everything the audio thread queued, and can hold the worker at a chosen
    step until the test lets it go. */
class WorkerWatch final : public TorviAudioProcessor::WorkerSeam
{
public:
    using Step = TorviAudioProcessor::WorkerStep;

    explicit WorkerWatch (TorviAudioProcessor& p)
        : processor (p)
    {
        TorviAudioProcessorTestHook::setSeam (processor, this);
    }
    ~WorkerWatch() override
    {
        release();
        TorviAudioProcessorTestHook::setSeam (processor, nullptr);
    }

    void reached (Step step) override
    {
        std::unique_lock lock (mutex);
        // Looked at with the lock held, so that a look can not count as settled for an
        // event queued after a test read the count.
        if (step == Step::look && !TorviAudioProcessorTestHook::eventsPending (processor))
            ++settledLooks;
        if (holding && step == holdStep && --holdSkips < 0)
        {
            held = true;
            changed.notify_all();
            changed.wait (lock, [this]
                          { return !holding; });
            held = false;
        }
        changed.notify_all();
    }

    /** Waits until the worker has looked at the queue and found it empty after this call
        began: everything queued before has been acted on. */
    bool waitUntilSettled (int timeoutMs = 10000)
    {
        std::unique_lock lock (mutex);
        const auto seen = settledLooks;
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&]
                                 { return settledLooks > seen; });
    }

    /** Holds the worker the next time it reaches step, after letting skips of them pass. */
    void holdAt (Step step, int skips = 0)
    {
        const std::scoped_lock lock (mutex);
        holding = true;
        holdStep = step;
        holdSkips = skips;
    }

    bool waitUntilHeld (int timeoutMs = 10000)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this]
                                 { return held; });
    }

    void release()
    {
        const std::scoped_lock lock (mutex);
        holding = false;
        changed.notify_all();
    }

private:
    TorviAudioProcessor& processor;
    std::mutex mutex;
    std::condition_variable changed;
    long settledLooks = 0;
    bool holding = false, held = false;
    Step holdStep = Step::look;
    int holdSkips = 0;
};
} // namespace corvane::test
