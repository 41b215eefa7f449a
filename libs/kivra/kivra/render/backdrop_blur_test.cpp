// Backdrop blurs: the planning arithmetic (levels, shares, margins, regions, the levels buffer and
// the pyramid's size), and records drawn on lavapipe against a CPU pyramid of the same kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kivra/render/backdrop_blur.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/render_fixture_test.hpp"

namespace kivra::render {
namespace {

using backdrop_blur::Level;
using testing::Frame;
using testing::glass;
using testing::record;
using testing::RenderTest;

std::vector<std::pair<std::uint32_t, Instance>> slots(const std::vector<Instance>& records) {
  std::vector<std::pair<std::uint32_t, Instance>> out;
  for (std::uint32_t i = 0; i < records.size(); ++i) out.emplace_back(i, records[i]);
  return out;
}

Level level_at(const std::vector<std::byte>& bytes, std::uint64_t ordinal, std::uint64_t slot) {
  Level out;
  std::memcpy(&out, bytes.data() + ordinal * backdrop_blur::kBlockBytes + slot * backdrop_blur::kSlotBytes, sizeof(Level));
  return out;
}

TEST(BackdropBlurPlan, TheLevelAndShareFollowTheRadiusContinuously) {
  struct Case {
    float radius;
    std::uint32_t level;
    float share;
    float margin;
  };
  const Case cases[] = {
      {4.53F, 1, 1.0F, 3 * 4.53F + 2},
      {std::nextafter(4.53F, 10.0F), 2, 0.0F, 3 * 4.53F + 2},
      {1.0F, 1, 0.0F, 5.0F},  // blurred as 1.58, the margin from the raw radius
      {0.0F, 1, 0.0F, 2.0F},
      {20.0F, 4, (400.0F - 19.51F * 19.51F) / (39.15F * 39.15F - 19.51F * 19.51F), 62.0F},
      {500.0F, 6, 1.0F, 3 * 156.2F + 2},
  };
  for (const Case& c : cases) {
    const auto choice = backdrop_blur::choose(c.radius);
    EXPECT_EQ(choice.level, c.level) << c.radius;
    EXPECT_NEAR(choice.share, c.share, 1e-4F) << c.radius;
    EXPECT_NEAR(choice.margin, c.margin, 1e-3F) << c.radius;
  }
}

TEST(BackdropBlurPlan, RegionsAreCutToTheTargetAndOnlyTheFirstFourArePlanned) {
  std::vector<Instance> list{glass({-30, 10, 100, 50}, 10.0F),   // partly outside: cut at 0
                             record(0, {0, 0, 10, 10}, {1, 1, 1, 1}),
                             glass({500, 500, 10, 10}, 5.0F),    // outside: dropped, but counted
                             glass({100, 100, 40, 40}, 3.0F), glass({10, 150, 20, 20}, 40.0F),
                             glass({200, 20, 30, 30}, 8.0F)};    // the fifth
  const auto plan = backdrop_blur::plan(slots(list), 320, 200);
  ASSERT_EQ(plan.records.size(), 3U);
  const auto& first = plan.records[0];
  EXPECT_EQ(first.index, 0U);
  EXPECT_EQ(first.level, 3U);
  EXPECT_EQ(first.region, (std::array<float, 4>{0, 0, 70 + 32, 60 + 32}));
  EXPECT_EQ(first.origin, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(plan.records[1].ordinal, 2U) << "the dropped record keeps its place among the four";
  EXPECT_EQ(plan.records[2].index, 4U);
  EXPECT_EQ(plan.records[2].origin, (std::array<float, 2>{0, 0})) << "snapped to 2^(L+1) = 64";
  for (const auto& r : plan.records) EXPECT_NE(r.index, 5U);

  const auto bytes = backdrop_blur::levels(plan, {192, 128}, 320, 200);
  EXPECT_EQ(bytes.size(), 4U * backdrop_blur::kBlockBytes) << "up to the last ordinal";
  EXPECT_LE(bytes.size(), backdrop_blur::kLevelsBytes);
  const Level start = level_at(bytes, 0, 2);  // level 3 starts its up chain at slot 2
  EXPECT_NEAR(start.w[0], backdrop_blur::choose(10.0F).share, 1e-6F);
  EXPECT_EQ(level_at(bytes, 0, 1).w[0], 1.0F);
  const Level copy = level_at(bytes, 0, 7);
  EXPECT_EQ(copy.map, (Vec4{384.0F / 320, 256.0F / 200, 0, 0}));
  EXPECT_EQ(copy.place, (Vec4{0, 0, 384, 256}));
  EXPECT_FLOAT_EQ(copy.region[2], 102.0F / 320);
}

TEST(BackdropBlurPlan, ThePyramidGrowsToTheNeedAndShrinksOnlyPastTheBound) {
  // A 640 × 400 window's pyramid may keep up to 384 × 320 (half, rounded up to 64, plus 64).
  const auto plan = backdrop_blur::plan({}, 640, 400);
  EXPECT_EQ(plan.bound, (std::array<std::uint32_t, 2>{384, 320}));
  struct Case {
    std::array<std::uint32_t, 2> need;
    std::optional<std::array<std::uint32_t, 2>> current;
    std::array<std::uint32_t, 2> size;
  };
  const Case cases[] = {
      {{64, 64}, std::nullopt, {64, 64}},
      {{128, 64}, std::array<std::uint32_t, 2>{320, 192}, {320, 192}},  // kept while it fits the bound
      {{64, 64}, std::array<std::uint32_t, 2>{640, 448}, {384, 320}},   // shrunk to the bound
      {{448, 64}, std::array<std::uint32_t, 2>{320, 192}, {448, 192}},  // the need wins
  };
  for (const Case& c : cases) EXPECT_EQ(backdrop_blur::pyramid_size(c.need, plan.bound, c.current), c.size);
  // A region needs half its extent from the snapped corner, rounded up to 64.
  const auto wide = backdrop_blur::plan(slots({glass({100, 20, 300, 40}, 2.0F)}), 640, 400);
  EXPECT_EQ(wide.need, (std::array<std::uint32_t, 2>{192, 64}));
}

// The pyramid on the CPU: bilinear taps with clamp-to-edge, each kept half a texel inside the
// region, the 13-tap downsample and 9-tap tent upsample with the crossfade.
struct Plane {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<Vec4> texels;
  Vec4 at(int x, int y) const {
    x = std::clamp(x, 0, static_cast<int>(w) - 1);
    y = std::clamp(y, 0, static_cast<int>(h) - 1);
    return texels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  }
  Vec4 sample(float u, float v) const {
    const float x = u * static_cast<float>(w) - 0.5F;
    const float y = v * static_cast<float>(h) - 0.5F;
    const int i = static_cast<int>(std::floor(x));
    const int j = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(i);
    const float fy = y - static_cast<float>(j);
    Vec4 out{};
    for (std::size_t c = 0; c < 4; ++c) {
      const float top = at(i, j)[c] * (1 - fx) + at(i + 1, j)[c] * fx;
      const float bottom = at(i, j + 1)[c] * (1 - fx) + at(i + 1, j + 1)[c] * fx;
      out[c] = top * (1 - fy) + bottom * fy;
    }
    return out;
  }
  Vec4 tap(float u, float v, const Vec4& region) const {
    const float hx = 0.5F / static_cast<float>(w);
    const float hy = 0.5F / static_cast<float>(h);
    return sample(std::clamp(u, region[0] + hx, std::max(region[2] - hx, region[0] + hx)),
                  std::clamp(v, region[1] + hy, std::max(region[3] - hy, region[1] + hy)));
  }
};

Vec4 add(Vec4 a, Vec4 b, float k) {
  for (std::size_t c = 0; c < 4; ++c) a[c] += b[c] * k;
  return a;
}

Plane down(const Plane& src, std::uint32_t w, std::uint32_t h, const Level& level) {
  Plane out{w, h, std::vector<Vec4>(std::size_t{w} * h)};
  const float tx = 1.0F / static_cast<float>(src.w);
  const float ty = 1.0F / static_cast<float>(src.h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float u = (static_cast<float>(x) + 0.5F) / static_cast<float>(w) * level.map[0] + level.map[2];
      const float v = (static_cast<float>(y) + 0.5F) / static_cast<float>(h) * level.map[1] + level.map[3];
      const auto s = [&](float dx, float dy) { return src.tap(u + dx * tx, v + dy * ty, level.region); };
      Vec4 sum{};
      for (const auto& [dx, dy] : {std::pair{-1.0F, -1.0F}, {1.0F, -1.0F}, {-1.0F, 1.0F}, {1.0F, 1.0F}}) sum = add(sum, s(dx, dy), 0.125F);
      const Vec4 g = s(0, 0);
      for (const auto& quad : {std::array{s(-2, -2), s(0, -2), g, s(-2, 0)}, std::array{s(0, -2), s(2, -2), s(2, 0), g},
                               std::array{s(-2, 0), g, s(0, 2), s(-2, 2)}, std::array{g, s(2, 0), s(2, 2), s(0, 2)}}) {
        for (const Vec4& q : quad) sum = add(sum, q, 0.03125F);
      }
      out.texels[std::size_t{y} * w + x] = sum;
    }
  }
  return out;
}

Plane up(const Plane& coarse, const Plane& fine, const Level& level) {
  Plane out{fine.w, fine.h, std::vector<Vec4>(std::size_t{fine.w} * fine.h)};
  const float tx = 1.0F / static_cast<float>(coarse.w);
  const float ty = 1.0F / static_cast<float>(coarse.h);
  for (std::uint32_t y = 0; y < fine.h; ++y) {
    for (std::uint32_t x = 0; x < fine.w; ++x) {
      const float u = (static_cast<float>(x) + 0.5F) / static_cast<float>(fine.w);
      const float v = (static_cast<float>(y) + 0.5F) / static_cast<float>(fine.h);
      const auto s = [&](float dx, float dy) { return coarse.tap(u + dx * tx, v + dy * ty, level.region); };
      Vec4 c = add({}, s(0, 0), 4.0F / 16);
      for (const auto& [dx, dy] : {std::pair{1.0F, 0.0F}, {-1.0F, 0.0F}, {0.0F, 1.0F}, {0.0F, -1.0F}}) c = add(c, s(dx, dy), 2.0F / 16);
      for (const auto& [dx, dy] : {std::pair{1.0F, 1.0F}, {-1.0F, -1.0F}, {1.0F, -1.0F}, {-1.0F, 1.0F}}) c = add(c, s(dx, dy), 1.0F / 16);
      const Vec4 finer = fine.tap(u, v, level.region);
      Vec4 mixed{};
      for (std::size_t k = 0; k < 4; ++k) mixed[k] = finer[k] + (c[k] - finer[k]) * level.w[0];
      out.texels[std::size_t{y} * fine.w + x] = mixed;
    }
  }
  return out;
}

// The blurred picture the composite samples, for the single record over `under`.
Plane reference_blur(const Frame& under, const std::vector<Instance>& list) {
  const auto plan = backdrop_blur::plan(slots(list), under.width, under.height);
  const auto& record = plan.records.at(0);
  const auto size = backdrop_blur::pyramid_size(plan.need, plan.bound, std::nullopt);
  const auto bytes = backdrop_blur::levels(plan, size, under.width, under.height);
  Plane copy{under.width, under.height, std::vector<Vec4>(std::size_t{under.width} * under.height)};
  for (std::uint32_t y = 0; y < under.height; ++y) {
    for (std::uint32_t x = 0; x < under.width; ++x) {
      copy.texels[std::size_t{y} * under.width + x] = {under.at(x, y, 0), under.at(x, y, 1), under.at(x, y, 2), under.at(x, y, 3)};
    }
  }
  const auto level = static_cast<std::uint32_t>(record.level);
  std::vector<Plane> downs;
  downs.push_back(down(copy, size[0], size[1], level_at(bytes, 0, 7)));
  for (std::uint32_t k = 1; k <= level; ++k) downs.push_back(down(downs.back(), size[0] >> k, size[1] >> k, level_at(bytes, 0, k)));
  Plane current = up(downs[level], downs[level - 1], level_at(bytes, 0, level - 1));
  for (std::uint32_t k = level - 1; k-- > 0;) current = up(current, downs[k], level_at(bytes, 0, k));
  return current;
}

// Opaque black and white squares of 8 pixels.
std::vector<Instance> checkerboard(std::uint32_t width, std::uint32_t height) {
  std::vector<Instance> out{record(0, {0, 0, static_cast<float>(width), static_cast<float>(height)}, {0, 0, 0, 1})};
  for (std::uint32_t y = 0; y < height; y += 8) {
    for (std::uint32_t x = (y / 8) % 2 * 8; x < width; x += 16) {
      out.push_back(record(0, {static_cast<float>(x), static_cast<float>(y), 8, 8}, {1, 1, 1, 1}));
    }
  }
  return out;
}

TEST_F(RenderTest, AFrostedBoxBlursTheCheckerboardInsideItsRoundedClipOnly) {
  constexpr std::uint32_t kWidth = 320;
  constexpr std::uint32_t kHeight = 200;
  auto list = checkerboard(kWidth, kHeight);
  const Frame under = render(list, kWidth, kHeight);
  const Vec4 box{60, 40, 200, 120};
  list.push_back(glass(box, 20.0F, 24.0F));
  const Frame frame = render(list, kWidth, kHeight);
  const Plane blurred = reference_blur(under, list);
  const auto plan = backdrop_blur::plan(slots(list), kWidth, kHeight);
  const auto size = backdrop_blur::pyramid_size(plan.need, plan.bound, std::nullopt);
  const auto& origin = plan.records.at(0).origin;
  float inside = 0;
  int outside = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float px = static_cast<float>(x) + 0.5F;
      const float py = static_cast<float>(y) + 0.5F;
      // Well inside the rounded box, away from its corners' arcs and its anti-aliased edge.
      const bool in_core = px > box[0] + 24 && px < box[0] + box[2] - 24 && py > box[1] + 1 && py < box[1] + box[3] - 1;
      const bool out_of_box = px < box[0] - 1 || px > box[0] + box[2] + 1 || py < box[1] - 1 || py > box[1] + box[3] + 1;
      if (in_core) {
        const Vec4 expected = blurred.sample((px - origin[0]) / (2.0F * size[0]), (py - origin[1]) / (2.0F * size[1]));
        for (std::uint32_t c = 0; c < 4; ++c) inside = std::max(inside, std::fabs(frame.at(x, y, c) - expected[c]));
      } else if (out_of_box) {
        for (std::uint32_t c = 0; c < 4; ++c) outside = std::max(outside, std::abs(int{frame.rgba[(y * kWidth + x) * 4 + c]} - int{under.rgba[(y * kWidth + x) * 4 + c]}));
      }
    }
  }
  EXPECT_LE(inside * 255.0F, 4.0F);
  EXPECT_EQ(outside, 0) << "outside its clip the checkerboard is unchanged";
  EXPECT_NEAR(frame.at(160, 100, 0), 0.5F, 0.1F) << "a grey, not the squares";

