// The blur of isolated layers: the reduction and kernel arithmetic, and blurred layers drawn on
// lavapipe against a CPU convolution with the same discrete Gaussian.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/resident.hpp"
#include "kivra/render/layer_blur.hpp"
#include "kivra/render/render_fixture_test.hpp"


namespace kivra::render {
namespace {

using testing::Frame;
using testing::record;
using testing::RenderTest;

float weight_sum(const layer_blur::Uniforms& block) {
  float sum = block.taps[0][1];
  for (std::uint32_t k = 1; k < static_cast<std::uint32_t>(block.config[3]); ++k) sum += 2.0F * block.taps[k][1];
  return sum;
}

TEST(LayerBlurPlan, ReducesBySigmaOverThreeUpToEight) {
  struct Case {
    std::array<float, 2> size;
    float sigma;
    bool reduced;
    std::array<float, 2> reduced_size;
    std::array<float, 2> factor;
  };
  const Case cases[] = {
      {{200, 100}, 3.0F, false, {200, 100}, {1, 1}},    // sigma 3 or less: full size
      {{200, 100}, 0.5F, false, {200, 100}, {1, 1}},
      {{800, 400}, 64.0F, true, {100, 50}, {8, 8}},     // the largest reduction
      {{800, 400}, 500.0F, true, {100, 50}, {8, 8}},    // sigma is clamped to 64
      {{10, 10}, 30.0F, true, {2, 2}, {5, 5}},          // factor 10 clamped to 8: ceil(10/8) = 2
      {{100, 30}, 9.0F, true, {34, 10}, {100.0F / 34.0F, 3}},
  };
  for (const Case& c : cases) {
    const auto plan = layer_blur::plan(c.size, c.sigma);
    SCOPED_TRACE(c.sigma);
    EXPECT_EQ(plan.reduced, c.reduced);
    EXPECT_EQ(plan.passes, c.reduced ? 4U : 2U);
    EXPECT_EQ(plan.reduced_size, c.reduced_size);
    EXPECT_FLOAT_EQ(plan.factor[0], c.factor[0]);
    EXPECT_FLOAT_EQ(plan.factor[1], c.factor[1]);
    for (std::uint32_t i = 0; i < plan.passes; ++i) EXPECT_NEAR(weight_sum(plan.blocks[i]), 1.0F, 1e-5F) << i;
    if (c.reduced) {
      // Reduction, horizontal, vertical, scaling up: the first reads the full size, the others the reduced.
      EXPECT_EQ(plan.blocks[0].config, (Vec4{c.size[0], c.size[1], 2, plan.blocks[0].config[3]}));
      EXPECT_EQ(plan.blocks[0].mapping, (Vec4{c.factor[0], c.factor[1], 0, 0}));
      EXPECT_EQ(plan.blocks[1].config[2], 0.0F);
      EXPECT_EQ(plan.blocks[2].config[2], 1.0F);
      EXPECT_EQ(plan.blocks[3].config[2], 3.0F);
      EXPECT_FLOAT_EQ(plan.blocks[3].mapping[0], 1.0F / c.factor[0]);
      EXPECT_EQ(plan.blocks[1].config[0], c.reduced_size[0]);
    } else {
      EXPECT_EQ(plan.blocks[0].config[2], 0.0F);
      EXPECT_EQ(plan.blocks[1].config[2], 1.0F);
      EXPECT_EQ(plan.blocks[1].mapping, (Vec4{1, 1, 0, 0}));
    }
  }
}

TEST(LayerBlurPlan, SigmaZeroIsTheCentreTapAloneAndPairsShareOneSample) {
  const auto zero = layer_blur::plan({50, 50}, 0.0F);
  EXPECT_FLOAT_EQ(zero.sigma, 0.001F);
  EXPECT_EQ(zero.blocks[0].config[3], 1.0F);
  EXPECT_EQ(zero.blocks[0].taps[0], (Vec4{0, 1, 0, 0}));

  // Sigma 1: n = 3, texels 1 and 2 in one sample, texel 3 alone (its partner is beyond n).
  std::array<Vec4, layer_blur::kMaxTaps> taps{};
  ASSERT_EQ(layer_blur::kernel(1.0F, taps), 3U);
  const double g1 = std::exp(-0.5);
  const double g2 = std::exp(-2.0);
  const double g3 = std::exp(-4.5);
  const double total = 1 + 2 * (g1 + g2 + g3);
  EXPECT_NEAR(taps[0][1], 1 / total, 1e-6);
  EXPECT_NEAR(taps[1][0], 1 + g2 / (g1 + g2), 1e-6);
  EXPECT_NEAR(taps[1][1], (g1 + g2) / total, 1e-6);
  EXPECT_NEAR(taps[2][0], 3.0, 1e-6);
  EXPECT_NEAR(taps[2][1], g3 / total, 1e-6);
  EXPECT_EQ(taps[3], (Vec4{}));
}

// The separable discrete Gaussian of the layer's texels, zero beyond the frame's edge of the
// plane, as the unreduced passes compute it.
std::vector<float> reference_blur(const std::vector<float>& alpha, std::uint32_t w, std::uint32_t h, float sigma) {
  const int n = static_cast<int>(std::ceil(3.0F * sigma));
  std::vector<double> g(static_cast<std::size_t>(n) + 1);
  double total = 0;
  for (int j = 0; j <= n; ++j) {
    g[static_cast<std::size_t>(j)] = std::exp(-0.5 * (j / sigma) * (j / sigma));
    total += j == 0 ? g[0] : 2 * g[static_cast<std::size_t>(j)];
  }
  const auto pass = [&](const std::vector<float>& in, int dx, int dy) {
    std::vector<float> out(in.size());
    for (int y = 0; y < static_cast<int>(h); ++y) {
      for (int x = 0; x < static_cast<int>(w); ++x) {
        double sum = 0;
        for (int j = -n; j <= n; ++j) {
          const int sx = x + j * dx;
          const int sy = y + j * dy;
          if (sx < 0 || sy < 0 || sx >= static_cast<int>(w) || sy >= static_cast<int>(h)) continue;
          sum += in[static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)] * g[static_cast<std::size_t>(std::abs(j))];
        }
        out[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = static_cast<float>(sum / total);
      }
    }
    return out;
  };
  return pass(pass(alpha, 1, 0), 0, 1);
}

std::vector<Instance> blurred_box(Vec4 box, float sigma, bool additive = false) {
  const Instance begin = Instance::begin_layer(box, kNoClip, LayerStyle{1.0F, sigma, 0.0F, additive});
  return {begin, record(0, box, {1, 1, 1, 1}), end_layer()};
}

float worst_difference(const Frame& a, const Frame& b) {
  float worst = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::fabs(float(a.rgba[i]) - float(b.rgba[i])));
  return worst / 255.0F;
}

TEST_F(RenderTest, ABlurredLayerMatchesTheDiscreteGaussianAndFadesAtItsEdges) {
  constexpr std::uint32_t kSide = 64;
  // A box from the frame's edge: beyond its left and top edges lies nothing, so they fade out.
  const Frame frame = render(blurred_box({0, 0, 40, 24}, 2.5F), kSide, kSide);
  std::vector<float> box(std::size_t{kSide} * kSide, 0.0F);
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) box[std::size_t{y} * kSide + x] = 1.0F;
  }
  const auto expected = reference_blur(box, kSide, kSide, 2.5F);
  float worst = 0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      worst = std::max(worst, std::fabs(frame.at(x, y, 3) - expected[std::size_t{y} * kSide + x]));
    }
  }
  EXPECT_LE(worst, 2.0F / 255.0F);
  // Zero beyond both edges: the corner is the product of the two edges' falls, not the edge repeated.
  EXPECT_LT(frame.at(0, 12, 3), 0.65F);
  EXPECT_NEAR(frame.at(0, 0, 3), frame.at(0, 12, 3) * frame.at(20, 0, 3), 0.01F);
  EXPECT_GT(frame.at(45, 10, 3), 0.0F) << "the blur reaches past the box";
}

