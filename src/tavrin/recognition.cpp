#include "tavrin/recognition.hpp"

#include <algorithm>
#include <thread>

#include "desktop/process_exit.hpp"

namespace tavrin::tavrin::recognition {

namespace {

constexpr auto kSlice = std::chrono::milliseconds(200);

bool quitting() { return desktop::process_exit::QUITTING.load(std::memory_order_acquire); }

}  // namespace

Result<void> sleep_unless_quitting(std::chrono::nanoseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (true) {
    if (quitting()) return std::unexpected(Failure("Tavrin is quitting"));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - now, kSlice));
  }
}

}  // namespace tavrin::tavrin::recognition
