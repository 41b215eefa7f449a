#pragma once

// The number of allocations the program has made through operator new. Linking the
// tavrin_allocation_count library replaces the global operator new and delete with counting ones
// over malloc, for the tests and benchmarks that hold a path to allocating nothing.

#include <cstdint>

namespace support::allocations {

std::uint64_t count();

}  // namespace support::allocations
