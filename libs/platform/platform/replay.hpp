#pragma once
// Replay: whether the last seconds of the screen can be kept in a clip buffer.

namespace platform::replay {

// Whether replay clip buffering is offered: an X display whose screen can be read, outside a
// Wayland session (whose X display is XWayland's). The same answer for the whole process.
bool clip_buffering_supported();

}  // namespace platform::replay
