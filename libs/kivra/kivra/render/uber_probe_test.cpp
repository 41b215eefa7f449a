// The uber shader on lavapipe against the same maths on the CPU (shader_math.hpp), kind by kind,
// at chosen pixels: edges, corners, interiors and the outside.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivra/render/render_fixture_test.hpp"
#include "kivra/render/shader_math.hpp"

namespace kivra::render {
namespace {

using testing::Frame;
using testing::record;
using testing::RenderTest;
namespace sh = shader;

using Expect = std::function<Vec4(sh::vec2 p)>;

Vec4 scaled(const Vec4& c, float k) { return {c[0] * k, c[1] * k, c[2] * k, c[3] * k}; }
Vec4 mixed(const Vec4& a, const Vec4& b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}
Vec4 added(const Vec4& a, const Vec4& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }

sh::vec2 centre_of(const Instance& r) { return {r.rect[0] + r.rect[2] / 2, r.rect[1] + r.rect[3] / 2}; }
sh::vec2 half_of(const Instance& r) { return {r.rect[2] / 2, r.rect[3] / 2}; }

struct Probe {
  std::string what;
  Instance instance;
  Expect expect;
  std::vector<std::array<std::uint32_t, 2>> pixels;
};

std::vector<Probe> probes() {
  std::vector<Probe> out;
  const std::vector<std::array<std::uint32_t, 2>> around_box = {{8, 8}, {9, 9}, {10, 12}, {20, 8}, {28, 20}, {47, 31},
                                                                {30, 31}, {48, 20}, {7, 7}, {13, 9}, {46, 30}};
  {
    Instance r = record(0, {8, 8, 40, 24}, {0.3F, 0.2F, 0.1F, 0.6F});
    r.radii = {6, 2, 10, 0};
    r.border = {0.5F, 0, 0, 0.5F};
    r.params[0] = 3;
    out.push_back({"kind 0, a bordered rounded rectangle", r, [r](sh::vec2 p) {
                     const float d = sh::sd_rounded(p - centre_of(r), half_of(r), sh::v4(r.radii));
                     const float cov = sh::clamp(0.5F - d, 0, 1);
                     const float inner = sh::clamp(0.5F - (d + 3), 0, 1);
                     return added(scaled(r.fill, inner), scaled(r.border, cov - inner));
                   },
                   around_box});
  }
  {
    Instance r = record(0, {8, 8, 40, 24}, {0.4F, 0.4F, 0.4F, 0.4F});
    r.radii = {-8, -8, -8, -8};
    r.params[2] = 2;
    out.push_back({"kind 0, continuous corners and softness 2", r, [r](sh::vec2 p) {
                     const float d = sh::sd_rounded(p - centre_of(r), half_of(r), sh::v4(r.radii));
                     return scaled(r.fill, sh::clamp(0.5F - d / 4, 0, 1));
                   },
                   around_box});
  }
  {
    Instance r = record(1, {16, 12, 32, 24}, {0, 0, 0, 0.5F});
    r.radii = {6, 0, 0, 0};
    r.params[2] = 4;
    out.push_back({"kind 1, a Gaussian shadow", r, [r](sh::vec2 p) {
                     return scaled(r.fill, sh::shadow(p - centre_of(r), half_of(r), 4, 6));
                   },
                   {{4, 4}, {16, 12}, {14, 24}, {32, 24}, {50, 38}, {31, 11}, {47, 35}}});
  }
  {
    Instance r = record(2, {10, 10, 8, 8}, {0.8F, 0.6F, 0.4F, 0.8F});
    r.uv = {4, 2, 0, 0};
    r.params[3] = 1;
    out.push_back({"kind 2, a glyph from atlas page 0 (its quad does not grow)", r, [](sh::vec2 p) {
                     if (p.x < 10 || p.y < 10 || p.x > 18 || p.y > 18) return Vec4{};
                     const float cov = static_cast<float>((static_cast<int>(p.x - 10) + 4) * 16 +
                                                          (static_cast<int>(p.y - 10) + 2)) / 255.0F;
                     return Vec4{0.8F * cov, 0.6F * cov, 0.4F * cov, 0.8F * cov};
                   },
                   {{10, 10}, {13, 15}, {17, 17}, {9, 9}, {18, 12}}});
  }
  {
    Instance r = record(3, {8, 8, 40, 24}, {0, 0, 0, 0.8F});
    r.radii = {6, 6, 6, 6};
    r.params[0] = 3;
    r.uv = {2, 1, 0, 0};
    out.push_back({"kind 3, a hard inset shadow", r, [r](sh::vec2 p) {
                     const float d = sh::sd_rounded(p - centre_of(r), half_of(r), sh::v4(r.radii));
                     const float cov = sh::clamp(0.5F - d, 0, 1);
                     const sh::vec2 ih = sh::max(half_of(r) - sh::vec2(3, 3), sh::vec2(0, 0));
                     const sh::vec2 q = p - centre_of(r) - sh::vec2(2, 1);
                     const float lit = sh::clamp(0.5F - sh::sd_rounded(q, ih, {3, 3, 3, 3}), 0, 1);
                     return scaled(r.fill, cov * (1 - lit));
                   },
                   around_box});
  }
  {
    Instance r = record(4, {8, 8, 40, 24}, {0.5F, 0, 0, 0.5F});
    r.uv = {0, 0, 0.6F, 0.6F};
    r.radii = {4, 4, 4, 4};
    out.push_back({"kind 4, a vertical gradient", r, [r](sh::vec2 p) {
                     const float d = sh::sd_rounded(p - centre_of(r), half_of(r), sh::v4(r.radii));
                     const float t = sh::clamp((p.y - 8) / 24, 0, 1);
                     return scaled(mixed(r.fill, r.uv, t), sh::clamp(0.5F - d, 0, 1));
                   },
                   around_box});
  }
  {
    Instance r = record(5, {8, 8, 44, 24}, {0, 0.7F, 0, 0.7F});
    r.radii = {10, 10, 50, 30};
    r.params[0] = 2;
    r.params[2] = 1;
    out.push_back({"kind 5, a round-capped stroke", r, [r](sh::vec2 p) {
                     return scaled(r.fill, sh::segment(p, {10, 10}, {50, 30}, 2, true));
                   },
                   {{10, 10}, {30, 20}, {8, 10}, {51, 31}, {30, 17}, {20, 20}}});
  }
  {
    Instance r = record(6, {8, 8, 44, 34}, {0, 0, 0.9F, 0.9F});
    r.radii = {10, 10, 50, 12};
    r.uv = {20, 40, 0, 0};
    r.params[0] = 7;
    out.push_back({"kind 6, an anti-aliased triangle", r, [](sh::vec2 p) {
                     return scaled({0, 0, 0.9F, 0.9F}, sh::triangle_cov(p, {10, 10}, {50, 12}, {20, 40}, 7));
                   },
                   {{12, 11}, {30, 20}, {48, 12}, {20, 38}, {5, 5}, {40, 30}}});
  }
  {
    Instance r = record(7, {8, 8, 16, 16}, {0, 0, 0, 1});
    r.uv = {0, 0, 4, 4};
    r.radii = {4, 4, 4, 4};
    out.push_back({"kind 7, an image of one colour with rounded corners", r, [r](sh::vec2 p) {
                     const float d = sh::sd_rounded(p - centre_of(r), half_of(r), sh::v4(r.radii));
                     const float a = 204.0F / 255.0F;
                     const float k = a * sh::clamp(0.5F - d, 0, 1);
                     return Vec4{102.0F / 255.0F * k, 51.0F / 255.0F * k, 0, k};
                   },
                   {{8, 8}, {9, 9}, {16, 16}, {23, 12}, {24, 24}}});
  }
  {
    Instance r = record(10, {8, 8, 40, 24}, {0.6F, 0.6F, 0, 0.6F});
    r.border = {0, 0, 0.6F, 0.6F};
    r.params[0] = 2;
    r.radii = {5, 5, 5, 5};
    r.uv = {6, 4, 0, 0};
    out.push_back({"kind 10, a dashed border", r, [r](sh::vec2 p) {
                     const float d = sh::sd_rounded(p - centre_of(r), half_of(r), sh::v4(r.radii));
                     const float ring = sh::clamp(0.5F - d, 0, 1) - sh::clamp(0.5F - (d + 2), 0, 1);
                     const float t = sh::clamp((p.y - 8) / 24, 0, 1);
                     const sh::Arc arc = sh::ring_arc(p - sh::vec2(8, 8), {40, 24}, sh::v4(r.radii), 2);
                     return scaled(mixed(r.fill, r.border, t), ring * sh::dash_cov(arc.s, arc.total, 6, 4, 0));
                   },
                   {{8, 20}, {20, 8}, {21, 8}, {25, 8}, {47, 20}, {30, 31}, {9, 9}, {28, 20}}});
  }
  {
    Instance r = record(11, {8, 8, 40, 24}, {1, 0, 0, 1});
    r.border = {0, 0, 1, 1};
    r.params[0] = 0.25F;
    r.params[3] = 0.75F;
    r.uv = {1.0F / 40.0F, 0, 0, 0};
    out.push_back({"kind 11, a linear gradient stop segment", r, [r](sh::vec2 p) {
                     const float d = sh::sd_rounded(p - centre_of(r), half_of(r), sh::v4(r.radii));
                     const float t = 0.5F + (p.x - 28) / 40;
                     const float u = sh::clamp((t - 0.25F) / 0.5F, 0, 1);
                     return scaled(mixed(r.fill, r.border, u), sh::clamp(0.5F - d, 0, 1));
                   },
                   {{8, 20}, {15, 20}, {28, 20}, {40, 20}, {47, 20}}});
  }
  {
    Instance r = record(0, {0, 0, 64, 48}, {0.5F, 0.5F, 0.5F, 0.5F});
    r.clip = {10, 10, 50, 40};
    r.fade = pack_fade({0, 8, -8, 4}, {10, 10, 50, 40}, {10, 10, 50, 40});
    Instance::round_clip_corners(r, {6, 0, 0, 6});
    out.push_back({"a soft rounded clip", r, [r](sh::vec2 p) {
                     return scaled(r.fill, sh::clip_alpha(p, sh::v4(r.clip), sh::u4(r.fade)));
                   },
                   {{10, 20}, {9, 20}, {30, 10}, {30, 14}, {49, 20}, {44, 20}, {30, 39}, {10, 10}, {11, 39}, {30, 25}}});
  }
  return out;
}

TEST_F(RenderTest, EveryKindMatchesTheCpuMaths) {
  resources.glyph_pages.resize(1);
  auto& page = resources.glyph_pages[0];
  page.width = 2048;
  page.height = 2048;
  page.pixels.assign(std::size_t{2048} * 2048, 0);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) page.pixels[y * 2048 + x] = static_cast<std::uint8_t>(x * 16 + y);
  }
  page.dirty = true;
  page.first_dirty_row = 0;
  page.end_dirty_row = 16;
  std::vector<AtlasPage> image_pages(1);
  image_pages[0].width = 4;
  image_pages[0].height = 4;
  for (int i = 0; i < 16; ++i) image_pages[0].pixels.insert(image_pages[0].pixels.end(), {102, 51, 0, 204});
  image_pages[0].mark_all_dirty();
  renderer = std::make_unique<Renderer>(device, gpu::TextureFormat::Rgba8Unorm);
  renderer->upload_images(device, device.queue(), image_pages);
  for (const Probe& probe : probes()) {
    const Frame frame = render(std::span(&probe.instance, 1), 64, 48);
    for (const auto [x, y] : probe.pixels) {
      const Vec4 want = probe.expect({static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F});
      for (std::uint32_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(frame.at(x, y, c), std::clamp(want[c], 0.0F, 1.0F), 2.0F / 255.0F)
            << probe.what << " at (" << x << ", " << y << ") channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace kivra::render
