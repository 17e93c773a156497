#pragma once

#include <cstdint>

// Counts calls of the global operator new in a benchmark program (the
// program's own replacement of the operator counts every allocation).
namespace vtbench {
std::uint64_t allocationCount();
} // namespace vtbench
