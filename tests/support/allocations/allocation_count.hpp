#pragma once

// The number of allocations the program has made through operator new. Linking the
// tavrin_allocation_count library replaces the global operator new and delete with counting ones
// over malloc, for the tests and benchmarks that hold a path to allocating nothing.

#include <cstddef>
#include <cstdint>

namespace support::allocations {

std::uint64_t count();

// Called with every block operator delete frees, before it is freed, while set; null stops it. A
// test that must leave no secret in freed memory looks at each block with it.
using FreeWatch = void (*)(const void* block, std::size_t size);
void watch_frees(FreeWatch watch);

}  // namespace support::allocations
