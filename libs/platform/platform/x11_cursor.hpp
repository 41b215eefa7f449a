#pragma once
// X cursors made on a connection of our own and defined on windows of any client (the window
// library's included). A cursor defined on a window belongs to it: the server shows it whenever
// the pointer is over the window, whether or not the application is active. Main thread only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::x11::cursor {

using CursorId = unsigned long;  // an X cursor; 0: none

// A cursor from premultiplied pixels, one 0xAARRGGBB word each, rows of `width` words. The
// message when there is no display or the server refuses the image.
std::expected<CursorId, std::string> from_premultiplied(std::span<const std::uint32_t> argb, std::uint32_t width,
                                                        std::uint32_t height, std::uint32_t hot_x,
                                                        std::uint32_t hot_y);
// The theme's cursor of that name (Xcursor), else the core cursor font's shape of the name; named
// so that XFixes reports the name. 0 when neither has it.
CursorId named(const char* name);
// A blank 1 × 1 cursor, made once.
CursorId blank();
// Shows `cursor` over `window`.
void define(unsigned long window, CursorId cursor);
void release(CursorId cursor);

// The cursor the server shows now (XFixes): its name (empty when unnamed), size, hot spot and
// premultiplied pixels. None without a display or the extension.
struct Shown {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t hot_x = 0;
  std::uint32_t hot_y = 0;
  std::vector<std::uint32_t> argb;
};
std::optional<Shown> shown();

}  // namespace platform::x11::cursor
