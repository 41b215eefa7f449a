#include "kivra/window/os_cursor.hpp"

#include "kivra/platform/cursor_image.hpp"
#include "kivra/platform/cursor_x11.hpp"
#include "kivra/window/sdl_window.hpp"
#include "platform/x11_cursor.hpp"

namespace kivra::cursor::os {

namespace {
constexpr float kImageScale = 2.0F;
constexpr auto kReassertEvery = std::chrono::milliseconds(50);
}  // namespace

bool OsCursor::apply(window::SystemWindow& window, Cursor& requested, bool pointer_over) {
  if (!pointer_over) {
    requested = Cursor{};
    const bool was = applied_;
    applied_ = false;
    last_ = Cursor{};
    if (was) show(window, Cursor{});
    return was;
  }
  const bool had = applied_;
  const Cursor before = last_;
  const float scale_before = image_scale_;
  applied_ = true;
  last_ = requested;
  if (requested.kind == CursorKind::Image) {
    image_scale_ = kImageScale;
    if (had && before == requested && scale_before == kImageScale) {
      // Unchanged: set again, as the window library may have replaced it.
      reassert(window);
      return false;
    }
  } else if (had && before.kind == requested.kind) {
    return false;
  }
  show(window, requested);
  return true;
}

void OsCursor::show(window::SystemWindow& window, const Cursor& cursor) {
  const auto xid = static_cast<unsigned long>(window.native_window_number());
  if (cursor.kind == CursorKind::Image && xid != 0) {
    if (auto made = image::thread_cache().get(cursor.image, kImageScale)) {
      ::platform::x11::cursor::define(xid, *made);
      return;
    }
    show(window, Cursor{});
    return;
  }
  window.set_cursor(cursor.kind == CursorKind::Image ? CursorKind::Default : cursor.kind);
  if (xid != 0) platform::x11::cursor::set(xid, cursor);
}

void OsCursor::reassert(window::SystemWindow& window) {
  if (!applied_ || last_.kind != CursorKind::Image) return;
  const auto xid = static_cast<unsigned long>(window.native_window_number());
  if (xid == 0) return;
  if (auto hit = image::thread_cache().find(last_.image, kImageScale); hit && *hit) {
    ::platform::x11::cursor::define(xid, **hit);
  }
}

std::optional<OsCursor::Instant> OsCursor::reassert_at(Instant now) const {
  if (applied_ && last_.kind == CursorKind::Image) return now + kReassertEvery;
  return std::nullopt;
}

}  // namespace kivra::cursor::os
