#pragma once

#include <functional>

namespace corvane
{
/** Dispatches the message thread's queue (this thread's) until the condition holds or
    timeoutMs pass; true when the condition held. For programs that own the message thread
    but run no dispatch loop: tools, hosts and tests. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs);

/** Runs the message loop as an application does for about milliseconds: between events
    the thread sleeps until the next one arrives, rather than polling. A timer of the
    caller's (or this function's own, every 100 ms) wakes it in time to stop. */
void runMessagesFor (int milliseconds);

/** Dispatches whatever is queued now and returns. */
void dispatchPendingMessages();
} // namespace corvane
