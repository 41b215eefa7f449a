// The native-surface renderer on lavapipe: placement, imports and their errors, pixels against a
// CPU reference of the conversion and coverage formulas, the surface drawn at its place in a
// window renderer's display list, and the timing reports with their slots.

#include "kivra/render/surface_renderer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <mutex>
#include <cmath>
#include <thread>
#include <vector>

#include "kivra/render/render_fixture_test.hpp"
#include "kivra/render/shader_math.hpp"

namespace kivra::render {
namespace {

namespace ns = native_surface;
namespace pl = native_surface::pipeline;
using testing::Frame;

constexpr gpu::TextureFormat kSurfaceTarget = gpu::TextureFormat::Rgba8Unorm;

ns::Frame sized_frame(std::uint32_t w, std::uint32_t h, std::array<std::int8_t, 4> orientation = {1, 0, 0, 1}) {
  ns::Frame f;
  f.width = w;
  f.height = h;
  f.orientation = orientation;
  return f;
}

ns::SurfaceDraw box(float x, float y, float w, float h) {
  ns::SurfaceDraw d;
  d.rect = {x, y, w, h};
  return d;
}

TEST(SurfacePlacement, FitCoverNaturalAndQuarterTurnsPlaceThePicture) {
  struct Case {
    const char* name;
    ns::SurfaceDraw draw;
    ns::Frame frame;
    std::array<float, 4> image;
    bool exact;
  };
  ns::SurfaceDraw cover = box(0, 0, 640, 640);
  cover.cover = true;
  ns::SurfaceDraw natural = box(10.4F, 20.5F, 50, 50);
  natural.natural = true;
  natural.align_x = 0;
  natural.align_y = 0;
  ns::SurfaceDraw turned = box(0, 0, 3000, 3000);
  turned.natural = true;
  turned.align_x = 0;
  turned.align_y = 0;
  const float covered = 1280.0F * 640.0F / 720.0F;
  const Case cases[] = {
      {"fitted", box(0, 0, 640, 640), sized_frame(1280, 720), {0, 140, 640, 360}, false},
      {"covering", cover, sized_frame(1280, 720), {(640 - covered) / 2, 0, covered, 640}, false},
      {"the box's size", box(3, 4, 64, 32), sized_frame(64, 32), {3, 4, 64, 32}, true},
      // At one texel a pixel the picture snaps to whole pixels and stays exact; scaled, it is filtered.
      {"half a pixel off", box(3.5F, 4, 64, 32), sized_frame(64, 32), {4, 4, 64, 32}, true},
      {"scaled a little", box(3, 4, 64.5F, 32.25F), sized_frame(64, 32), {3, 4, 64.5F, 32.25F}, false},
      {"natural", natural, sized_frame(8, 8), {10, 21, 8, 8}, true},
      {"quarter turned", turned, sized_frame(1920, 1080, {0, -1, 1, 0}), {0, 0, 1080, 1920}, true},
  };
  for (const Case& c : cases) {
    const pl::Placed placed = pl::place(c.draw, c.frame);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(placed.image[i], c.image[i], 0.01F) << c.name << " " << i;
    EXPECT_EQ(placed.texel_exact, c.exact) << c.name;
  }
}

TEST(SurfaceTiming, GpuTimesNeedAnEndAfterTheBeginningAndNotZero) {
  EXPECT_FALSE(pl::gpu_seconds(10, 0, 1e-9));
  EXPECT_FALSE(pl::gpu_seconds(10, 5, 1e-9));
  const auto times = pl::gpu_seconds(1000, 3000, 1e-9);
  ASSERT_TRUE(times);
  EXPECT_DOUBLE_EQ((*times)[0], 1e-6);
  EXPECT_DOUBLE_EQ((*times)[1], 3e-6);
}

// sRGB or BT.709 decoding as the Part writes it.
double decoded(double x, bool bt709) {
  x = std::clamp(x, 0.0, 1.0);
  if (bt709) return x < 0.081 ? x / 4.5 : std::pow((x + 0.099) / 1.099, 1 / 0.45);
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// The premultiplied linear colour of one frame texel.
std::array<double, 4> reference_texel(const ns::Frame& f, std::uint32_t x, std::uint32_t y) {
  const auto& bytes = std::get<ns::BytesFrame>(f.pixels);
  if (f.format == ns::Format::bgra) {
    const std::size_t at = (std::size_t{y} * f.width + x) * 4;
    const double a = bytes.plane0[at + 3] / 255.0;
    return {decoded(bytes.plane0[at + 2] / 255.0, f.bt709_transfer) * a,
            decoded(bytes.plane0[at + 1] / 255.0, f.bt709_transfer) * a,
            decoded(bytes.plane0[at] / 255.0, f.bt709_transfer) * a, a};
  }
  double luma = bytes.plane0[std::size_t{y} * f.width + x] / 255.0;
  const std::size_t c = (std::size_t{y / 2} * (f.width / 2) + x / 2) * 2;
  double cb = bytes.plane1[c] / 255.0 - 128.0 / 255;
  double cr = bytes.plane1[c + 1] / 255.0 - 128.0 / 255;
  if (f.format == ns::Format::nv12_video) {
    luma = (luma - 16.0 / 255) * 255 / 219;
    cb *= 255.0 / 224;
    cr *= 255.0 / 224;
  }
  const double kr = f.bt709_matrix ? 0.2126 : 0.299;
  const double kb = f.bt709_matrix ? 0.0722 : 0.114;
  const double r = luma + 2 * (1 - kr) * cr;
  const double b = luma + 2 * (1 - kb) * cb;
  const double g = (luma - kr * r - kb * b) / (1 - kr - kb);
  return {decoded(r, f.bt709_transfer), decoded(g, f.bt709_transfer), decoded(b, f.bt709_transfer), 1.0};
}

// The box corners, clip edges, fades and clip corners at a pixel centre, through the shaders'
// own maths compiled for the CPU.
double reference_coverage(const ns::SurfaceDraw& d, float px, float py) {
  using namespace shader;
  const vec2 p{px, py};
  const vec2 half{d.rect[2] * 0.5F, d.rect[3] * 0.5F};
  const float box = clamp(0.5F - sd_rounded(p - vec2{d.rect[0], d.rect[1]} - half, half,
                                            vec4{d.radii[0], d.radii[1], d.radii[2], d.radii[3]}),
                          0.0F, 1.0F);
  const uvec4 words{d.fade[0], d.fade[1], d.fade[2], d.fade[3]};
  return box * clip_alpha(p, vec4{d.clip[0], d.clip[1], d.clip[2], d.clip[3]}, words) * d.opacity;
}

class SurfaceRendererTest : public testing::RenderTest {
 protected:
  // The draws through a surface renderer of its own into a cleared target.
  Frame draw_surfaces(pl::SurfaceRenderer& surfaces, std::span<const ns::SurfaceDraw> draws, std::uint32_t w,
                      std::uint32_t h, bool dissolving = false) {
    surfaces.prepare(device, device.queue(), draws, w, h);
    auto target = Offscreen::with_format(device, w, h, kSurfaceTarget);
    auto encoder = device.create_command_encoder();
    {
      auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(target.view, {0, 0, 0, 0}));
      for (std::size_t i = 0; i < surfaces.prepared().size(); ++i) surfaces.draw(pass, i, kSurfaceTarget, dissolving);
    }
    target.copy(encoder);
    (void)surfaces.submit(device.queue(), std::move(encoder));
    return {w, h, target.read(device)};
  }

  static std::shared_ptr<ns::NativeSurface> pushed(ns::BytesFrame frame) {
    auto surface = std::make_shared<ns::NativeSurface>();
    const auto ok = surface->push_bytes(std::move(frame), 1);
    EXPECT_TRUE(ok) << ok.error();
    return surface;
  }

  // Every pixel of the frame against the reference of a texel-exact draw.
  static void expect_reference(const Frame& got, const ns::SurfaceDraw& d, const char* name, bool mirror = false) {
    const auto& [frame, mirrored] = *d.surface->frame();
    (void)mirrored;
    double worst = 0;
    for (std::uint32_t y = 0; y < got.height; ++y) {
      for (std::uint32_t x = 0; x < got.width; ++x) {
        std::array<double, 4> colour{};
        const float px = static_cast<float>(x) + 0.5F;
        const float py = static_cast<float>(y) + 0.5F;
        const float lx = px - d.rect[0];
        const float ly = py - d.rect[1];
        if (lx >= 0 && ly >= 0 && lx < d.rect[2] && ly < d.rect[3]) {
          auto tx = static_cast<std::uint32_t>(mirror ? d.rect[2] - lx : lx);
          tx = std::min(tx, frame->width - 1);
          colour = reference_texel(*frame, tx, static_cast<std::uint32_t>(ly));
          const double k = reference_coverage(d, px, py);
          for (double& c : colour) c *= k;
        }
        for (std::uint32_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got.at(x, y, c) - colour[c]));
      }
    }
    EXPECT_LE(worst, 1.0 / 255 + 1e-6) << name;
  }
};

ns::BytesFrame bgra_pattern(std::uint32_t w, std::uint32_t h, bool translucent) {
  ns::BytesFrame f;
  f.width = w;
  f.height = h;
  f.plane0.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t at = (std::size_t{y} * w + x) * 4;
      f.plane0[at] = static_cast<std::uint8_t>(x * 37 + 11);
      f.plane0[at + 1] = static_cast<std::uint8_t>(y * 53 + 7);
      f.plane0[at + 2] = static_cast<std::uint8_t>((x ^ y) * 29 + 90);
      f.plane0[at + 3] = translucent ? static_cast<std::uint8_t>(60 + (x + y) * 12) : 255;
    }
  }
  return f;
}

