#include "capture_host/permissions.hpp"

#include <mutex>

#include "base/log.hpp"

namespace tavrin::capture_host::permissions {
namespace {

struct Slot {
  std::mutex mutex;
  Restart restart;
};
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void set_restart(Restart restart) {
  std::lock_guard lock(slot().mutex);
  slot().restart = std::move(restart);
}

void restart_for_permission() {
  Restart restart;
  {
    std::lock_guard lock(slot().mutex);
    restart = slot().restart;
  }
  if (!restart.schedule || !restart.schedule()) {
    BASE_WARN("tavrin::capture_host::permissions", "could not restart Tavrin for a capture permission");
    return;
  }
  if (restart.quit) restart.quit();
}

}  // namespace tavrin::capture_host::permissions
