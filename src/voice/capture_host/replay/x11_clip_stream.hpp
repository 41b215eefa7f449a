#pragma once
// The replay buffer's stream on the X11 desktop: the display under the pointer kept by the
// capture library's clip ring (the last seconds as H.264 segments in memory), with the app's own
// windows left out as captures leave them out.

#include <expected>
#include <memory>
#include <vector>

#include "capture_host/replay/worker.hpp"

namespace tavrin::capture_host::replay {

// The encoded size of a display `width` × `height` points at `scale`: rounded, the longer side at
// most 2560, each side even and at least 2; none when either is below 2 or not finite.
std::optional<std::pair<std::uint32_t, std::uint32_t>> clip_pixel_size(double width, double height, double scale);

// Opens the ring on the display under the pointer (else the first), leaving out `window_ids`
// and, with `exclude_overlays`, the app's overlays; `events` hears of the grabs' end.
std::expected<std::unique_ptr<ClipStream>, Error> open_x11_clip_stream(const std::vector<std::uint32_t>& window_ids,
                                                                       bool exclude_overlays,
                                                                       base::Sender<DelegateEvent> events);

}  // namespace tavrin::capture_host::replay
