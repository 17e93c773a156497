/*
 * Counts heap requests by replacing the global new and delete operators and the C allocation
 * functions with versions that raise a counter and pass the call on. One call of operator new
 * raises both counts, since it goes through malloc, while a direct malloc raises only the second.
 * Neither count is reset here, so a measurement is the difference between two readings.
 */
#include "bench/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
// These are glibc's own entry points; calling malloc from its replacement would recurse without
// end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
}

namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> mallocs{0};

void *allocate(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc may return null for zero bytes, which would look like exhausted memory, so one byte
    // is requested instead.
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace vtbench {
std::uint64_t allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}
std::uint64_t mallocCount()
{
    return mallocs.load(std::memory_order_relaxed);
}
} // namespace vtbench

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
// A failed request returns null instead of throwing, but it is still counted.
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
    return __libc_malloc(size);
}

extern "C" void *calloc(std::size_t count, std::size_t size)
{
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *p, std::size_t size)
{
    mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
