#include "kivra/platform/shortcuts_x11.hpp"

#include "base/thread.hpp"
#include "platform/x11_hotkeys.hpp"

namespace kivra::shortcuts::x11 {

namespace {
namespace mask = ::platform::x11::hot_mask;

unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned m = 0;
  if ((modifiers & parse::modifier::super) != 0) m |= mask::control;
  if ((modifiers & parse::modifier::ctrl) != 0) m |= mask::mod4;
  if ((modifiers & parse::modifier::alt) != 0) m |= mask::mod1;
  if ((modifiers & parse::modifier::shift) != 0) m |= mask::shift;
  return m;
}
}  // namespace

Native::Native(std::unique_ptr<::platform::x11::HotKeys> keys, Sink sink) : keys_(std::move(keys)) {
  listener_ = base::spawn("kivra-shortcuts", [keys = keys_.get(), sink = std::move(sink)] {
    keys->run([&](std::uint32_t id) { (*sink)(id, std::nullopt); });
  });
}

Native::~Native() {
  keys_->stop();
  if (listener_.joinable()) listener_.join();
  keys_.reset();
}

std::expected<std::unique_ptr<Backend>, ShortcutError> Native::new_(Sink sink) {
  auto keys = ::platform::x11::HotKeys::open();
  if (!keys) return std::unexpected(ShortcutError{ShortcutError::Kind::unsupported, {}});
  return std::unique_ptr<Backend>(new Native(std::move(*keys), std::move(sink)));
}

std::expected<void, ShortcutError> Native::register_key(ShortcutId id, const parse::Shortcut& shortcut) {
  switch (keys_->grab(shortcut.key(), x_modifiers(shortcut.modifiers()), id)) {
    case ::platform::x11::HotKeys::Grab::made:
      ids_.insert(id);
      return {};
    case ::platform::x11::HotKeys::Grab::refused:
      return std::unexpected(ShortcutError{ShortcutError::Kind::already_registered, {}});
    case ::platform::x11::HotKeys::Grab::no_key:
      break;
  }
  return std::unexpected(ShortcutError::invalid(shortcut.to_string()));
}

std::expected<void, ShortcutError> Native::unregister_key(ShortcutId id) {
  if (ids_.erase(id) == 0) return std::unexpected(ShortcutError{ShortcutError::Kind::unknown_registration, {}});
  keys_->ungrab(id);
  return {};
}

}  // namespace kivra::shortcuts::x11
