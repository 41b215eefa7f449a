// The uber shader's maths on the CPU (the same text the shaders compile), at the edges where a
// slip would show: sharp shadows, continuous and capped corners, fades, dashes and strokes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "kivra/render/render_fixture_test.hpp"
#include "kivra/render/shader_math.hpp"
#include "kivra_motion/layer.hpp"
#include "kivra_motion/math.hpp"
#include "kivra_motion/spring.hpp"

namespace kivra::render {
namespace {

namespace sh = shader;

TEST(UberMaths, ShadowsAreSharpAtSigmaZeroAndConstantDeepInside) {
  // params.z = 0 is σ 0.01: one pixel out of a 20-wide box there is nothing, one in all of it.
  EXPECT_NEAR(sh::shadow({10.5F, 0}, {10, 10}, 0.01F, 0), 0.0F, 1e-6F);
  EXPECT_NEAR(sh::shadow({9.5F, 0}, {10, 10}, 0.01F, 0), sh::SHADOW_INSIDE, 1e-6F);
  EXPECT_EQ(sh::shadow({0, 0}, {40, 40}, 4, 6), 0.99863125F) << "6σ inside skips the rows";
  EXPECT_NEAR(sh::shadow({40 - 6 * 4 - 0.01F, 0}, {40, 40}, 4, 0), 0.99863125F, 1e-5F) << "continuous with the edge";
}

TEST(UberMaths, CornersAreContinuousWhenNegativeAndCappedAtHalfTheShorterSide) {
  const sh::vec2 half{20, 10};
  // Where a circular corner's straight edge still runs, a continuous corner has begun to curve.
  const sh::vec2 on_edge{20 - 8 - 0.5F, 10};
  EXPECT_NEAR(sh::sd_rounded(on_edge, half, {8, 8, 8, 8}), 0.0F, 1e-4F);
  EXPECT_GT(sh::sd_rounded(on_edge, half, {-8, -8, -8, -8}), 0.03F);
  // A radius above half the shorter side draws a capsule of radius 10.
  EXPECT_EQ(sh::sd_rounded({15, 5}, half, {50, 50, 50, 50}), sh::sd_rounded({15, 5}, half, {10, 10, 10, 10}));
}

TEST(UberMaths, FadesOfTheClip) {
  const sh::vec4 clip{10, 0, 100, 100};
  auto alpha = [&](float x, Vec4 widths, Vec4 ramp) {
    return sh::clip_alpha({x, 50}, clip, sh::u4(pack_fade(widths, ramp, {10, 0, 100, 100})));
  };
  EXPECT_EQ(alpha(10, {0, 0, 0, 0}, {10, 0, 100, 100}), 0.5F) << "a hard edge covers half on the edge";
  EXPECT_NEAR(alpha(12.5F, {-10, 0, 0, 0}, {10, 0, 100, 100}), 0.25F, 1e-3F) << "a negative fade is linear";
  EXPECT_NEAR(alpha(12.5F, {10, 0, 0, 0}, {10, 0, 100, 100}), 0.15625F, 1e-3F) << "a positive one smooth";
  // The ramp starts 10 pixels further out: the clip lies a whole width in, and the fade is ignored.
  EXPECT_EQ(alpha(10, {10, 0, 0, 0}, {0, 0, 100, 100}), 0.5F);
}

TEST(UberMaths, ADashedRingClosesWithWholePeriods) {
  const sh::vec2 size{40, 24};
  const sh::Arc arc = sh::ring_arc({20, 1}, size, {0, 0, 0, 0}, 2);
  EXPECT_NEAR(arc.total, 2 * (38 + 22), 1e-3F);
  // 120 over a 7-pixel period is 17.14 periods: stretched to 17, the seam at 0 and the total meet.
  EXPECT_NEAR(sh::dash_cov(0, arc.total, 4, 3, 0), sh::dash_cov(arc.total, arc.total, 4, 3, 0), 1e-4F);
  const float period = arc.total / 17;
  EXPECT_NEAR(sh::dash_cov(period * 5, arc.total, 4, 3, 0), sh::dash_cov(0, arc.total, 4, 3, 0), 1e-4F);
}

TEST(UberMaths, StrokesShorterThanATenThousandthOfAPixel) {
  EXPECT_EQ(sh::segment({10, 10}, {10, 10}, {10.00001F, 10}, 2, false), 0.0F) << "a butt stroke draws nothing";
  EXPECT_EQ(sh::segment({10, 10}, {10, 10}, {10.00001F, 10}, 2, true), 1.0F) << "a round one a dot";
  EXPECT_EQ(sh::segment({13, 10}, {10, 10}, {10.00001F, 10}, 2, true), 0.0F);
}

using UberPixels = testing::RenderTest;

TEST_F(UberPixels, TrianglesSharingAnEdgeCoverItsPixelsOnce) {
  // Added up in an additive layer, every pixel of the pair's square is exactly full.
  Instance begin = Instance::begin_layer({0, 0, 32, 32}, kNoClip, LayerStyle{1.0F, 0.0F, 0.0F, true});
  Instance a = testing::record(6, {0, 0, 32, 32}, {0, 0, 0, 0.5F});
  a.radii = {2, 2, 29.3F, 3.7F};
  a.uv = {2, 30, 0, 0};
  Instance b = a;
  b.radii = {29.3F, 3.7F, 30, 30};
  b.uv = {2, 30, 0, 0};
  a.params[0] = 0;
  b.params[0] = 0;
  const std::vector<Instance> list{begin, a, b, end_layer()};
  const testing::Frame frame = render(list, 32, 32);
  // Along the shared edge from (29.3, 3.7) to (2, 30): pixels strictly inside the pair.
  for (std::uint32_t i = 4; i < 26; ++i) {
    const auto x = static_cast<std::uint32_t>(29.3F - (27.3F * static_cast<float>(i - 3) / 26.3F));
    EXPECT_NEAR(frame.at(x, i, 3), 0.5F, 1.0F / 255.0F) << "pixel " << x << ", " << i;
  }
}

TEST_F(UberPixels, AKindEightRecordIsACompositeOnlyAtExactlyEight) {
  // 8.0000001 is 8 in single precision; the next float up is the nearest value that is not.
  Instance almost = testing::record(std::nextafter(8.0F, 9.0F), {0, 0, 16, 16}, {0, 0, 0, 1});
  ASSERT_NE(almost.params[1], 8.0F);
  const std::vector<Instance> list{almost};
  const testing::Frame frame = render(list, 16, 16);
  EXPECT_EQ(frame.at(8, 8, 3), 0.0F);
}

}  // namespace
}  // namespace kivra::render

