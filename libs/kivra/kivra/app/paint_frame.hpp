#pragma once
// What the main window's paint hook is handed each frame: the frame's target, already holding the
// window's content, and the runtime whose laid-out nodes the hook may look up. The hook encodes
// passes of its own after the window's, with the same encoder; its own GPU objects go in `store`,
// which the host drops with its GPU state (a hidden window lets go of its device).

#include <cstdint>
#include <memory>

#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::app {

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
};

}  // namespace kivra::app
