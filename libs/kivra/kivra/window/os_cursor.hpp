#pragma once
// The window's pointer cursor as the platform shows it: the runtime's cursor applied to the
// native window when it changes. Standard kinds go to the window library's setter and, so that
// they show at once, to the direct X setter; an image cursor is defined on the window directly
// (the window library is not told) and set again every 50 ms, since the window library defines
// its own cursor on the window when the pointer's focus changes.

#include <chrono>
#include <optional>

#include "kivra/el/cursor.hpp"

namespace kivra::window {
class SystemWindow;
}

namespace kivra::cursor::os {

class OsCursor {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Makes `requested` the window's cursor while the pointer is over it; without the pointer the
  // request becomes the arrow, shown once. Whether the window was told.
  bool apply(window::SystemWindow& window, Cursor& requested, bool pointer_over);
  // Sets an applied image cursor again.
  void reassert(window::SystemWindow& window);
  // When to reassert next: 50 ms after `now` while an image cursor is applied.
  std::optional<Instant> reassert_at(Instant now) const;
  // A cursor has been applied since the pointer last came over the window.
  bool applied() const { return applied_; }
  // The cursor last applied.
  const Cursor& last() const { return last_; }

 private:
  void show(window::SystemWindow& window, const Cursor& cursor);

  bool applied_ = false;
  Cursor last_;
  float image_scale_ = 0.0F;
};

}  // namespace kivra::cursor::os