namespace kivra::render {
namespace {

namespace sh = shader;

TEST(UberMaths, SpringTracks) {
  sh::SpringTrack settled{};
  settled.goal = 12;
  settled.kind = 0;
  settled.duration = 5;
  EXPECT_EQ(sh::spring_sample(settled, {100, 0.25F}).x, 12.0F) << "a kind-0 track holds its goal";
  EXPECT_EQ(sh::spring_sample(settled, {100, 0.25F}).y, 0.0F);

  sh::SpringTrack moving{};
  moving.abcd = {-12, 3, 1, 2};
  moving.rates = {4, 9};
  moving.goal = 12;
  moving.kind = 1;
  moving.start = {86400, 0.5F};
  moving.duration = 2;
  // Before its start the track stands where it starts: goal + a.
  EXPECT_EQ(sh::spring_sample(moving, {86399, 0.9F}).x, 0.0F);
  EXPECT_NEAR(sh::spring_sample(moving, {86400, 0.75F}).x,
              12 + std::exp(-1.0F) * (-12 * std::cos(2.25F) + 3 * std::sin(2.25F)), 1e-5F);
  EXPECT_EQ(sh::spring_sample(moving, {86403, 0}).x, 12.0F) << "settled after its duration";
  for (const float x : {-3.0F, -0.5F, 0.0F, 0.7F, 5.0F}) EXPECT_NEAR(sh::spring_exp(x), std::exp(x), std::exp(x) * 1e-6F) << x;
  EXPECT_EQ(sh::spring_exp(-90), 0.0F);
}

// A track of the GPU's layout from the motion library's spring started at time 0.
sh::SpringTrack track_of(const kivra_motion::spring::Spring& s, float from, float velocity, float goal) {
  const kivra_motion::layer::Segment seg = s.segment(0.0, from - goal, velocity, 1e-3F, 1e-2F);
  sh::SpringTrack t{};
  t.abcd = {seg.c[0], seg.c[1], seg.c[2], seg.c[3]};
  t.rates = {seg.c[4], seg.c[5]};
  t.goal = goal;
  t.kind = seg.kind;
  t.duration = static_cast<float>(seg.end);
  return t;
}

TEST(UberMaths, TheShaderSpringFollowsTheMotionLibrary) {
  for (float x = -87.0F; x <= 88.0F; x += 0.01F) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(sh::spring_exp(x)), std::bit_cast<std::uint32_t>(kivra_motion::math::exp(x)))
        << x;
  }
  EXPECT_EQ(sh::spring_exp(89.0F), std::numeric_limits<float>::infinity());
  for (const float bounce : {0.3F, 0.0F, -0.5F}) {
    const auto spring = kivra_motion::spring::Spring::new_(0.4F, bounce);
    const sh::SpringTrack t = track_of(spring, 0.0F, 3.0F, 100.0F);
    for (float at = 0.0F; at < t.duration; at += 0.013F) {
      const auto [value, speed] = spring.sample(0.0F, 3.0F, 100.0F, at);
      const sh::vec2 gpu = sh::spring_sample(t, {0, at});
      ASSERT_NEAR(gpu.x, value, 1e-4F) << bounce << " at " << at;
      ASSERT_NEAR(gpu.y, speed, 1e-3F) << bounce << " at " << at;
    }
  }
}