ns::BytesFrame nv12_pattern(std::uint32_t w, std::uint32_t h) {
  ns::BytesFrame f;
  f.width = w;
  f.height = h;
  f.nv12 = true;
  f.plane0.resize(std::size_t{w} * h);
  f.plane1.resize(std::size_t{w} * h / 2);
  for (std::size_t i = 0; i < f.plane0.size(); ++i) f.plane0[i] = static_cast<std::uint8_t>(16 + (i * 23) % 220);
  for (std::size_t i = 0; i < f.plane1.size(); ++i) f.plane1[i] = static_cast<std::uint8_t>(40 + (i * 61) % 180);
  return f;
}

TEST_F(SurfaceRendererTest, ConversionsMatchTheFormulas) {
  pl::SurfaceRenderer surfaces(device, kSurfaceTarget);
  struct Case {
    const char* name;
    ns::BytesFrame frame;
    bool full_range;
  };
  auto bt709 = nv12_pattern(16, 8);
  bt709.bt709_matrix = true;
  bt709.bt709_transfer = true;
  auto srgb_bgra = bgra_pattern(16, 8, true);
  auto bt709_bgra = bgra_pattern(16, 8, true);
  bt709_bgra.bt709_transfer = true;
  const Case cases[] = {
      {"BGRA premultiplied, sRGB", srgb_bgra, false},
      {"BGRA, BT.709 transfer", bt709_bgra, false},
      {"NV12 video range, BT.601, sRGB", nv12_pattern(16, 8), false},
      {"NV12 video range, BT.709", bt709, false},
      {"NV12 full range, BT.601", nv12_pattern(16, 8), true},
  };
  for (const Case& c : cases) {
    auto surface = std::make_shared<ns::NativeSurface>();
    if (c.full_range) {
      // A full-range frame comes as a '420f' buffer; its planes are the pattern's.
      ns::PixelBuffer buffer;
      buffer.format = ns::fourcc("420f");
      buffer.width = c.frame.width;
      buffer.height = c.frame.height;
      buffer.planes = {{c.frame.plane0, c.frame.width}, {c.frame.plane1, c.frame.width}};
      buffer.matrix = ns::PixelBuffer::Matrix::bt601;
      buffer.transfer = ns::PixelBuffer::Transfer::srgb;
      ASSERT_TRUE(surface->push_pixel_buffer(buffer, 1, {1, 0, 0, 1}));
    } else {
      ASSERT_TRUE(surface->push_bytes(c.frame, 1));
    }
    ns::SurfaceDraw d = box(0, 0, 16, 8);
    d.surface = surface;
    const Frame got = draw_surfaces(surfaces, std::span(&d, 1), 16, 8);
    if (c.full_range) {
      // The reference reads bytes frames: the same planes as one, marked full range.
      ns::Frame as_bytes = *surface->frame()->first;
      as_bytes.pixels = c.frame;
      auto same = std::make_shared<ns::NativeSurface>();
      same->store(std::make_shared<const ns::Frame>(as_bytes));
      d.surface = same;
    }
    expect_reference(got, d, c.name);
  }
}

