/*
 * Stands in for the global operator new and the C allocation functions, so that a program's
 * allocations can be counted and sized. An operator new raises its own counter and then calls
 * malloc, which lands in the malloc defined further down, so it shows in both counts. Blocks are
 * measured by their usable size when handed out and again when released. The counters are relaxed
 * atomics: no update is lost between threads, but two counters read one after the other are no
 * common snapshot.
 */
#include "testing/AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
// The C library's own entry points: calling malloc from the malloc below would recurse without
// end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *p);
}

namespace {
// Constant-initialised, so they are ready for allocations made while other static objects are
// still being constructed.
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> mallocs{0};
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

void *track(void *p)
{
    if (!p)
        return p;
    const auto size = std::int64_t(malloc_usable_size(p));
    const std::int64_t now = inUse.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`. With now = 300 and seen = 200, a thread that stored 350
    // first makes seen 350, and the loop ends without lowering the peak.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) { }
    return p;
}

void untrack(void *p)
{
    if (p)
        inUse.fetch_sub(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
}

void *allocate(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Size 0 asks for 1 byte, so that null can only mean failure.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace vttest {
std::uint64_t allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}
std::uint64_t mallocCount()
{
    return mallocs.load(std::memory_order_relaxed);
}
std::int64_t bytesInUse()
{
    return inUse.load(std::memory_order_relaxed);
}
std::int64_t peakBytes()
{
    return peak.load(std::memory_order_relaxed);
}
void resetPeakBytes()
{
    peak.store(inUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
} // namespace vttest

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

extern "C" void *malloc(std::size_t size)
{
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return track(__libc_malloc(size));
}

extern "C" void *calloc(std::size_t count, std::size_t size)
{
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return track(__libc_calloc(count, size));
}

extern "C" void *realloc(void *p, std::size_t size)
{
    mallocs.fetch_add(1, std::memory_order_relaxed);
    // Must come first: realloc may release the old block, and its size could not be read
    // afterwards.
    untrack(p);
    return track(__libc_realloc(p, size));
}

extern "C" void free(void *p)
{
    untrack(p);
    __libc_free(p);
}

extern "C" void *memalign(std::size_t alignment, std::size_t size)
{
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return track(__libc_memalign(alignment, size));
}

extern "C" void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
