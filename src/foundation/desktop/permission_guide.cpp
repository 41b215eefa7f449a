#include "desktop/permission_guide.hpp"

#include <memory>
#include <mutex>

namespace tavrin::desktop::permission_guide {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<PermissionHook> hook;
};
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void set_permission_hook(PermissionHook hook) {
  std::lock_guard lock(slot().mutex);
  slot().hook = hook ? std::make_shared<PermissionHook>(std::move(hook)) : nullptr;
}

void maybe_start_legacy_cleanup(std::uint8_t permission) {
  std::shared_ptr<PermissionHook> hook;
  {
    std::lock_guard lock(slot().mutex);
    hook = slot().hook;
  }
  // Called outside the lock: the hook may replace itself.
  if (hook) (*hook)(permission);
}

}  // namespace tavrin::desktop::permission_guide
