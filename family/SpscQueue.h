#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace family
{
/** A fixed ring of items that one thread pushes and one other thread pops, without locks
    or allocation: what a real-time thread hands to a worker. A full queue refuses the push. */
template <typename Item, std::uint32_t capacity>
class SpscQueue final
{
public:
    static_assert (capacity > 0 && (capacity & (capacity - 1)) == 0, "a power of two, so that the counters may wrap");

    /** Producer thread only. */
    bool push (const Item& item) noexcept
    {
        const auto w = writeCount.load (std::memory_order_relaxed);
        if (w - readCount.load (std::memory_order_acquire) >= capacity)
            return false;
        items[w % capacity] = item;
        writeCount.store (w + 1, std::memory_order_release); // publishes the item
        return true;
    }

    /** Consumer thread only. */
    std::optional<Item> pop() noexcept
    {
        const auto r = readCount.load (std::memory_order_relaxed);
        if (r == writeCount.load (std::memory_order_acquire))
            return std::nullopt;
        const Item item = items[r % capacity];
        readCount.store (r + 1, std::memory_order_release); // the slot may be written again
        return item;
    }

    /** Whether an item waits. Consumer thread only. */
    bool pending() const noexcept { return readCount.load (std::memory_order_relaxed) != writeCount.load (std::memory_order_acquire); }

private:
    std::array<Item, capacity> items{};
    std::atomic<std::uint32_t> writeCount{ 0 }, readCount{ 0 };
};
} // namespace family
