#pragma once
// The renderer's private state, shared by its source files (frame preparation, layers, drawing).

#include <cstdint>
#include <optional>
#include <vector>

#include "kivra/gpu/staging.hpp"
#include "kivra/render/renderer.hpp"

namespace kivra::render {

struct Renderer::State {
  State(const gpu::vk::Device& device, gpu::TextureFormat format);
  void release();

  gpu::vk::Device device;
  gpu::TextureFormat format;
  UploadCounters counters;
  std::vector<Batch> batches;
  std::uint32_t pipelines_made = 0;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::vector<Instance> retained;
};

}  // namespace kivra::render