TEST_F(SurfaceRendererTest, MirroringCornersClipsAndFadesCutThePictureAsTheFormulasSay) {
  pl::SurfaceRenderer surfaces(device, kSurfaceTarget);
  const auto surface = pushed(bgra_pattern(32, 24, false));
  struct Case {
    const char* name;
    std::array<float, 4> radii{};
    std::array<float, 4> clip{-1000000.0F, -1000000.0F, 1000000.0F, 1000000.0F};
    std::array<float, 4> fades{};
    float clip_radius = 0.0F;
    bool packed = false;
    bool mirror = false;
    float opacity = 1.0F;
  };
  const Case cases[] = {
      {"mirrored", {}, {-1000000.0F, -1000000.0F, 1000000.0F, 1000000.0F}, {}, 0, false, true},
      {"rounded corners", {9, 3, 0, 12}},
      {"edge fades", {}, {2, 1, 30, 22}, {6, 0, -5, 3}},
      {"clip corners", {}, {1, 2, 31, 23}, {}, 7.0F},
      {"continuous clip corners", {}, {1, 2, 31, 23}, {}, -7.0F},
      {"packed clip radii", {}, {1, 2, 31, 23}, {}, 0, true},
      {"translucent", {4, 4, 4, 4}, {-1000000.0F, -1000000.0F, 1000000.0F, 1000000.0F}, {}, 0, false, false, 0.4F},
  };
  for (const Case& c : cases) {
    ns::SurfaceDraw d = box(0, 0, 32, 24);
    d.surface = surface;
    d.radii = c.radii;
    d.clip = c.clip;
    d.opacity = c.opacity;
    d.fade = pack_fade(c.fades, c.clip, c.clip);
    if (c.clip_radius != 0.0F) d.fade[3] = std::bit_cast<std::uint32_t>(c.clip_radius);
    if (c.packed) d.fade[3] = pack_clip_radii(c.clip, {2, 6, 10, 4});
    surface->set_mirror(c.mirror);
    const Frame got = draw_surfaces(surfaces, std::span(&d, 1), 32, 24);
    expect_reference(got, d, c.name, c.mirror);
  }
}

