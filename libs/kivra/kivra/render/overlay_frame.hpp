#pragma once
// The frame closure that overlays run for each frame they present: the images the frame asked
// for are uploaded, native surfaces prepared, and then either the window's custom renderer hook
// draws the whole frame or the renderer draws the display list over a transparent clear (only
// where it changed, with a texture to draw through its kept picture). The
// presenting code then converts alpha where the surface wants it, submits and presents.

#include <cstdint>
#include <functional>
#include <span>

#include "kivra/render/renderer.hpp"

namespace kivra::render {

// What one presented frame draws with.
struct FrameTarget {
  const gpu::vk::Device& device;
  const gpu::vk::Queue& queue;
  gpu::vk::CommandEncoder& encoder;
  const gpu::vk::TextureView& view;
  Renderer& renderer;
  std::vector<AtlasPage>& image_pages;  // the window's image atlas pages
  PaintResources& resources;
  std::span<const Instance> draws;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double step = 0.0;    // the frame's time step, seconds
  double cpu_ms = 0.0;  // CPU time spent on the frame so far (a custom hook's business)
  std::span<const SurfaceDraw> surfaces{};  // the frame's native surfaces
  // The texture `view` shows, when the frame may be drawn through the renderer's kept picture:
  // then only what changed is drawn again, and the texture is given only what it lacks.
  const gpu::vk::Texture* texture = nullptr;
};

using RendererHook = std::function<void(FrameTarget&)>;

void render_overlay_frame(FrameTarget& target, const RendererHook& hook);

}  // namespace kivra::render
