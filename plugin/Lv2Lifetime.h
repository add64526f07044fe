#pragma once

#include <mutex>

/** Held by the LV2 entry point (plugin/Lv2Entry.cpp) for the whole of JUCE's cleanup of an
    instance, which drops the client's parameter listener and then the processor on the
    host's thread. Whoever holds it knows that no instance of the library is being torn
    down meanwhile. One for the process, as the cleanups of all instances take it. */
std::mutex& lv2InstanceLifetime() noexcept;