TEST_F(SurfaceRendererTest, AShrunkFrameAveragesItsTexelsInLinearLightAndOneToOneIsExact) {
  pl::SurfaceRenderer surfaces(device, kSurfaceTarget);
  const ns::BytesFrame pattern = bgra_pattern(16, 16, false);
  const auto surface = pushed(pattern);
  ns::SurfaceDraw exact = box(0, 0, 16, 16);
  exact.surface = surface;
  expect_reference(draw_surfaces(surfaces, std::span(&exact, 1), 16, 16), exact, "one to one");

  // Halved: each pixel is the mean of its 2 × 2 texels, averaged after decoding.
  ns::SurfaceDraw half = box(0, 0, 8, 8);
  half.surface = surface;
  const Frame got = draw_surfaces(surfaces, std::span(&half, 1), 8, 8);
  const ns::Frame& frame = *surface->frame()->first;
  double worst = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::array<double, 4> mean{};
      for (std::uint32_t k = 0; k < 4; ++k) {
        const auto t = reference_texel(frame, x * 2 + k % 2, y * 2 + k / 2);
        for (std::size_t c = 0; c < 4; ++c) mean[c] += t[c] / 4;
      }
      for (std::uint32_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got.at(x, y, c) - mean[c]));
    }
  }
  EXPECT_LE(worst, 1.0 / 255 + 1e-3);
}

