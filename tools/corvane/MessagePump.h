#pragma once

#include <functional>

namespace corvane
{
/** Dispatches the message thread's queue (this thread's) until the condition holds or
    timeoutMs pass; true when the condition held. */
bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs);
} // namespace corvane
