// Allocations are counted by replacing the global operator new, locks by wrapping
// pthread's lock functions at link time (--wrap, see tests/CMakeLists.txt).
#include "tests/unit/AudioThreadWatch.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <pthread.h>

namespace
{
// Counting follows the thread, not the process: the flag is per thread, so a worker that allocates
// or locks while another thread is watched adds nothing. The two counters are shared by all
// threads, which is why a second live watch would reset the first one's counts.
thread_local bool watching = false;
thread_local std::size_t failingFrom = 0; // 0: none fails
std::atomic<int> allocationCount{ 0 };
std::atomic<int> lockCount{ 0 };

void* allocate (std::size_t size)
{
    // Counted before the size test, so a request that is then refused still shows up as an
    // allocation.
    if (watching)
        allocationCount.fetch_add (1);
    if (failingFrom != 0 && size >= failingFrom)
        throw std::bad_alloc();
    // malloc may return null for 0 bytes, but operator new has to return a usable pointer or
    // throw, so an empty request takes 1 byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (watching)
        allocationCount.fetch_add (1);
    const auto a = static_cast<std::size_t> (align);
    // The size is rounded up to a multiple of the alignment, as C11's aligned_alloc demands: 100
    // bytes aligned to 64 become (100 + 63) / 64 * 64 = 128.
    if (auto* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace corvane::test
{
AudioThreadWatch::AudioThreadWatch() noexcept
{
    // Both counts are cleared before the flag goes up, so nothing from an earlier watch is carried
    // in.
    allocationCount = 0;
    lockCount = 0;
    watching = true;
}

// The flag belongs to the calling thread, so a watch must be destroyed on the thread that made it;
// elsewhere, counting would stay on there.
AudioThreadWatch::~AudioThreadWatch() { watching = false; }

int AudioThreadWatch::allocations() const noexcept { return allocationCount.load(); }

int AudioThreadWatch::locks() const noexcept { return lockCount.load(); }

// Sizes equal to the threshold fail too. A threshold of 0 means that none fails.
LargeAllocationsFail::LargeAllocationsFail (std::size_t bytes) noexcept { failingFrom = bytes; }

LargeAllocationsFail::~LargeAllocationsFail() { failingFrom = 0; }
} // namespace corvane::test

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
// Each form of delete ends in free, which takes blocks from malloc and aligned_alloc alike, so
// plain and aligned memory need no telling apart.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

// The linker matches these by plain name, hence C linkage: a wrapped call lands in __wrap_ and
// __real_ leads on to pthread's own function.
extern "C"
{
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    int __wrap_pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (watching)
            lockCount.fetch_add (1);
        return __real_pthread_mutex_lock (m);
    }

    int __wrap_pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // An attempt counts even when the mutex is busy and is not taken.
        if (watching)
            lockCount.fetch_add (1);
        return __real_pthread_mutex_trylock (m);
    }

    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        if (watching)
            lockCount.fetch_add (1);
        return __real_pthread_rwlock_rdlock (l);
    }

    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        if (watching)
            lockCount.fetch_add (1);
        return __real_pthread_rwlock_wrlock (l);
    }
}
