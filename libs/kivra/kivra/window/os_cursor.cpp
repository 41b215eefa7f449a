#include "kivra/window/os_cursor.hpp"

#include "kivra/window/sdl_window.hpp"

namespace kivra::cursor::os {

bool OsCursor::apply(window::SystemWindow& window, Cursor& requested, bool pointer_over) {
  if (!pointer_over) {
    requested = Cursor{};
    const bool was = applied_;
    applied_ = false;
    last_ = Cursor{};
    if (was) window.set_cursor(CursorKind::Arrow);
    return was;
  }
  const bool unchanged = applied_ && last_.kind == requested.kind && (requested.kind != CursorKind::Image || last_ == requested);
  applied_ = true;
  last_ = requested;
  if (unchanged) return false;
  window.set_cursor(requested.kind);
  return true;
}

}  // namespace kivra::cursor::os
