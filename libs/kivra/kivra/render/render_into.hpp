#pragma once
// The render of one window hosted by a compositor (the tooling's desktop run) into the target the
// compositor keeps for it: the window's renderer is made on first use for the target's format
// and follows it afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/render/renderer.hpp"

namespace kivra::render {

// What the compositor keeps of a hosted window.
struct HostedWindow {
  std::optional<Renderer> renderer;
  // The window blends in sRGB: it draws into the target's linear view and the shader encodes.
  bool srgb_blend = false;
};

// The compositor's target for the window: one texture seen through both formats.
struct HostedTarget {
  const gpu::vk::TextureView& srgb_view;    // Rgba8UnormSrgb
  const gpu::vk::TextureView& linear_view;  // Rgba8Unorm
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One frame of the window: its images, its display list, its background (premultiplied linear
// RGBA), which the target is cleared to, and its native surfaces.
struct HostedFrame {
  std::vector<AtlasPage>& pages;
  PaintResources& resources;
  std::span<const Instance> instances;
  Vec4 clear;
  std::span<const SurfaceDraw> surfaces{};
};

// Draws the frame into the target and submits it; returns the submission's timeline value.
std::uint64_t render_into(const gpu::vk::Device& device, const gpu::vk::Queue& queue, HostedWindow& window,
                          const HostedTarget& target, const HostedFrame& frame);

}  // namespace kivra::render
