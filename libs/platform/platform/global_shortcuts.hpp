#pragma once
// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts): on a Wayland
// desktop no application may read the keyboard while another has focus, so the app names its
// shortcuts to the portal, the desktop binds them (asking the user), and the portal tells of
// each press and release. A thread of its own owns the portal session for the life of the
// handle.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::global_shortcuts {

// One shortcut the app asks for: its id, what it does, and the keys it would like, in the
// portal's trigger syntax ("CTRL+ALT+d", "LOGO+space"); an empty trigger leaves the choice to the
// desktop.
struct Shortcut {
  std::string id;
  std::string description;
  std::string preferred_trigger;
  bool operator==(const Shortcut&) const = default;
};

// One shortcut as the desktop bound it: the trigger in the desktop's own words, empty when the
// desktop granted no keys. `unlisted`: the desktop's answer left it out, as KDE Plasma 5.27's
// portal leaves out every shortcut it hands to its own shortcut settings; it binds the keys
// itself and does not say which.
struct Bound {
  std::string id;
  std::string description;
  std::string trigger;
  bool unlisted = false;
  bool operator==(const Bound&) const = default;
};

struct Events {
  // A press (`pressed`) or release of a bound shortcut, with the portal's timestamp in
  // milliseconds. Called on the portal's thread.
  std::function<void(const std::string& id, bool pressed, std::uint64_t timestamp_ms)> activated;
  // The desktop's bindings: once after the bind, and again whenever the user changes them.
  std::function<void(const std::vector<Bound>& bound)> changed;
  // The portal could not give a session or bind the shortcuts; the text says why.
  std::function<void(const std::string& why)> failed;
};

// The session handle token: the same on every run, so that the desktop keeps the user's choices
// for Tavrin's shortcuts across restarts.
inline constexpr const char* kSessionToken = "tavrin";

class Session {
 public:
  // Starts the thread, which creates the portal's session and binds `shortcuts`; `events` report
  // what follows. The session closes when the handle goes.
  Session(std::vector<Shortcut> shortcuts, Events events);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Binds `shortcuts` in place of the ones bound (the user changed a chord in Tavrin's
  // settings); the desktop's answer comes as `changed`. A list like the bound one changes nothing.
  void rebind(std::vector<Shortcut> shortcuts);

  // Asks the desktop to show its settings of these shortcuts (the portal's ConfigureShortcuts,
  // version 2 and later). False when the portal offers no such dialog or no session is bound.
  bool configure();
  // Whether `configure` would ask: the session is bound and the portal offers the dialog.
  bool configurable() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

// The portal's trigger syntax for a chord: the modifiers from CTRL, ALT, SHIFT and LOGO in that
// order, then the key's XKB keysym name, joined by '+'. A modifier-only chord is the modifiers
// alone.
std::string trigger_of(bool control, bool alt, bool shift, bool logo, const std::string& keysym);
// The XKB keysym name of the key at a macOS virtual key code's position on a US layout ("d",
// "space", "F5"): the portal's triggers name keys by keysym. None for a code without a key.
std::optional<std::string> keysym_name(std::uint16_t virtual_key);

}  // namespace platform::global_shortcuts
