#include "kivra/platform/cursor_x11.hpp"

#include <map>
#include <string>

#include "platform/x11_cursor.hpp"

namespace kivra::platform::x11::cursor {

namespace {

using kivra::cursor::CursorKind;
using kivra::cursor::image::CursorId;

// The first of the names the theme (or the cursor font) has.
std::optional<CursorId> first_of(std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    if (auto made = load(name)) return made;
  }
  return std::nullopt;
}

std::optional<CursorId> of_kind(CursorKind kind) {
  switch (kind) {
    case CursorKind::Default: return first_of({"left_ptr"});
    case CursorKind::Pointer: return first_of({"hand2"});
    case CursorKind::Text: return first_of({"xterm"});
    case CursorKind::Grab: return first_of({"grab", "hand2"});
    case CursorKind::Grabbing: return first_of({"grabbing", "fleur"});
    case CursorKind::NotAllowed: return first_of({"crossed_circle", "X_cursor"});
    case CursorKind::Move: return first_of({"fleur"});
    case CursorKind::ColResize: return first_of({"sb_h_double_arrow"});
    case CursorKind::RowResize: return first_of({"sb_v_double_arrow"});
    case CursorKind::Crosshair: return first_of({"crosshair"});
    case CursorKind::Hidden: return load(std::nullopt);
    case CursorKind::Image: break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CursorId> load(std::optional<std::string_view> name) {
  if (!name) {
    const CursorId blank = ::platform::x11::cursor::blank();
    if (blank == 0) return std::nullopt;
    return blank;
  }
  thread_local std::map<std::string, CursorId, std::less<>> made;
  auto it = made.find(*name);
  if (it == made.end()) {
    const std::string key(*name);
    it = made.emplace(key, ::platform::x11::cursor::named(key.c_str())).first;
  }
  if (it->second == 0) return std::nullopt;
  return it->second;
}

void set(unsigned long window, const kivra::cursor::Cursor& cursor) {
  std::optional<CursorId> shown;
  if (cursor.kind == CursorKind::Image) {
    shown = kivra::cursor::image::thread_cache().get(cursor.image, 2.0F);
  } else {
    shown = of_kind(cursor.kind);
  }
  // A missing cursor shows the arrow; a missing arrow leaves the cursor as it is.
  if (!shown) shown = of_kind(CursorKind::Default);
  if (shown) ::platform::x11::cursor::define(window, *shown);
}

}  // namespace kivra::platform::x11::cursor