TEST_F(SurfaceRendererTest, TheDissolvePipelineAddsItsContributions) {
  pl::SurfaceRenderer surfaces(device, kSurfaceTarget);
  surfaces.prepare_dissolve(device, kSurfaceTarget);
  const auto surface = pushed(bgra_pattern(8, 8, false));
  std::array<ns::SurfaceDraw, 2> draws{box(0, 0, 8, 8), box(0, 0, 8, 8)};
  draws[0].surface = surface;
  draws[0].opacity = 0.3F;
  draws[1].surface = surface;
  draws[1].opacity = 0.5F;
  const Frame got = draw_surfaces(surfaces, draws, 8, 8, true);
  ns::SurfaceDraw both = draws[0];
  both.opacity = 0.8F;
  expect_reference(got, both, "the sum");
}

TEST_F(SurfaceRendererTest, ImportsAreKeptPerFrameAndErrorsSkipTheSurfaceUntilAGoodFrame) {
  pl::SurfaceRenderer surfaces(device, kSurfaceTarget);
  surfaces.limit_texture_side(4096);
  auto surface = std::make_shared<ns::NativeSurface>();
  ns::BytesFrame wide;
  wide.width = 8192;
  wide.height = 2;
  wide.plane0.resize(std::size_t{8192} * 2 * 4);
  ASSERT_TRUE(surface->push_bytes(std::move(wide), 1)) << "a push takes what lavapipe could hold";
  ns::SurfaceDraw d = box(0, 0, 8, 8);
  d.surface = surface;
  const Frame refused = draw_surfaces(surfaces, std::span(&d, 1), 8, 8);
  EXPECT_EQ(surface->error(), "video dimensions exceed this GPU device's texture limit");
  EXPECT_TRUE(surfaces.prepared().empty());
  EXPECT_TRUE(std::ranges::all_of(refused.rgba, [](std::uint8_t b) { return b == 0; })) << "nothing drawn";

  ASSERT_TRUE(surface->push_bytes(bgra_pattern(8, 8, false), 2));
  (void)draw_surfaces(surfaces, std::span(&d, 1), 8, 8);
  EXPECT_FALSE(surface->error()) << "a good frame clears the error";
  ASSERT_EQ(surfaces.prepared().size(), 1U);
  const auto imported = surfaces.prepared()[0].imported;
  (void)draw_surfaces(surfaces, std::span(&d, 1), 8, 8);
  EXPECT_EQ(surfaces.prepared()[0].imported, imported) << "the same frame is not imported again";
  EXPECT_EQ(surfaces.imported_count(), 1U);

  (void)draw_surfaces(surfaces, {}, 8, 8);
  EXPECT_EQ(surfaces.imported_count(), 0U) << "a frame without draws empties the import map";
  EXPECT_TRUE(surfaces.prepared().empty());
}

using SurfaceRendererDeathTest = SurfaceRendererTest;
TEST_F(SurfaceRendererDeathTest, DrawingForAFormatWithoutItsPipelineStops) {
  EXPECT_DEATH(
      {
        pl::SurfaceRenderer surfaces(device, gpu::TextureFormat::Bgra8Unorm);
        const auto surface = pushed(bgra_pattern(4, 4, false));
        ns::SurfaceDraw d = box(0, 0, 4, 4);
        d.surface = surface;
        (void)draw_surfaces(surfaces, std::span(&d, 1), 4, 4);
      },
      "SurfaceRenderer::add_format first");
}

