#pragma once
// A runtime's painted draw list drawn through the real renderer into an offscreen target and read
// back as RGBA rows, for tests that hold a frame against a golden PNG or probe its pixels.

#include <cstdint>
#include <utility>
#include <vector>

#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::testing {

inline std::vector<std::uint8_t> draw_on_gpu(const render::SharedGpu& gpu, runtime::RuntimeCore& r, std::uint32_t width,
                                             std::uint32_t height, const char* label,
                                             const render::Vec4& clear = {1, 1, 1, 1},
                                             gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm) {
  const auto& device = gpu->device;
  auto target = render::Offscreen::with_format(device, width, height, format);
  render::Renderer renderer(device, format);
  renderer.upload_images(device, gpu->queue, r.image_pages());
  // Media elements draw through the native-surface pass, as in every window.
  renderer.prepare_surfaces(device, gpu->queue, r.surface_draws(), width, height);
  renderer.prepare(device, gpu->queue, r.paint_resources(), r.draw_list(), width, height);
  auto encoder = device.create_command_encoder(label);
  renderer.draw(encoder, target.view, clear);
  target.copy(encoder);
  renderer.submit(gpu->queue, std::move(encoder));
  return target.read(device);
}

}  // namespace kivra::testing
