#pragma once
// The window's pointer cursor as the platform shows it: the runtime's cursor applied to the
// native window, told to the window library only when it changes.

#include "kivra/el/cursor.hpp"

namespace kivra::window {
class SystemWindow;
}

namespace kivra::cursor::os {

class OsCursor {
 public:
  // Makes `requested` the window's cursor while the pointer is over it; without the pointer the
  // request becomes the arrow, shown once. Whether the window library was told.
  bool apply(window::SystemWindow& window, Cursor& requested, bool pointer_over);
  // A cursor has been applied since the pointer last came over the window.
  bool applied() const { return applied_; }
  // The cursor last applied.
  const Cursor& last() const { return last_; }

 private:
  bool applied_ = false;
  Cursor last_;
};

}  // namespace kivra::cursor::os