  expect_golden("backdrop_checkerboard.png", kWidth, kHeight, frame.rgba);
  // The rounded corner: the box's corner pixel shows the checkerboard.
  EXPECT_EQ(frame.rgba[(41 * kWidth + 61) * 4], under.rgba[(41 * kWidth + 61) * 4]);
}

TEST_F(RenderTest, ABoxPartlyOutsideTheWindowKeepsAUniformColourUpToTheEdge) {
  std::vector<Instance> list{record(0, {0, 0, 128, 96}, {0.2F, 0.5F, 0.7F, 1}), glass({-40, 10, 100, 60}, 12.0F)};
  const Frame under = render(std::span(list).first(1), 128, 96);
  const Frame frame = render(list, 128, 96);
  int worst = 0;
  for (std::uint32_t y = 12; y < 68; ++y) {
    for (std::uint32_t x = 0; x < 58; ++x) {
      for (std::uint32_t c = 0; c < 4; ++c) {
        worst = std::max(worst, std::abs(int{frame.rgba[(y * 128 + x) * 4 + c]} - int{under.rgba[(y * 128 + x) * 4 + c]}));
      }
    }
  }
  EXPECT_LE(worst, 1);
}

TEST_F(RenderTest, ABoxInsideAGroupBlursTheGroupsPixelsOnly) {
  // The window is red; the translucent group holds white and a frosted box over it. The box
  // blurs white (the group's own pixels), so the group shows white at half opacity over red.
  const Vec4 group{40, 30, 120, 80};
  std::vector<Instance> list{record(0, {0, 0, 200, 140}, {1, 0, 0, 1}),
                             Instance::begin_layer(group, kNoClip, LayerStyle{0.5F, 0.0F, 0.0F, false}),
                             record(0, group, {1, 1, 1, 1}), glass({70, 50, 60, 40}, 6.0F), end_layer()};
  const Frame frame = render(list, 200, 140);
  EXPECT_NEAR(frame.at(100, 70, 0), 1.0F, 2.0F / 255);
  EXPECT_NEAR(frame.at(100, 70, 1), 0.5F, 3.0F / 255) << "blurred from the group, not from the red window";
  EXPECT_NEAR(frame.at(50, 35, 1), 0.5F, 3.0F / 255);
}

