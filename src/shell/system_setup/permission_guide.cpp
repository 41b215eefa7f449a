#include "system_setup/permission_guide.hpp"

#include <chrono>
#include <cstring>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "desktop/open_path.hpp"
#include "kivra/platform/activation.hpp"
#include "platform/x11_display.hpp"

namespace tavrin::desktop::permission_guide {

namespace {
constexpr std::string_view kTarget = "tavrin::desktop::permission_guide";
}  // namespace

const char* settings_link(int guide) {
  switch (guide) {
    case 1: return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility";
    case 2: return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone";
    case 3: return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_AudioCapture";
    case 4: return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture";
    default: return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension";
  }
}

std::size_t copy_bundle_id(const char* id, std::uint8_t* buffer, std::size_t capacity) {
  if (id == nullptr || buffer == nullptr || capacity == 0) return 0;
  const auto length = std::strlen(id);
  if (length == 0 || length > capacity) return 0;
  std::memcpy(buffer, id, length);
  return length;
}

GuideWindow& linux_guide() {
  // The Linux desktop has no privacy settings app: its window list never holds one, so the guide
  // opens the link and waits unplaced, and nothing needs to move it on. Main thread only.
  static GuideWindow guide(GuideDesk{
      .windows = [] { return std::vector<ListedWindow>{}; },
      .visible_frames = [] { return std::vector<Rect>{}; },
      .granted = [](int number) { return number == 1 && ::platform::x11::event_posting_available(); },
      .settings_running = [] { return false; },
      .open_link =
          [](const char* link) {
            if (auto opened = open_path(link); !opened) {
              BASE_WARN(kTarget, "could not open the privacy settings", {"error", opened.error().alternate()});
            }
          },
      .reduce_motion = [] { return true; },
      .pointer = [] { return Point{}; },
      .app_windows = [] { return std::vector<Rect>{}; },
  });
  return guide;
}

}  // namespace tavrin::desktop::permission_guide

extern "C" {

const char* tavrin_permission_list_name(int guide) {
  switch (guide) {
    case 1: return "Accessibility";
    case 2: return "Microphone";
    case 3: return "System Audio Recording Only";
    case 4: return "Screen & System Audio Recording";
    default: return "Privacy & Security";
  }
}

int tavrin_prompt_accessibility_trust() { return ::platform::x11::event_posting_available() ? 1 : 0; }

std::size_t tavrin_running_app_bundle_id(std::uint8_t* buffer, std::size_t capacity) {
  // A Linux install is a folder, not a bundle with an identifier.
  return tavrin::desktop::permission_guide::copy_bundle_id(nullptr, buffer, capacity);
}

std::uint32_t tavrin_permission_settings_state() {
  if (!kivra::platform::on_main_thread()) base::fatal("settings state must run on the main thread");
  // No privacy settings app: bits 1 and 2 stay clear.
  return kivra::platform::app_active() ? 4U : 0U;
}

void tavrin_show_permission_guide(int guide) {
  if (!kivra::platform::on_main_thread()) base::fatal("permission guide must run on the main thread");
  tavrin::desktop::permission_guide::linux_guide().show(guide, std::chrono::steady_clock::now());
}

}  // extern "C"