// One one-pixel white instance per node on a 128 x 128 R32Float target, drawn by the springs
// entry at spring time (10 s, 0): the red channel of pixel i is node i's opacity track.
class GpuSpringProbe : public testing::RenderTest {
 protected:
  static constexpr std::uint32_t kSide = 128;

  std::vector<float> opacities(const std::vector<sh::SpringTrack>& tracks) {
    GpuSprings springs;
    std::vector<Instance> list;
    for (std::uint32_t i = 0; i < tracks.size(); ++i) {
      SpringNode node;
      std::memcpy(&node.opacity, &tracks[i], sizeof(SpringTrack));
      springs.nodes.push_back(node);
      springs.ids.push_back(i);
      list.push_back(testing::record(0, {static_cast<float>(i % kSide), static_cast<float>(i / kSide), 1, 1}, {1, 1, 1, 1}));
    }
    Renderer gpu_springs(device, gpu::TextureFormat::R32Float, springs);
    gpu_springs.set_spring_time(10, 0);
    auto target = Offscreen::with_format(device, kSide, kSide, gpu::TextureFormat::R32Float);
    gpu_springs.prepare(device, device.queue(), resources, list, kSide, kSide);
    auto encoder = device.create_command_encoder();
    gpu_springs.draw(encoder, target.view, {0, 0, 0, 0});
    target.copy(encoder);
    gpu_springs.submit(device.queue(), std::move(encoder));
    const std::vector<std::uint8_t> bytes = target.read(device);
    std::vector<float> out(tracks.size());
    if (bytes.size() >= out.size() * 4) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};
static_assert(sizeof(sh::SpringTrack) == sizeof(SpringTrack));

// Exponential by exponential: track i's value is 2^-126 e^x (an exact scaling that keeps every
// result inside [0, 1]) for x swept over -87 to 88, compared bit for bit with the motion library.
TEST_F(GpuSpringProbe, TheExponentialMatchesTheMotionLibraryBitForBit) {
  std::vector<sh::SpringTrack> tracks;
  std::vector<float> wanted;
  for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
    const float x = -87.0F + 175.0F * static_cast<float>(i) / static_cast<float>(kSide * kSide);
    const float scale = x > 0.0F ? 0x1p-126F : 1.0F;
    sh::SpringTrack t{};
    t.kind = 3;
    t.abcd = {scale, 0, x / 10.0F, 0};
    t.start = {0, 0};
    t.duration = 1e9F;
    // The shader multiplies the rate by t = 10 s; ask for the product it computes.
    const float product = t.abcd.z * 10.0F;
    tracks.push_back(t);
    wanted.push_back(std::fmin(scale * kivra_motion::math::exp(product), 1.0F));
  }
  const std::vector<float> got = opacities(tracks);
  int differing = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(wanted[i])) continue;
    if (differing < 5) ADD_FAILURE() << "track " << i << ": GPU " << got[i] << ", CPU " << wanted[i];
    ++differing;
  }
  EXPECT_EQ(differing, 0) << "of " << got.size();
}

