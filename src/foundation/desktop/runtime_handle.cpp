#include "desktop/runtime_handle.hpp"

#include <mutex>

namespace tavrin::desktop {

namespace {

std::mutex g_lock;
std::shared_ptr<const RuntimeStatus> g_status;
std::optional<std::vector<PortalShortcut>> g_portal;

}  // namespace

std::shared_ptr<const RuntimeStatus> runtime_handle() {
  std::lock_guard lock(g_lock);
  return g_status;
}

void publish_runtime_status(std::shared_ptr<const RuntimeStatus> status) {
  std::lock_guard lock(g_lock);
  g_status = std::move(status);
}

void publish_portal_shortcuts(std::vector<PortalShortcut> shortcuts) {
  std::lock_guard lock(g_lock);
  g_portal = std::move(shortcuts);
}

std::optional<std::vector<PortalShortcut>> portal_shortcuts_now() {
  std::lock_guard lock(g_lock);
  return g_portal;
}

}  // namespace tavrin::desktop
