#pragma once
// The wall clock as the records store it.

#include <chrono>
#include <cstdint>

namespace base {

// Milliseconds since the Unix epoch; 0 while the clock reads a time before 1970.
inline std::uint64_t unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace base
