#pragma once
// The desktop run's compositor on the GPU: the backdrop, then each listed window bottom to top,
// cut to its rounded corners, over its drop shadow. A window's shadow is its covered alpha
// reduced 4 x 4 into a small mask, blurred along x and y, and drawn shifted down as translucent
// black; windows higher in the list cover the shadows below them.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::desktop::composite {

// The uniform block of one window (64 bytes), as the shaders read it.
struct Uniforms {
  std::array<float, 2> origin{};         // the window's top-left corner, output pixels
  std::array<float, 2> size{};           // the window's pixel size
  std::array<float, 2> out_size{};       // the output's pixel size
  std::array<float, 2> shadow_offset{};  // output pixels
  std::array<float, 2> mask_size{};      // mask texels
  float radius = 0;                      // corner radius, pixels
  float pad = 0;                         // pixels
  float sigma = 0;                       // blur deviation, mask texels
  float opacity = 0;
  std::array<float, 2> unused{};
};
static_assert(sizeof(Uniforms) == 64);

// The room a window's shadow masks keep around it: d is three deviations of the largest shadow
// blur (14 points) in mask texels; the pad is 4d pixels; the masks cover the window and the pad
// at a quarter of its pixels each way.
struct MaskGeometry {
  std::uint32_t d = 0;
  std::uint32_t pad = 0;
  std::array<std::uint32_t, 2> mask_size{};
  friend bool operator==(const MaskGeometry&, const MaskGeometry&) = default;
};
MaskGeometry mask_geometry(std::uint32_t width, std::uint32_t height, float scale);

// What the run knows of a window for its block.
struct Placed {
  std::array<float, 2> origin_px{};  // its top-left corner, output pixels
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float radius_points = 0;
  bool focused = false;  // the key window of an active app: a deeper, darker shadow
};
// The block of a window at `scale` on an output of `out_size` pixels, for masks of `geometry`.
Uniforms uniforms(const Placed& window, std::array<std::uint32_t, 2> out_size, const MaskGeometry& geometry, float scale);

class Compositor;

// One window's target: the texture it draws into (seen as sRGB and as linear), its block and its
// two shadow masks. Made for one pixel size; a window that changes size gets a new one.
class WindowTarget {
 public:
  WindowTarget(const gpu::vk::Device& device, const Compositor& compositor, std::uint32_t width, std::uint32_t height,
               float scale);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const MaskGeometry& geometry() const { return geometry_; }
  const gpu::vk::TextureView& srgb_view() const { return view_; }
  const gpu::vk::TextureView& linear_view() const { return linear_view_; }
  const gpu::vk::Buffer& uniforms() const { return uniforms_; }

 private:
  friend class Compositor;
  struct Mask {
    gpu::vk::Texture texture;
    gpu::vk::TextureView view;
    gpu::vk::BindGroup group;
  };
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  MaskGeometry geometry_;
  gpu::vk::Buffer uniforms_;
  gpu::vk::Texture texture_;
  gpu::vk::TextureView view_;
  gpu::vk::TextureView linear_view_;
  gpu::vk::BindGroup group_;
  Mask a_;
  Mask b_;
};

// One entry of a frame's draw list: the window's index among the targets, and whether it casts a
// shadow.
using DrawEntry = std::pair<std::size_t, bool>;

class Compositor {
 public:
  // `backdrop` is the output's size of premultiplied opaque RGBA, uploaded as it is.
  Compositor(const gpu::vk::Device& device, const gpu::vk::Queue& queue, std::span<const std::uint8_t> backdrop,
             std::uint32_t width, std::uint32_t height);

  // Records the frame into `output`: the masks of every shadow, then one pass of the backdrop and
  // the listed windows with their shadows. Every listed window's target is present.
  void encode(gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& output, const std::vector<DrawEntry>& list,
              const std::vector<std::optional<WindowTarget>>& targets) const;

 private:
  friend class WindowTarget;
  gpu::vk::BindGroupLayout layout_;
  gpu::vk::PipelineLayout pipeline_layout_;
  gpu::vk::Sampler sampler_;
  gpu::vk::Texture backdrop_;
  gpu::vk::TextureView backdrop_view_;
  gpu::vk::Buffer zero_;
  gpu::vk::BindGroup backdrop_group_;
  gpu::vk::RenderPipeline backdrop_pipeline_;
  gpu::vk::RenderPipeline window_pipeline_;
  gpu::vk::RenderPipeline shadow_pipeline_;
  gpu::vk::RenderPipeline mask_pipeline_;
  gpu::vk::RenderPipeline blur_x_pipeline_;
  gpu::vk::RenderPipeline blur_y_pipeline_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace kivra::desktop::composite