TEST_F(RenderTest, TheFifthFrostedBoxOfAFrameIsNotDrawn) {
  auto list = checkerboard(320, 64);
  const Frame under = render(list, 320, 64);
  for (int i = 0; i < 5; ++i) list.push_back(glass({8.0F + 64.0F * static_cast<float>(i), 16, 40, 32}, 8.0F));
  const Frame frame = render(list, 320, 64);
  const auto changed = [&](std::uint32_t x0) {
    int worst = 0;
    for (std::uint32_t y = 20; y < 44; ++y) {
      for (std::uint32_t x = x0 + 4; x < x0 + 36; ++x) worst = std::max(worst, std::abs(int{frame.rgba[(y * 320 + x) * 4]} - int{under.rgba[(y * 320 + x) * 4]}));
    }
    return worst;
  };
  EXPECT_GT(changed(8 + 64 * 3), 60) << "the fourth is blurred";
  EXPECT_EQ(changed(8 + 64 * 4), 0) << "the fifth is not";
}

// A window's frame never holds the desktop under it: given the desktop's picture, a frosted box
// drawn straight into the frame blurs that picture (the X server's BGRA rows, here into an RGBA
// target), and the rest of the transparent frame stays empty. Without the picture the box blurs
// the frame's own nothing.
TEST_F(RenderTest, AFrostedBoxInTheFrameBlursTheDesktopUnderTheWindow) {
  constexpr std::uint32_t kWidth = 240;
  constexpr std::uint32_t kHeight = 120;
  std::vector<Instance> stripes;
  for (std::uint32_t x = 0; x < kWidth; x += 6) {
    stripes.push_back(record(0, {static_cast<float>(x), 0, 6, static_cast<float>(kHeight)},
                             x / 6 % 2 == 0 ? Vec4{0.9F, 0.1F, 0.0F, 1} : Vec4{0.0F, 0.2F, 1.0F, 1}));
  }
  const Frame desktop = render(stripes, kWidth, kHeight);
  std::vector<std::uint8_t> bgra = desktop.rgba;
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);

  const Vec4 box{50, 30, 140, 60};
  const std::vector<Instance> list{glass(box, 16.0F, 12.0F)};
  renderer->set_backdrop_under(device, device.queue(), bgra, kWidth, kHeight);
  const Frame frame = render(list, kWidth, kHeight);
  const Plane blurred = reference_blur(desktop, list);
  const auto plan = backdrop_blur::plan(slots(list), kWidth, kHeight);
  const auto size = backdrop_blur::pyramid_size(plan.need, plan.bound, std::nullopt);
  const auto& origin = plan.records.at(0).origin;
  float inside = 0;
  int outside = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float px = static_cast<float>(x) + 0.5F;
      const float py = static_cast<float>(y) + 0.5F;
      const bool in_core = px > box[0] + 12 && px < box[0] + box[2] - 12 && py > box[1] + 1 && py < box[1] + box[3] - 1;
      const bool out_of_box = px < box[0] - 1 || px > box[0] + box[2] + 1 || py < box[1] - 1 || py > box[1] + box[3] + 1;
      if (in_core) {
        const Vec4 expected = blurred.sample((px - origin[0]) / (2.0F * size[0]), (py - origin[1]) / (2.0F * size[1]));
        for (std::uint32_t c = 0; c < 4; ++c) inside = std::max(inside, std::fabs(frame.at(x, y, c) - expected[c]));
      } else if (out_of_box) {
        for (std::uint32_t c = 0; c < 4; ++c) outside = std::max(outside, int{frame.rgba[(y * kWidth + x) * 4 + c]});
      }
    }
  }
  EXPECT_LE(inside * 255.0F, 4.0F) << "the picture's stripes, blurred, in their own colours";
  EXPECT_EQ(outside, 0) << "the frame draws nothing outside the box";
  // The stripes' contrast is gone inside the box: neighbouring stripes' colours meet halfway.
  EXPECT_NEAR(frame.at(120, 60, 0), 0.45F, 0.08F);
  EXPECT_NEAR(frame.at(123, 60, 0), 0.45F, 0.08F);
  EXPECT_TRUE(renderer->has_backdrop_under());

  renderer->clear_backdrop_under();
  const Frame bare = render(list, kWidth, kHeight);
  EXPECT_LE(bare.at(120, 60, 3), 1.0F / 255) << "without the picture the box blurs the empty frame";
  // The picture is kept in the frame's format: a new format drops it, for its owner to give again.
  renderer->set_backdrop_under(device, device.queue(), bgra, kWidth, kHeight);
  renderer->set_format(device, gpu::TextureFormat::Bgra8Unorm);
  EXPECT_FALSE(renderer->has_backdrop_under());
}

}  // namespace
}  // namespace kivra::render
