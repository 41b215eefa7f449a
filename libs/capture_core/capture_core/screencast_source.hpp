#pragma once
// The frames of a Wayland desktop's screen, through the ScreenCast portal and its PipeWire
// stream, as a grabbed stream reads them: a display (or a region of one) asks the portal for a
// monitor, a window filter for a window the desktop lets the user pick. The grant's restore token
// is kept in the secret store, so that the next capture need not ask again.

#include <optional>
#include <utility>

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

// Whether a capture's screen cast runs now.
bool cast_runs();
// The newest picture of the cast that runs now, as a screenshot sees it: `area` of its display
// (global pixels, all of it when none is given), sampled by the nearest pixel to `width` x
// `height` (its own size when they are 0), as opaque RGBA. None while no cast runs: on Wayland
// the X screen would show native windows black.
std::optional<Image> cast_picture(std::optional<Rect> area, std::uint32_t width, std::uint32_t height);
// One picture through the desktop portal's Screenshot, for a screenshot while no cast runs: `area`
// (global pixels) sampled as `cast_picture` samples. A refusal fails with kind `refused`.
Result<Image> portal_screenshot(std::optional<Rect> area, std::uint32_t width, std::uint32_t height);
// Where the running cast's cursor metadata last placed the pointer, in global pixels; none
// without a cast, without metadata, or while the pointer is off the cast.
std::optional<std::pair<double, double>> cast_pointer();
// Whether a cast runs whose desktop gives the pointer as metadata: then `cast_pointer` is where
// the capture draws it.
bool cast_places_pointer();

// The name under which the secret store keeps the restore token.
inline constexpr const char* kRestoreTokenSecret = "tavrin-screencast-restore-token";

}  // namespace capture_core::platform::screencast_backing
