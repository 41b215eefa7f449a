#pragma once
// What the main window's paint hook is handed each frame: the frame's target, already holding the
// window's content, and the runtime whose laid-out nodes the hook may look up. The hook encodes
// passes of its own after the window's, with the same encoder; its own GPU objects go in `store`,
// which the host drops with its GPU state (a hidden window lets go of its device).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::app {

// A box the hook drew outside the display list, as the motion gate of a tooling run records it:
// one track under `path`, in points of the window, with its opacity and its colour (not
// premultiplied; alpha 0 for a shape that only shows through its opacity).
struct PaintedBox {
  std::string path;
  float x = 0, y = 0, width = 0, height = 0;
  float opacity = 1;
  std::array<float, 4> fill{};
};

struct PaintFrame {
  const gpu::vk::Device& device;
  const gpu::vk::Queue& queue;
  gpu::vk::CommandEncoder& encoder;
  const gpu::vk::TextureView& view;
  gpu::TextureFormat format;
  std::uint32_t width = 0;  // device pixels
  std::uint32_t height = 0;
  float scale = 1;  // device pixels per point
  const runtime::RuntimeCore& core;
  std::shared_ptr<void>& store;
  // Where a gated tooling run collects what the hook drew outside the display list, this frame's
  // boxes only; null everywhere else.
  std::vector<PaintedBox>* painted = nullptr;
  // Where the host keeps the window's last picture apart from the target: a hook that encoded
  // nothing into the target this frame sets it, so that the host goes on copying only what
  // changed. Null where nobody asks; a hook that leaves it alone counts as having drawn.
  bool* drew_nothing = nullptr;
};

}  // namespace kivra::app
