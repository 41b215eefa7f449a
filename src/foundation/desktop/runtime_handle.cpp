#include "desktop/runtime_handle.hpp"

#include <algorithm>
#include <mutex>

namespace tavrin::desktop {

namespace {

std::mutex g_lock;
std::shared_ptr<const RuntimeStatus> g_status;
std::optional<std::vector<PortalShortcut>> g_portal;
PortalConfiguration g_configure;
platform::remote_desktop::Consent g_paste_consent = platform::remote_desktop::Consent::unasked;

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

void set_portal_configuration(PortalConfiguration configuration) {
  std::lock_guard lock(g_lock);
  g_configure = std::move(configuration);
}

bool portal_configuration_offered() {
  std::function<bool()> offered;
  {
    std::lock_guard lock(g_lock);
    offered = g_configure.offered;
  }
  return offered && offered();
}

bool open_portal_configuration() {
  std::function<bool()> open;
  {
    std::lock_guard lock(g_lock);
    open = g_configure.open;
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

void publish_paste_consent(platform::remote_desktop::Consent consent) {
  std::lock_guard lock(g_lock);
  g_paste_consent = consent;
}

platform::remote_desktop::Consent paste_consent_now() {
  std::lock_guard lock(g_lock);
  return g_paste_consent;
}

std::vector<Capability> with_paste_consent(std::vector<Capability> capabilities, platform::remote_desktop::Consent consent) {
  using platform::remote_desktop::Consent;
  if (consent == Consent::unasked) return capabilities;
  for (auto& capability : capabilities) {
    if (capability.name != CapabilityName::paste || capability.state != CapabilityState::needs_consent) continue;
    const bool granted = consent == Consent::granted;
    capability.state = granted ? CapabilityState::works : CapabilityState::unavailable;
    capability.reason = granted ? "Tavrin types into every window through your desktop's remote control of the keyboard, "
                                  "which you allowed."
                                : "You refused Tavrin control of the keyboard, so it leaves each dictation on the clipboard: "
                                  "press Ctrl+V to paste it. Restart Tavrin to be asked again.";
  }
  return capabilities;
}

std::vector<Capability> capabilities_now(const platform::desktop_session::Probe& probe) {
  return with_paste_consent(with_portal_answer(capabilities_of(probe), portal_shortcuts_now()), paste_consent_now());
}

}  // namespace tavrin::desktop
