#include "desktop_shell/startup/portal_shortcuts.hpp"

#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/i18n.hpp"
#include "desktop/runtime_handle.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {

constexpr const char* kTarget = "tavrin::portal_shortcuts";
namespace gs = platform::global_shortcuts;
namespace tr = desktop::i18n;
// A press held this long is a hold: its release ends the dictation it started. A shorter one
// is a tap, and the dictation runs on until the next press (the detector's own window).
constexpr std::uint64_t kHoldMs = 300;

// Presses and releases from the portal, made into the controller's requests. Called on the
// portal's thread only; the lock guards against a second portal thread all the same.
class Presses {
 public:
  explicit Presses(base::Sender<recognition::ListenerRequest> listener) : listener_(std::move(listener)) {}

  void on(const std::string& id, bool pressed, std::uint64_t at_ms) {
    std::lock_guard lock(mutex_);
    if (id == "dictation") return dictation(pressed, at_ms);
    if (id == "paste-last" && pressed) {
      auto [reply, answer] = base::oneshot<recognition::ListenerAnswer>();
      send(recognition::ListenerRequest(recognition::request::PasteLast{std::move(reply)}));
    }
  }

 private:
  void dictation(bool pressed, std::uint64_t at_ms) {
    using A = recognition::request::DictationAction;
    if (pressed) {
      pressed_at_ = at_ms;
      // The controller knows whether a dictation runs: a press starts one or ends it.
      return ask(A::toggle);
    }
    if (!pressed_at_) return;
    const bool held = at_ms >= *pressed_at_ && at_ms - *pressed_at_ >= kHoldMs;
    pressed_at_.reset();
    const auto snapshot = app_settings::settings_snapshot();
    const bool toggle_mode = snapshot && snapshot->settings && snapshot->settings->shortcut_mode == app_settings::ShortcutMode::toggle;
    if (held && !toggle_mode) ask(A::stop);
  }

  void ask(recognition::request::DictationAction action) {
    auto [reply, answer] = base::oneshot<recognition::ListenerAnswer>();
    send(recognition::ListenerRequest(recognition::request::Dictation{action, std::nullopt, std::move(reply)}));
  }

  void send(recognition::ListenerRequest request) {
    if (!listener_.try_send(std::move(request))) BASE_WARN(kTarget, "the dictation controller did not take a shortcut");
  }

  std::mutex mutex_;
  base::Sender<recognition::ListenerRequest> listener_;
  std::optional<std::uint64_t> pressed_at_;
};

std::string describe(const std::vector<gs::Bound>& bound) {
  std::string out;
  for (const auto& b : bound) {
    if (!out.empty()) out += ", ";
    out += b.id + "=" + (b.trigger.empty() ? "(none)" : b.trigger);
  }
  return out;
}

}  // namespace

std::string portal_trigger(const app_settings::hotkeys::Hotkey& hotkey) {
  std::string key;
  if (hotkey.key) {
    if (app_settings::hotkeys::mouse_button_of(hotkey.key->code)) return {};
    key = gs::keysym_name(static_cast<std::uint16_t>(hotkey.key->code)).value_or(hotkey.key->label);
  }
  const auto& m = hotkey.modifiers;
  return gs::trigger_of(m.control.has_value(), m.option.has_value(), m.shift.has_value(), m.command.has_value(), key);
}

std::vector<gs::Shortcut> portal_shortcuts_of(const app_settings::ShortcutBindings& bindings) {
  std::vector<gs::Shortcut> out;
  out.push_back({"dictation", std::string(tr::translate("Start and stop dictation")), portal_trigger(bindings.dictation)});
  if (bindings.paste_last) {
    out.push_back({"paste-last", std::string(tr::translate("Paste the last dictation")), portal_trigger(*bindings.paste_last)});
  }
  return out;
}

std::unique_ptr<gs::Session> start_portal_shortcuts(base::Sender<recognition::ListenerRequest> listener,
                                                    std::shared_ptr<RuntimeStatus> status,
                                                    const app_settings::ShortcutBindings& bindings) {
  // Where the app's own tap sees every key (an X11 session) the portal would deliver each press
  // a second time.
  const auto& probe = desktop::session_probe();
  if (desktop::own_shortcuts_work(probe) || !desktop::shortcuts_portal_offered(probe)) return nullptr;
  auto presses = std::make_shared<Presses>(std::move(listener));
  gs::Events events;
  events.activated = [presses](const std::string& id, bool pressed, std::uint64_t at_ms) {
    BASE_INFO(kTarget, pressed ? "portal shortcut pressed" : "portal shortcut released", {"id", id});
    presses->on(id, pressed, at_ms);
  };
  // Weak: the status outlives the session in the shell, but need not.
  events.changed = [weak = std::weak_ptr<RuntimeStatus>(status)](const std::vector<gs::Bound>& bound) {
    BASE_INFO(kTarget, "the desktop bound the shortcuts", {"shortcuts", describe(bound)});
    std::vector<desktop::PortalShortcut> shortcuts;
    for (const auto& b : bound) {
      shortcuts.push_back({b.id, b.description, b.trigger.empty() ? std::nullopt : std::optional(b.trigger), false});
    }
    desktop::publish_portal_shortcuts(std::move(shortcuts));
    if (const auto held = weak.lock()) held->notify();
  };
  events.failed = [](const std::string& why) { BASE_WARN(kTarget, "the desktop portal's shortcuts are unavailable", {"error", why}); };
  auto session = std::make_unique<gs::Session>(portal_shortcuts_of(bindings), std::move(events));
  desktop::set_portal_configuration([raw = session.get()] { return raw->configure(); });
  return session;
}

void stop_portal_shortcuts(std::unique_ptr<gs::Session>& session) {
  // The window's hook goes first: it must not reach a session that is gone.
  desktop::set_portal_configuration(nullptr);
  session.reset();
}

}  // namespace tavrin::desktop_shell::startup
