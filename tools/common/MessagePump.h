#pragma once

#include <functional>

namespace corvane
{
/** Dispatches the message thread's queue (this thread's) until the condition holds or
    timeoutMs pass; true when the condition held. For programs that own the message thread
    but run no dispatch loop: tools, hosts and tests. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs);

/** Dispatches whatever is queued now and returns. */
void dispatchPendingMessages();
} // namespace corvane
