#include "audio/lid.hpp"

#include <mutex>

#include "platform/upower.hpp"

namespace tavrin::audio::lid {

bool is_lid_closed() { return platform::upower::lid_is_closed().value_or(false); }

void watch(std::function<void()> callback) {
  static std::mutex mutex;
  // Kept for the life of the process: the watch is never removed.
  static platform::upower::LidWatch* installed = nullptr;
  std::lock_guard lock(mutex);
  if (installed != nullptr) return;
  installed = platform::upower::LidWatch::start(std::move(callback)).release();
}

}  // namespace tavrin::audio::lid