TEST_F(RenderTest, ABlurredLayerStaysSymmetricAndAnimatesWithoutPulsing) {
  constexpr std::uint32_t kSide = 96;
  const Frame wide = render(blurred_box({28, 28, 40, 40}, 12.0F), kSide, kSide);
  float asymmetry = 0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      asymmetry = std::max(asymmetry, std::fabs(wide.at(x, y, 3) - wide.at(kSide - 1 - x, y, 3)));
      asymmetry = std::max(asymmetry, std::fabs(wide.at(x, y, 3) - wide.at(y, x, 3)));
    }
  }
  EXPECT_LE(asymmetry * 255.0F, 1.001F);
  EXPECT_LT(wide.at(48, 48, 3), 0.9F) << "a sigma of 12 is blurred at a quarter size, not left sharp";
  EXPECT_GT(wide.at(48, 48, 3), 0.5F);

  // Across a reduction factor of 3 (sigma 9) the picture changes smoothly.
  std::optional<Frame> previous;
  float worst = 0;
  for (int step = 0; step <= 20; ++step) {
    const float sigma = 8.9F + 0.01F * static_cast<float>(step);
    Frame frame = render(blurred_box({28, 28, 40, 40}, sigma), kSide, kSide);
    if (previous) worst = std::max(worst, worst_difference(*previous, frame));
    previous = std::move(frame);
  }
  EXPECT_LE(worst * 255.0F, 2.001F);
}

