#include "keyboard_input_sources/input_sources.hpp"

#include <atomic>

#include "app_settings/layout_change.hpp"
#include "base/log.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::keyboard_input_sources {
namespace {

constexpr const char* kTarget = "tavrin::keyboard_input_sources";

// Set by the keyboard tap's notice and taken by the main thread; process-wide because the notice
// comes from whichever tap runs, which holds no handle to the main thread.
std::atomic<bool> g_layout_changed{false};
std::atomic<bool> g_language_pending{false};

struct MainThread {
  bool registered = false;
  bool enabled = false;
};
thread_local MainThread t_main;

}  // namespace

void note_layout_changed() {
  g_layout_changed.store(true);
  g_language_pending.store(true);
  // The shortcut bindings hold key codes found on the layout.
  app_settings::note_input_source_changed();
}

void ensure_observer() {
  if (t_main.registered) return;
  // The X11 tap delivers the notice; a change before the first registration is no change.
  g_layout_changed.store(false);
  g_language_pending.store(false);
  t_main.registered = true;
}

void tick(bool language_switch_on, const SendSourceChanged& send) {
  if (g_layout_changed.exchange(false)) {
    if (auto refreshed = keyboard::refresh_layout(); !refreshed) {
      BASE_WARN(kTarget, "could not reload the keyboard layout", {"error", refreshed.error().alternate()});
    }
  }
  ensure_observer();
  t_main.enabled = language_switch_on;
  if (t_main.enabled && g_language_pending.exchange(false)) {
    if (auto id = current_source_id()) (void)send(*id);
  }
}

base::Result<void> send_request(bool dictation_related, const SendSourceChanged& send_source,
                                const std::function<base::Result<void>()>& send_request) {
  if (dictation_related && t_main.registered && t_main.enabled && g_language_pending.exchange(false)) {
    if (auto id = current_source_id()) BASE_TRY(send_source(*id));
  }
  return send_request();
}

}  // namespace tavrin::keyboard_input_sources
