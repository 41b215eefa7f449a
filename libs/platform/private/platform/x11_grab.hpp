#pragma once
// Inside the platform library only (its private include path): what the one-off screen grabs
// (x11_screen.cpp) and the recording's grabber (x11_grabber.cpp) share.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstddef>
#include <cstdint>
#include <set>

#include "platform/x11_screen.hpp"

namespace platform::x11 {

// Copies the part of `image` (whose top-left corner is at `x`, `y` in global pixels) that lies
// in `area` into `into`.
void paint(Grab& into, const ScreenRect& area, XImage* image, int x, int y);

bool overlaps(const ScreenRect& a, const ScreenRect& b);

// A managed window sits inside its frame; the frame, a child of the root, owns the pixmap.
::Window top_level(::Display* d, ::Window root, ::Window window);

// Redirects the root's children once, through a connection kept for it, so that a window's pixmap
// holds its whole picture; false when no connection can be opened.
bool keep_children_redirected(::Display* asking);

// The area composed from the root's background and, in stacking order, the pixmaps of the root's
// children, without the frames that hold a window of `left_out`. The pixels go into `reuse`'s
// buffer when it has the room.
base::Result<Grab> compose(::Display* d, ScreenRect area, const std::set<std::uint32_t>& left_out, Grab reuse = {});

// The pointer's image blended over `width` × `height` rows sampled from the `source_width` ×
// `source_height` pixels whose top-left corner is at `origin` (global pixels).
void draw_pointer_rows(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       const XFixesCursorImage& cursor, int origin_x, int origin_y, std::uint32_t source_width,
                       std::uint32_t source_height);

}  // namespace platform::x11
