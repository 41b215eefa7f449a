#include "audio/input_level.hpp"

#include <chrono>

namespace tavrin::audio {

std::uint64_t level_clock_ms() {
  // The monotonic clock's own epoch is the start instant that every thread shares.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
  // A stamp of 0 means "never": the first millisecond counts as 1.
  return static_cast<std::uint64_t>(elapsed.count()) + 1;
}

void InputLevel::store(float value) {
  level.store(value, std::memory_order_relaxed);
  stamp_ms.store(level_clock_ms(), std::memory_order_release);
}

}  // namespace tavrin::audio
