#include "desktop/runtime_handle.hpp"

#include <algorithm>
#include <mutex>

namespace tavrin::desktop {

namespace {

std::mutex g_lock;
std::shared_ptr<const RuntimeStatus> g_status;
std::optional<std::vector<PortalShortcut>> g_portal;
std::function<bool()> g_configure;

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

void set_portal_configuration(std::function<bool()> open) {
  std::lock_guard lock(g_lock);
  g_configure = std::move(open);
}

bool open_portal_configuration() {
  std::function<bool()> open;
  {
    std::lock_guard lock(g_lock);
    open = g_configure;
  }
  return open && open();
}

std::vector<Capability> with_portal_answer(std::vector<Capability> capabilities,
                                           const std::optional<std::vector<PortalShortcut>>& answer) {
  if (!answer) return capabilities;
  const bool granted = std::ranges::any_of(*answer, [](const PortalShortcut& s) { return s.trigger || s.desktop_assigned; });
  for (auto& capability : capabilities) {
    if (capability.name != CapabilityName::shortcuts) continue;
    capability.state = granted ? CapabilityState::works : CapabilityState::unavailable;
    capability.reason = granted ? "Your desktop gives Tavrin its shortcuts: the keys it granted are shown beside each one."
                                : "Your desktop granted none of Tavrin's shortcuts. Give them keys in its keyboard settings.";
  }
  return capabilities;
}

}  // namespace tavrin::desktop