TEST_F(RenderTest, TheBlurBlocksAreRewrittenOnlyWhenSigmaSizeOrPlusLighterChange) {
  const auto list = blurred_box({10, 10, 20, 20}, 4.0F);
  render(list, 64, 64);
  const auto first = renderer->layer_stats().blur_setups;
  EXPECT_EQ(first, 1U);
  render(list, 64, 64);
  EXPECT_EQ(renderer->layer_stats().blur_setups, first) << "the same sigma and size";
  render(blurred_box({10, 10, 20, 20}, 4.0F, true), 64, 64);
  EXPECT_EQ(renderer->layer_stats().blur_setups, first + 1) << "only the plus-lighter flag changed";
  render(blurred_box({10, 10, 20, 20}, 5.0F, true), 64, 64);
  EXPECT_EQ(renderer->layer_stats().blur_setups, first + 2);
}

}  // namespace
}  // namespace kivra::render

namespace kivra::render {
namespace {

// The heap's live bytes in KB: what the allocator has handed out and not had back. Not the
// resident memory, which a sanitizer build's quarantine of freed blocks keeps growing.
std::int64_t live_heap_kb() { return static_cast<std::int64_t>(base::resident::live_heap_bytes() / 1024); }

// The heap memory that 600 frames of an isolated 64 × 64 group (at half opacity, blurred, or
// added with plus-lighter inside another group, growing by a pixel a frame as an animated one
// does) leave behind, after frames that warm the renderer up. With `pauses`, every 30 frames of
// the group are followed by 3 without one, as a window's animations end and start again. Lavapipe (Mesa 22.3) compiles a pipeline
// again for each new value of a uniform its shaders branch on, and keeps each compile inside that
// pipeline until it goes: 600 frames kept some 160 MB, and the capture capsule's show and hide
// animations some 200 MB a capture.
class GroupMemory : public RenderTest {
 protected:
  std::vector<std::int64_t> growth_kb(bool pauses) {
    struct Case {
      float opacity;
      float blur;
      bool additive;
      bool nested;  // inside a group of its own, which composites it into that group's target
    };
    std::vector<std::int64_t> growth;
    for (const Case c : {Case{0.5F, 0.0F, false, false}, Case{1.0F, 4.0F, false, false}, Case{0.5F, 0.0F, true, true}}) {
      Renderer renderer(device, gpu::TextureFormat::Rgba8Unorm);
      const auto frame = [&](int i, bool group) {
        const Vec4 box{4, 4, 40 + static_cast<float>(i % 7), 30};
        const Vec4 outer{2, 2, 44 + static_cast<float>(i % 5), 34};
        const Instance begin = Instance::begin_layer(box, kNoClip, LayerStyle{c.opacity, c.blur, 0.0F, c.additive});
        const Instance around = Instance::begin_layer(outer, kNoClip, LayerStyle{0.75F, 0.0F, 0.0F, false});
        const Instance records[] = {begin, record(0, box, {1, 1, 1, 1}), end_layer()};
        const Instance inside[] = {around, begin, record(0, box, {1, 1, 1, 1}), end_layer(), end_layer()};
        const Instance alone[] = {record(0, box, {1, 1, 1, 1})};
        const std::span<const Instance> grouped = c.nested ? std::span<const Instance>(inside) : std::span<const Instance>(records);
        (void)render(renderer, group ? grouped : std::span<const Instance>(alone), 64, 64);
      };
      const auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
          frame(i, true);
          if (pauses && i % 30 == 29) {
            for (int k = 0; k < 3; ++k) frame(i, false);
          }
        }
      };
      run(60);
      const auto before = live_heap_kb();
      run(600);
      growth.push_back(live_heap_kb() - before);
    }
    return growth;
  }
};

// Groups that come and go, as a window's animations start and end, keep no memory frame after
// frame: 600 frames keep no more than a few MB (the bound leaves room for a busy allocator).
TEST_F(GroupMemory, GroupsThatComeAndGoKeepNoMemoryFrameAfterFrame) {
  for (const auto kb : growth_kb(true)) EXPECT_LE(kb, 8 * 1024);
}

// A group drawn in every frame keeps its pipeline; its target's size changes from frame to frame,
// and a choice in the shader on that size had lavapipe compile the pipeline again each time and
// keep every compile (some 270 KB a frame).
TEST_F(GroupMemory, AGroupInEveryFrameKeepsNoMemory) {
  for (const auto kb : growth_kb(false)) EXPECT_LE(kb, 8 * 1024);
}

}  // namespace
}  // namespace kivra::render
