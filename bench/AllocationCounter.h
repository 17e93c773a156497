#pragma once

#include <cstdint>

// Counts allocations in a benchmark program: calls of the global operator
// new (replaced by the program) and, since Qt's containers and strings take
// their buffers from malloc, calls of malloc, calloc and realloc as well
// (interposed on the C library's allocator).
namespace vtbench {
std::uint64_t allocationCount();
std::uint64_t mallocCount();
} // namespace vtbench