// Springs of the three regimes from the motion library, sampled by the GPU at many times: the
// critical and over-damped ones bit for bit, the bouncing one within the GPU's sine and cosine.
TEST_F(GpuSpringProbe, TheThreeRegimesAgreeWithTheMotionLibrary) {
  const float bounces[] = {0.3F, 0.0F, -0.5F};
  std::vector<sh::SpringTrack> tracks;
  std::vector<std::pair<float, float>> wanted;  // value, and the bounce it came from
  for (std::uint32_t i = 0; i < 3 * 1000; ++i) {
    const float bounce = bounces[i % 3];
    const auto spring = kivra_motion::spring::Spring::new_(0.4F, bounce);
    const float at = 0.001F * static_cast<float>(i / 3);
    sh::SpringTrack t = track_of(spring, 0.2F, 0.5F, 0.6F);
    // Started `at` seconds before the probe's clock of (10 s, 0).
    t.start = {10, -at};
    tracks.push_back(t);
    // From its duration on the track rests on its goal, where the closed form is within the
    // rest threshold of it.
    const float value = at >= t.duration ? 0.6F : spring.sample(0.2F, 0.5F, 0.6F, at).first;
    wanted.emplace_back(std::fmin(std::fmax(value, 0.0F), 1.0F), bounce);
  }
  const std::vector<float> got = opacities(tracks);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto [value, bounce] = wanted[i];
    if (bounce == 0.3F) {
      ASSERT_NEAR(got[i], value, 2e-6F) << "bounce 0.3, track " << i;
    } else {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(value))
          << "bounce " << bounce << ", track " << i << ": GPU " << got[i] << ", CPU " << value;
    }
  }
}

TEST_F(UberPixels, ASpringsRendererMovesItsInstancesOnTheGpu) {
  GpuSprings springs;
  SpringNode node;
  node.x.goal = 8;  // kind 0: holds its goal
  node.opacity.goal = 0.5F;
  node.y.kind = 1;  // t = 0 before its start: goal + a
  node.y.abcd = {4, 0, 0, 0};
  node.y.start = {100, 0};
  node.y.duration = 1;
  springs.nodes = {node};
  springs.ids = {0};
  renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm, springs);
  renderer->set_spring_time(50, 0);
  const std::vector<Instance> list{testing::record(0, {0, 0, 8, 8}, {1, 1, 1, 1})};
  const testing::Frame frame = render(list, 32, 32);
  EXPECT_EQ(frame.at(4, 4, 3), 0.0F) << "moved away";
  EXPECT_NEAR(frame.at(12, 8, 3), 0.5F, 1.0F / 255.0F) << "to (8, 4), at half opacity";
  EXPECT_EQ(frame.at(12, 2, 3), 0.0F);
}

TEST_F(UberPixels, ASpringsRendererWantsOneRecordPerId) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto mismatched = [&] {
    renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm, GpuSprings{{SpringNode{}}, {0}});
    render(std::vector<Instance>{}, 8, 8);
  };
  EXPECT_DEATH(mismatched(), "a springs renderer got 0 instances for 1 spring ids");
}

}  // namespace
}  // namespace kivra::render
