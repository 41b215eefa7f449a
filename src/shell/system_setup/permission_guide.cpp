#include "system_setup/permission_guide.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "platform/desktop_notifications.hpp"
#include "kivra/platform/activation.hpp"
#include "platform/x11_display.hpp"

namespace tavrin::desktop::permission_guide {

namespace {
constexpr std::string_view kTarget = "tavrin::desktop::permission_guide";
}  // namespace

Desktop desktop_of(std::string_view current_desktop) {
  bool kde = false;
  for (std::size_t start = 0; start <= current_desktop.size();) {
    const auto end = std::min(current_desktop.find(':', start), current_desktop.size());
    const std::string name = base::unicode::to_lower(current_desktop.substr(start, end - start));
    // Ubuntu's and Budgie's sessions run GNOME's settings under their own names.
    if (name == "gnome" || name == "unity" || name == "budgie") return Desktop::gnome;
    if (name == "kde") kde = true;
    start = end + 1;
  }
  return kde ? Desktop::kde : Desktop::other;
}

std::vector<std::string> settings_command(int guide, Desktop desktop) {
  switch (desktop) {
    // GNOME's privacy page holds the microphone and screen switches; its sound page the devices.
    case Desktop::gnome: return {"gnome-control-center", guide == 3 ? "sound" : "privacy"};
    case Desktop::kde: return {"systemsettings"};
    case Desktop::other: return {};
  }
  return {};
}

std::string guide_steps(int guide, Desktop desktop) {
  using i18n::translate;
  switch (guide) {
    case 1:
      return std::string(translate(
          "Tavrin types and hears its shortcuts through the X server's XTEST and XInput2. In a Wayland session, "
          "allow Tavrin when the desktop asks about keyboard shortcuts, or add yourself to the input group "
          "(sudo usermod -aG input $USER) and log in again."));
    case 2:
      if (desktop == Desktop::gnome) {
        return std::string(translate(
            "Open Settings › Privacy › Microphone and switch on microphone access, then choose your microphone in "
            "Settings › Sound."));
      }
      return std::string(translate(
          "Your desktop asks no permission for the microphone: choose your microphone in the sound settings and "
          "check that it is not muted."));
    case 3:
      return std::string(translate(
          "Tavrin records system audio from the sound server's monitor source, which needs no permission. Check "
          "that PulseAudio or PipeWire is running and that an output device is chosen."));
    case 4:
      return std::string(translate(
          "In an X11 session Tavrin reads the screen without a prompt. In a Wayland session, choose the screen in "
          "the desktop's screen sharing prompt when a capture starts."));
    default: return std::string(translate("Open your desktop's settings and allow Tavrin there."));
  }
}

namespace {

// The title of a guide's notification: what the desktop is asked for.
std::string_view guide_title(int guide) {
  switch (guide) {
    case 1: return i18n::translate("Typing and shortcuts");
    case 2: return i18n::translate("Microphone");
    case 3: return i18n::translate("System audio");
    case 4: return i18n::translate("Screen recording");
    default: return i18n::translate("Permissions");
  }
}

// Shows the steps and opens the settings off the main thread: the notification server may take a
// second to answer, and a settings program runs until the user closes it.
void open_linux_settings(int guide) {
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  const Desktop desktop = desktop_of(current ? current : "");
  auto steps = guide_steps(guide, desktop);
  auto title = std::string(guide_title(guide));
  auto command = settings_command(guide, desktop);
  BASE_INFO(kTarget, "permission guide", {"guide", guide}, {"steps", steps});
  auto thread = base::try_spawn("permission-steps", [steps, title, command] {
    if (auto shown = ::platform::notifications::notify("Tavrin", title, steps); !shown) {
      BASE_WARN(kTarget, "could not show the permission steps", {"error", shown.error().alternate()}, {"steps", steps});
    }
    if (command.empty()) return;
    auto child = base::process::start(command);
    if (!child) {
      BASE_WARN(kTarget, "could not open the privacy settings", {"error", child.error().alternate()});
      return;
    }
    if (const int status = child->wait(); status != 0) {
      BASE_WARN(kTarget, "the privacy settings ended with an error", {"program", command.front()}, {"status", status});
    }
  });
  if (thread) {
    thread->detach();
  } else {
    BASE_WARN(kTarget, "could not show the permission steps", {"error", thread.error().alternate()}, {"steps", steps});
  }
}

}  // namespace

std::size_t copy_bundle_id(const char* id, std::uint8_t* buffer, std::size_t capacity) {
  if (id == nullptr || buffer == nullptr || capacity == 0) return 0;
  const auto length = std::strlen(id);
  if (length == 0 || length > capacity) return 0;
  std::memcpy(buffer, id, length);
  return length;
}

GuideWindow& linux_guide() {
  // The Linux desktop has no privacy settings app: its window list never holds one, so the guide
  // opens the desktop's settings and waits unplaced, and nothing needs to move it on. Main thread only.
  static GuideWindow guide(GuideDesk{
      .windows = [] { return std::vector<ListedWindow>{}; },
      .visible_frames = [] { return std::vector<Rect>{}; },
      .granted = [](int number) { return number == 1 && ::platform::x11::event_posting_available(); },
      .settings_running = [] { return false; },
      .open_settings = &open_linux_settings,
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
