#pragma once
// What a finished encoder hands to the queue. Private to the backend.

#include <mutex>
#include <optional>

#include "kivra/gpu/vk/state.hpp"

namespace kivra::gpu::vk {

struct Recorded {
  std::shared_ptr<Commands> commands;
  KeepList keep;
  // Mappings that start once the commands have run.
  std::vector<std::function<void()>> after;
  bool drawable = false;
};

struct RecordedState {
  std::shared_ptr<DeviceState> device;
  std::mutex mutex;
  std::optional<Recorded> recorded;

  std::optional<Recorded> take() {
    const std::lock_guard lock(mutex);
    auto out = std::move(recorded);
    recorded.reset();
    return out;
  }
  // A command buffer dropped without being submitted no longer counts as open.
  ~RecordedState() {
    if (recorded && device) device->open_command_buffers.fetch_sub(1);
  }
};

}  // namespace kivra::gpu::vk
