#pragma once
// What another X client on $DISPLAY sees of a drag's picture: the override-redirect window of
// type _NET_WM_WINDOW_TYPE_DND mapped on the root while a drag shows one. Free of Xlib's names,
// for tests that drive the screen only from outside.

#include <optional>
#include <utility>

namespace x11test {

struct SeenPicture {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

std::optional<SeenPicture> drag_picture_on_screen();

// Where the pointer is on the root.
std::optional<std::pair<int, int>> pointer_on_screen();

}  // namespace x11test
