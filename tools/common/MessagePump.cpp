/*
 * Drives JUCE's Linux message queue from the calling thread, in three ways: polling until a
 * condition or deadline, blocking between events for a set time, or draining what is pending.
 */
#include "tools/common/MessagePump.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace juce::detail
{
// Defined by JUCE's Linux message loop; its own plug-in client declares it the same way.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace corvane
{
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a timeout of 0.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        if (!juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

void runMessagesFor (int milliseconds)
{
    // With false the dispatch call waits for a message, so on a quiet queue the deadline would go
    // unchecked without this timer.
    struct Waker final : juce::Timer
    {
        Waker() { startTimer (100); }
        ~Waker() override { stopTimer(); }
        void timerCallback() override {}
    } waker;

    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
}

void dispatchPendingMessages()
{
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace corvane
