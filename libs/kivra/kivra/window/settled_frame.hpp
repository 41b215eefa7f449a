#pragma once
// The snapshot of a window's or an overlay's last settled frame: what the picture was made of.
// Before a frame is drawn the presentation asks whether the new one would equal it, and skips
// drawing (and stops its pacing) when it would, so an idle window draws nothing until something
// changes. After a presented frame the snapshot is taken again or dropped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivra/gpu/types.hpp"
#include "kivra/render/color.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::window {

struct SettledFrame {
  std::vector<render::Instance> instances;  // its storage is refilled from one settled frame to the next
  color::Color background;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  float pixel_scale = 1.0F;
  bool srgb_encode = false;
  bool transparent = false;
  bool copy_off = false;  // the instances were not copied: it never matches
};

// What the settled and unchanged tests read of a runtime and its surface for one frame.
struct FrameFacts {
  // The reasons a runtime is busy.
  bool dirty = false;           // the advance to this frame changed something, or the window must draw
  bool rebuild = false;         // a rebuild is requested
  bool tx_request = false;      // the pending transaction holds a request
  bool resize = false;          // the size or the pixel scale changed
  bool actions = false;         // input actions are queued
  bool live = false;            // a live value waits to be refreshed
  bool frame_request = false;   // a window frame request waits to be applied
  std::optional<std::chrono::steady_clock::time_point> wake;    // the runtime's next wake-up
  std::optional<std::chrono::steady_clock::time_point> target;  // the next display tick
  // What the picture is made of.
  std::span<const render::Instance> draws;
  color::Color background;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::TextureFormat format = gpu::TextureFormat::Bgra8Unorm;
  float pixel_scale = 1.0F;
  bool srgb_encode = false;
  bool transparent = false;
  // What the draw list cannot describe: native surfaces, system materials, pixels to upload.
  bool native_content = false;
  bool uploads_pending = false;
};

// The busy reasons, the next wake-up and the picture of `runtime` as both tests read them; the
// host adds its surface's size and format, its background, `dirty` and the target tick.
FrameFacts runtime_facts(runtime::RuntimeCore& runtime);

// After a presented window frame: true when the runtime has settled. The snapshot is taken when
// it settled and `keep` holds, else dropped.
bool note_settled_frame(std::optional<SettledFrame>& snapshot, const FrameFacts& facts, bool keep, bool copy_off);
// After a presented overlay frame, which decides by itself whether it settled.
void keep_settled_frame(std::optional<SettledFrame>& snapshot, const FrameFacts& facts, bool keep);
// Before a frame: whether it would equal the snapshot. Reads only.
bool frame_unchanged(const std::optional<SettledFrame>& snapshot, const FrameFacts& facts);

}  // namespace kivra::window
