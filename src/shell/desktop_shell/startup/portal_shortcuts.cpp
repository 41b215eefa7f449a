#include "desktop_shell/startup/portal_shortcuts.hpp"

#include <expected>
#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/i18n.hpp"
#include "desktop/runtime_handle.hpp"
#include "labs/labs.hpp"

namespace tavrin::desktop_shell::inline startup {

namespace {

constexpr const char* kTarget = "tavrin::portal_shortcuts";
namespace gs = platform::global_shortcuts;
namespace tr = desktop::i18n;
// Two taps within this window make a double tap, and a press released within it is a tap, as
// in Tavrin's own matcher.
constexpr std::uint64_t kTapWindowMs = 300;

bool within(std::uint64_t at, const std::optional<std::uint64_t>& since) {
  return since && at >= *since && at - *since < kTapWindowMs;
}

PortalTaps::Modes current_modes() {
  PortalTaps::Modes modes;
  const auto values = app_settings::published_values();
  const auto snapshot = app_settings::settings_snapshot();
  modes.toggle_mode = snapshot && snapshot->settings && snapshot->settings->shortcut_mode == app_settings::ShortcutMode::toggle;
  modes.double_tap_lock = values.double_tap_lock;
  modes.double_tap_only = values.double_tap_only;
  modes.tap_or_hold = labs::tap_or_hold_enabled();
  return modes;
}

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
    // A tap of the capture shortcut starts a capture, and the next tap finishes it, as the
    // X11 shortcut's taps do. The portal tells no pointer while the keys are held, so a hold
    // draws nothing here.
    if (id == "capture" && pressed) {
      capture_host::CaptureRequest request;
      request.command = capture_host::AnnotateCommand::toggle;
      auto [reply, answer] = base::oneshot<std::expected<capture_host::CaptureReport, recognition::CodedError>>();
      send(recognition::ListenerRequest(recognition::request::Capture{request, std::move(reply)}));
    }
  }

 private:
  void dictation(bool pressed, std::uint64_t at_ms) {
    using A = recognition::request::DictationAction;
    switch (taps_.on(pressed, at_ms, current_modes())) {
      case PortalTaps::Action::none: return;
      case PortalTaps::Action::toggle: return ask(A::toggle);
      case PortalTaps::Action::start: return ask(A::start);
      case PortalTaps::Action::stop: return ask(A::stop);
    }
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
  PortalTaps taps_;
};

// The running session, which a change of Tavrin's own bindings binds again.
std::mutex g_live_mutex;
gs::Session* g_live = nullptr;

void bind_changed_chords() {
  std::lock_guard lock(g_live_mutex);
  if (g_live != nullptr) g_live->rebind(portal_shortcuts_of(app_settings::current_bindings()));
}

std::string describe(const std::vector<gs::Bound>& bound) {
  std::string out;
  for (const auto& b : bound) {
    if (!out.empty()) out += ", ";
    out += b.id + "=" + (b.unlisted ? "(unlisted)" : b.trigger.empty() ? "(none)" : b.trigger);
  }
  return out;
}

}  // namespace

PortalTaps::Action PortalTaps::on(bool pressed, std::uint64_t at_ms, const Modes& modes) {
  switch (state_) {
    case State::idle:
    case State::first_up:
      if (!pressed) return Action::none;
      if (state_ == State::first_up && within(at_ms, mark_)) {
        state_ = State::second_down;
        return Action::none;
      }
      if (modes.double_tap_only && !modes.toggle_mode) {
        state_ = State::first_down;
        return Action::none;
      }
      // A press soon after a short take may be the second tap of a double tap.
      state_ = modes.double_tap_lock && within(at_ms, mark_) ? State::held_after_quick_repress : State::held;
      if (state_ == State::held) mark_.reset();
      pressed_at_ = at_ms;
      return state_ == State::held ? Action::toggle : Action::start;
    case State::first_down:
      if (pressed) return Action::none;
      state_ = State::first_up;
      mark_ = at_ms;
      return Action::none;
    case State::second_down:
      if (pressed) return Action::none;
      state_ = within(at_ms, mark_) ? State::latched : State::idle;
      return state_ == State::latched ? Action::start : Action::none;
    case State::held:
    case State::held_after_quick_repress: {
      if (pressed) return Action::none;
      const bool quick = within(at_ms, pressed_at_);
      if ((modes.toggle_mode && (quick || !modes.tap_or_hold)) ||
          (state_ == State::held_after_quick_repress && within(at_ms, mark_))) {
        state_ = State::latched;
        return Action::none;
      }
      state_ = State::idle;
      mark_ = modes.double_tap_lock ? std::optional(at_ms) : std::nullopt;
      pressed_at_ = at_ms;
      return Action::stop;
    }
    case State::latched:
      if (!pressed) return Action::none;
      state_ = State::idle;
      mark_.reset();
      return Action::stop;
  }
  return Action::none;
}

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
  if (bindings.capture) {
    out.push_back({"capture", std::string(tr::translate("Start and stop a screen capture")), portal_trigger(*bindings.capture)});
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
      // A shortcut the desktop's answer left out is one it binds itself without saying the keys.
      shortcuts.push_back({b.id, b.description, b.trigger.empty() ? std::nullopt : std::optional(b.trigger), b.unlisted});
    }
    desktop::publish_portal_shortcuts(std::move(shortcuts));
    if (const auto held = weak.lock()) held->notify();
  };
  events.failed = [](const std::string& why) { BASE_WARN(kTarget, "the desktop portal's shortcuts are unavailable", {"error", why}); };
  auto session = std::make_unique<gs::Session>(portal_shortcuts_of(bindings), std::move(events));
  desktop::set_portal_configuration({[raw = session.get()] { return raw->configurable(); },
                                     [raw = session.get()] { return raw->configure(); }});
  {
    std::lock_guard lock(g_live_mutex);
    g_live = session.get();
  }
  app_settings::add_bindings_listener(bind_changed_chords);
  return session;
}

void stop_portal_shortcuts(std::unique_ptr<gs::Session>& session) {
  // The window's hook and the settings' go first: they must not reach a session that is gone.
  desktop::set_portal_configuration({});
  {
    std::lock_guard lock(g_live_mutex);
    if (g_live == session.get()) g_live = nullptr;
  }
  session.reset();
}

}  // namespace tavrin::desktop_shell::startup
