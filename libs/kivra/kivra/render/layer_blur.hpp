#pragma once
// The Gaussian blur of an isolated layer, run in place on the layer's texture after its content
// was drawn and before it is composited. Sigmas above 3 blur a reduced copy: an exact area
// reduction, the separable kernel at the reduced size with the reduction's variance taken off,
// and a bilinear scale back up, so that an animated sigma changes the picture smoothly.

#include <array>
#include <cstdint>
#include <optional>

#include "kivra/gpu/staging.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/render/instance.hpp"

namespace kivra::render::layer_blur {

inline constexpr std::size_t kMaxTaps = 128;

// One pass's uniform block (2,080 bytes): config = used source size, pass code (0 horizontal,
// 1 vertical, 2 reduction, 3 scaling up), tap count; mapping = source pixels per target pixel;
// taps = (offset in texels, weight) pairs, the centre first.
struct Uniforms {
  Vec4 config{};
  Vec4 mapping{};
  std::array<Vec4, kMaxTaps> taps{};
};
static_assert(sizeof(Uniforms) == 2080);

// The passes one blur of `size` with `sigma` needs: four when the layer is reduced, else two.
struct Plan {
  float sigma = 0.0F;  // after clamping to 0.001..64
  bool reduced = false;
  std::array<float, 2> size{};
  std::array<float, 2> reduced_size{};  // equal to size when not reduced
  std::array<float, 2> factor{1.0F, 1.0F};  // size / reduced size
  std::uint32_t passes = 0;
  std::array<Uniforms, 4> blocks{};
};
Plan plan(std::array<float, 2> size, float sigma);

// The kernel of one axis at `sigma` texels, in bilinear pairs, into `out`; gives the tap count.
std::uint32_t kernel(float sigma, std::array<Vec4, kMaxTaps>& out);

// The pipelines, one set per renderer.
struct LayerGaussian {
  explicit LayerGaussian(const gpu::vk::Device& device);

  gpu::vk::BindGroupLayout inputs;
  gpu::vk::PipelineLayout layout;
  std::array<gpu::vk::RenderPipeline, 5> pipelines;  // axis, axis plus-lighter, reduce, reduce plus-lighter, up
  gpu::vk::Sampler sampler;
};

// The blur of one layer texture, made with it and replaced with it.
class GaussianWork {
 public:
  GaussianWork(const gpu::vk::Device& device, const LayerGaussian& gaussian, const gpu::vk::Texture& layer,
               std::uint32_t width, std::uint32_t height);

  // Rewrites the passes' blocks when sigma (clamped), the size or the plus-lighter flag changed;
  // gives whether it did. The reduced texture is made the first time a blur needs it.
  bool update(const gpu::vk::Device& device, const LayerGaussian& gaussian, gpu::staging::Staging& belt,
              std::array<float, 2> size, bool additive, float sigma);
  // Records the passes, the last one into `output` (the layer's own texture).
  void encode(const LayerGaussian& gaussian, gpu::vk::CommandEncoder& encoder, const gpu::vk::TextureView& output) const;

  bool has_reduced() const { return reduced_.has_value(); }
  const Plan& plan() const { return plan_; }

 private:
  struct Reduced {
    gpu::vk::Texture texture;
    gpu::vk::TextureView view;
    gpu::vk::BindGroup input;
  };
  gpu::vk::Texture scratch_;
  gpu::vk::TextureView scratch_view_;
  gpu::vk::TextureView layer_view_;
  std::array<gpu::vk::Buffer, 4> taps_;
  std::array<gpu::vk::BindGroup, 3> inputs_;  // the layer with block 0, the scratch with 1, the scratch with 3
  std::optional<Reduced> reduced_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  float sigma_ = 0.0F;
  bool additive_ = false;
  std::array<float, 2> size_{};
  Plan plan_;
};

}  // namespace kivra::render::layer_blur
