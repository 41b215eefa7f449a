#pragma once
// What the host's files share: the module's log target, and the process-wide slots of the
// capture-input thread and of the app's own windows.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/channel.hpp"
#include "capture_host/capture_host.hpp"

namespace tavrin::capture_host {

constexpr const char* kTarget = "tavrin::capture_host";

struct InputSlot {
  std::mutex mutex;
  std::shared_ptr<InputState> state;
  std::optional<base::Sender<InputEvent>> events;
  std::atomic<std::uint64_t> dropped{0};
};
inline InputSlot& input_slot() {
  static InputSlot slot;
  return slot;
}

struct OwnWindows {
  std::mutex mutex;
  std::array<std::optional<std::uint32_t>, 3> slots;
  // Raised whenever the capsule's window number changes, so that the input thread reads it
  // again only then.
  std::atomic<std::uint64_t> generation{1};
};
inline OwnWindows& own_windows() {
  static OwnWindows table;
  return table;
}

}  // namespace tavrin::capture_host
