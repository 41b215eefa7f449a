#pragma once
// The picture a drag out of a window carries: the dragged region rendered over the runtime's
// background colour. The least form of the drag-out snapshot is here too, until the platform's
// drags bring their own.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kivra/el/drag_out.hpp"
#include "kivra/render/gpu.hpp"

namespace kivra::render {
class Renderer;
}
namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::drag_out {

// The picture a drag of `item` shows: the snapshot of the dragged element when there is one,
// else for files a file icon of 64 × 64 points centred on the press, else none. Each further file
// shows as one more copy 3 points right and down, five at most. `press` and `pointer` (where the
// pointer is as the drag starts) are window points; `pixel_scale` pixels per point.
std::optional<PointerPicture> pointer_picture(const DragItem& item, std::optional<DragImage> snapshot,
                                              std::array<float, 2> press, std::array<float, 2> pointer,
                                              float pixel_scale);

// A plain document page, `side` pixels square.
DragImage file_icon(std::uint32_t side);

// x, y, width, height in points.
using Region = std::array<float, 4>;

// Renders the runtime's frame into an offscreen texture of `width` × `height` device pixels
// cleared to `background`, and reads back the region (near corner rounded down, far corner up,
// both clamped to the surface) with straight alpha, placed over the pixels it was read from;
// none when the renderer's format is not 8-bit RGBA or BGRA or the region is empty.
std::optional<DragImage> snapshot(const render::Gpu& gpu, render::Renderer& renderer, runtime::RuntimeCore& runtime,
                                  std::uint32_t width, std::uint32_t height, const std::array<float, 4>& background,
                                  const Region& region, float pixel_scale);

}  // namespace kivra::drag_out

namespace kivra::window {

// A drag-out request as the window sees it: the region it names and the image it brings.
struct DragRequest {
  drag_out::Region region{};
  std::optional<drag_out::DragImage> own_image;
};

// The snapshot bound to the window's renderer: surface width and height in device pixels,
// background colour, region and backing scale.
using Snapshot = std::function<std::optional<drag_out::DragImage>(std::uint32_t, std::uint32_t,
                                                                  const std::array<float, 4>&, const drag_out::Region&,
                                                                  float)>;

// The rendered drag image: none without a renderer (`snapshot` empty) or when the request brings
// its own.
std::optional<drag_out::DragImage> drag_image(const Snapshot& snapshot, const std::array<float, 4>& background,
                                              std::uint32_t width, std::uint32_t height, float pixel_scale,
                                              const DragRequest& request);

}  // namespace kivra::window
