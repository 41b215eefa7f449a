#pragma once
// The frames of a Wayland desktop's screen, through the ScreenCast portal and its PipeWire
// stream, as a grabbed stream reads them: a display (or a region of one) asks the portal for a
// monitor, a window filter for a window the desktop lets the user pick. The grant's restore token
// is kept in the secret store, so that the next capture need not ask again.

#include "capture_core/x11_stream.hpp"

namespace capture_core::platform::screencast_backing {

// What the portal's pictures show: the whole stream, or `crop` of a display whose frame is
// `display` (both in global pixels), scaled to the stream's own pixels.
struct Shown {
  bool window = false;
  Rect display;
  std::optional<Rect> crop;
};

// Opens the portal session when the capture starts. A refused consent fails with kind
// `refused`; a stream that the compositor or the desktop ends later fails the next frame with the
// reason, which ends the stream and keeps what was recorded.
x11_backing::OpenFrameSource open_screencast(Shown shown);

// The name under which the secret store keeps the restore token.
inline constexpr const char* kRestoreTokenSecret = "tavrin-screencast-restore-token";

}  // namespace capture_core::platform::screencast_backing