// Waits for the completion reports the renderer's own thread brings.
// The surface counts a completed frame before it calls its timing callback, on the thread that
// saw the completion: a test that reads the reports waits for them, not for the count, so that
// no report arrives after the test has left.
bool heard_within(const std::vector<ns::FrameTiming>& heard, std::mutex& lock, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    {
      const std::lock_guard held(lock);
      if (heard.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool completed_within(const ns::NativeSurface& surface, std::uint64_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (surface.counts().second >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(SurfaceRendererTest, AWindowRendererDrawsTheSurfaceAtItsPlaceAndReportsItTwice) {
  Renderer window(device, kSurfaceTarget);
  auto surface = pushed(bgra_pattern(8, 8, false));
  std::vector<ns::FrameTiming> heard;
  std::mutex heard_lock;
  surface->set_on_timing([&](ns::FrameTiming t) {
    const std::lock_guard lock(heard_lock);
    heard.push_back(t);
  });
  // A red square under the surface's place and a green one over its right half.
  const std::vector<Instance> records{testing::record(0, {0, 0, 16, 8}, {1, 0, 0, 1}),
                                      testing::record(0, {12, 0, 4, 8}, {0, 1, 0, 1})};
  ns::SurfaceDraw d = box(4, 0, 8, 8);
  d.surface = surface;
  d.order = 1;
  window.prepare_surfaces(device, device.queue(), std::span(&d, 1), 16, 8);
  const Frame got = render(window, records, 16, 8);
  EXPECT_NEAR(got.at(1, 4, 0), 1.0F, 1e-3F) << "the record before the surface shows beside it";
  EXPECT_NEAR(got.at(14, 4, 1), 1.0F, 1e-3F) << "the record after it covers it";
  // The target has no sRGB encoding, so the picture keeps its encoded bytes, as records do.
  const auto& bgra = std::get<ns::BytesFrame>(surface->frame()->first->pixels).plane0;
  EXPECT_NEAR(got.at(7, 4, 2), bgra[(4 * 8 + 3) * 4] / 255.0, 1.5 / 255) << "the picture between them";

  ASSERT_TRUE(completed_within(*surface, 1));
  ASSERT_TRUE(heard_within(heard, heard_lock, 2));
  const std::lock_guard lock(heard_lock);
  ASSERT_EQ(heard.size(), 2U);
  EXPECT_FALSE(heard[0].completed);
  EXPECT_FALSE(heard[0].gpu_start);
  ASSERT_TRUE(heard[1].completed);
  EXPECT_EQ(heard[1].serial, 1U);
  EXPECT_GE(*heard[1].completed, heard[1].submitted);
  if (window.surface_renderer()->timing_pool()) {
    ASSERT_TRUE(heard[1].gpu_start && heard[1].gpu_end);
    EXPECT_GE(*heard[1].gpu_end, *heard[1].gpu_start);
  }
  EXPECT_EQ(surface->counts(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
}

// A surface inside a dissolving (additive) group is drawn into the group's own target and added to
// what the group holds, not laid over it: the frame of both is the sum of the frames of each.
TEST_F(SurfaceRendererTest, ASurfaceInADissolvingGroupAddsToTheGroupsRecords) {
  const auto surface = pushed(bgra_pattern(8, 4, false));
  // The group lies away from the origin, so a picture placed for the wrong target lands beside
  // its box; the translucent record under the picture covers the whole group.
  const Vec4 group{2, 1, 12, 6};
  const auto dissolved = [&](bool with_record, bool with_surface, bool additive) {
    std::vector<Instance> records{Instance::begin_layer(group, kNoClip, LayerStyle{1.0F, 0.0F, 0.0F, additive})};
    if (with_record) records.push_back(testing::record(0, group, {0.3F, 0, 0.1F, 0.3F}));
    ns::SurfaceDraw d = box(4, 2, 8, 4);
    d.surface = surface;
    d.opacity = 0.5F;
    // As paint does: a clear record over the picture's box holds its place in the group.
    d.order = static_cast<std::uint32_t>(records.size());
    Instance place;
    place.rect = d.rect;
    records.push_back(place);
    records.push_back(end_layer());
    Renderer window(device, kSurfaceTarget);
    window.prepare_surfaces(device, device.queue(), with_surface ? std::span(&d, 1) : std::span<ns::SurfaceDraw>{},
                            16, 8);
    return render(window, records, 16, 8);
  };
  const Frame both = dissolved(true, true, true);
  const Frame record_only = dissolved(true, false, true);
  const Frame picture_only = dissolved(false, true, true);
  const Frame laid_over = dissolved(true, true, false);
  double worst = 0;
  double over_gap = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      const bool in_box = x >= 4 && x < 12 && y >= 2 && y < 6;
      EXPECT_EQ(picture_only.at(x, y, 3) > 0.0F, in_box) << "the picture covers its box alone, at " << x << ", " << y;
      for (std::uint32_t c = 0; c < 4; ++c) {
        const double sum = record_only.at(x, y, c) + picture_only.at(x, y, c);
        worst = std::max(worst, std::abs(both.at(x, y, c) - sum));
        if (in_box) over_gap = std::max(over_gap, std::abs(laid_over.at(x, y, c) - sum));
      }
    }
  }
  EXPECT_LE(worst, 1.5 / 255 + 1e-6) << "each byte of the parts is rounded once";
  EXPECT_GT(over_gap, 0.1) << "an ordinary group lays the picture over its record instead";
}

TEST_F(SurfaceRendererTest, WithoutAFreeSlotAFrameIsReportedWithoutGpuTimesAndUndrawnSurfacesHearNothing) {
  pl::SurfaceRenderer surfaces(device, kSurfaceTarget);
  if (!surfaces.timing_pool()) GTEST_SKIP() << "the device measures no timestamps";
  auto surface = pushed(bgra_pattern(4, 4, false));
  ns::SurfaceDraw d = box(0, 0, 4, 4);
  d.surface = surface;

  // A prepared surface that is not drawn gets no report.
  surfaces.prepare(device, device.queue(), std::span(&d, 1), 4, 4);
  (void)surfaces.submit(device.queue(), device.create_command_encoder());
  (void)device.poll(true);
  EXPECT_EQ(surface->counts(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  // Eight frames' readbacks still out hold every slot: the ninth frame gets none.
  surfaces.prepare(device, device.queue(), {}, 4, 4);
  std::vector<std::uint32_t> held;
  while (const auto index = surfaces.timing_pool()->take()) held.push_back(*index);
  EXPECT_EQ(held.size(), 8U);
  auto target = Offscreen::with_format(device, 4, 4, kSurfaceTarget);
  surfaces.prepare(device, device.queue(), std::span(&d, 1), 4, 4);
  EXPECT_FALSE(surfaces.timestamp_writes()) << "no slot, no timestamps";
  auto encoder = device.create_command_encoder();
  {
    auto pass = encoder.begin_render_pass(gpu::testing::clear_pass(target.view, {0, 0, 0, 0}));
    surfaces.draw(pass, 0, kSurfaceTarget, false);
  }
  std::vector<ns::FrameTiming> heard;
  std::mutex heard_lock;
  surface->set_on_timing([&](ns::FrameTiming t) {
    const std::lock_guard lock(heard_lock);
    heard.push_back(t);
  });
  (void)surfaces.submit(device.queue(), std::move(encoder));
  ASSERT_TRUE(completed_within(*surface, 1));
  ASSERT_TRUE(heard_within(heard, heard_lock, 2));
  const std::lock_guard lock(heard_lock);
  ASSERT_EQ(heard.size(), 2U);
  EXPECT_FALSE(heard[1].gpu_start || heard[1].gpu_end);
  for (const std::uint32_t index : held) surfaces.timing_pool()->give_back(index);
}

}  // namespace
}  // namespace kivra::render
