/*
 * Builds the mutex on first call, thread-safely, so static initialisation order cannot matter.
 */
#include "plugin/Lv2Lifetime.h"

std::mutex& lv2InstanceLifetime() noexcept
{
    static std::mutex lifetime;
    return lifetime;
}
