#pragma once

#include <cstdint>

// Counts allocations in a program that links testing/AllocationCounter.cpp
// (a benchmark, or a test program of its own: the counting covers the whole
// process): calls of the global operator new (replaced by the program) and,
// since Qt's containers and strings take their buffers from malloc, calls of
// malloc, calloc and realloc as well (interposed on the C library's
// allocator), and the bytes those hold.
namespace vttest {
std::uint64_t allocationCount();
std::uint64_t mallocCount();
// Bytes of the C library's blocks in use now (their usable sizes), and the
// most in use at once since the last resetPeakBytes().
std::int64_t bytesInUse();
std::int64_t peakBytes();
void resetPeakBytes();
} // namespace vttest
