#pragma once
// The global shortcut backend of X11 sessions: each shortcut is a passive key grab on the X
// server, held by key position, so a layout change moves nothing. A listener thread reports the
// presses to the sink. The shortcuts' `super` is grabbed as Control, `ctrl` as Super (Mod4), so
// "cmd+shift+k" is Control+Shift+K as everywhere else in Kivra on Linux.

#include <memory>
#include <set>
#include <thread>

#include "kivra/shortcuts/service.hpp"

namespace platform::x11 {
class HotKeys;
}

namespace kivra::shortcuts::x11 {

class Native final : public Backend {
 public:
  // Fails with `Unsupported` without an X display.
  static std::expected<std::unique_ptr<Backend>, ShortcutError> new_(Sink sink);
  // Ungrabs everything, stops and joins the listener and closes the connection.
  ~Native() override;

  std::expected<void, ShortcutError> register_key(ShortcutId id, const parse::Shortcut& shortcut) override;
  std::expected<void, ShortcutError> unregister_key(ShortcutId id) override;

 private:
  explicit Native(std::unique_ptr<::platform::x11::HotKeys> keys, Sink sink);
  std::unique_ptr<::platform::x11::HotKeys> keys_;
  std::set<ShortcutId> ids_;
  std::jthread listener_;
};

}  // namespace kivra::shortcuts::x11
