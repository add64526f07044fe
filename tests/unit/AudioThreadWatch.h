#pragma once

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
} // namespace corvane::test
