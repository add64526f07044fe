#pragma once

#include <cstddef>

namespace corvane::test
{
/** Counts the allocations (global operator new) and pthread lock calls made on this
    thread while it lives. One watch at a time; the counts start at 0. */
class AudioThreadWatch final
{
public:
    AudioThreadWatch() noexcept;
    ~AudioThreadWatch();

    int allocations() const noexcept;
    int locks() const noexcept;

    AudioThreadWatch (const AudioThreadWatch&) = delete;
    AudioThreadWatch& operator= (const AudioThreadWatch&) = delete;
};

/** While it lives, every allocation through operator new of at least this many bytes on
    this thread throws std::bad_alloc, as when memory runs out. */
class LargeAllocationsFail final
{
public:
    explicit LargeAllocationsFail (std::size_t bytes) noexcept;
    ~LargeAllocationsFail();

    LargeAllocationsFail (const LargeAllocationsFail&) = delete;
    LargeAllocationsFail& operator= (const LargeAllocationsFail&) = delete;
};
} // namespace corvane::test
