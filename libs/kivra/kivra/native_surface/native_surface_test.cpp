// Native surfaces: the checks of pushed frames and pixel buffers with their texts, the buffers'
// colour tags, the timing reports and the orientation of a display transform.

#include "kivra/native_surface/native_surface.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivra::native_surface {
namespace {

BytesFrame bytes_frame(std::uint32_t w, std::uint32_t h, bool nv12, std::size_t plane0, std::size_t plane1) {
  BytesFrame frame;
  frame.width = w;
  frame.height = h;
  frame.nv12 = nv12;
  frame.plane0.resize(plane0);
  frame.plane1.resize(plane1);
  return frame;
}

TEST(NativeSurfacePush, PushedBytesAreCheckedInOrderAndARefusalKeepsTheShownFrame) {
  struct Case {
    std::uint32_t w, h;
    bool nv12;
    std::size_t plane0, plane1;
    const char* error;  // none: accepted
  };
  const std::size_t side = kMaxSide;
  const Case cases[] = {
      {16384, 1, false, side * 4, 0, nullptr},
      {1, 16384, false, side * 4, 0, nullptr},
      {16385, 1, false, 16385 * 4, 0, "video size must be 1..16384"},
      {4, 0, false, 0, 0, "video size must be 1..16384"},
      {1921, 1080, true, 0, 0, "NV12 requires even dimensions"},  // before its planes are looked at
      {4, 4, false, 64, 1, "video plane length does not match dimensions"},
      {4, 4, false, 63, 0, "video plane length does not match dimensions"},
      {4, 2, true, 8, 3, "video plane length does not match dimensions"},
      {4, 2, true, 8, 4, nullptr},
  };
  NativeSurface surface;
  int woken = 0;
  surface.set_waker([&] { ++woken; });
  int accepted = 0;
  for (const Case& c : cases) {
    const auto before = surface.frame();
    const auto pushed = surface.push_bytes(bytes_frame(c.w, c.h, c.nv12, c.plane0, c.plane1), 40 + accepted);
    if (c.error == nullptr) {
      ASSERT_TRUE(pushed) << c.w << "x" << c.h << ": " << pushed.error();
      const auto& [frame, mirror] = *surface.frame();
      EXPECT_EQ(frame->width, c.w);
      EXPECT_EQ(frame->format, c.nv12 ? Format::nv12_video : Format::bgra);
      EXPECT_EQ(frame->serial, 40U + accepted);
      EXPECT_EQ(frame->orientation, (std::array<std::int8_t, 4>{1, 0, 0, 1}));
      EXPECT_FALSE(mirror);
      ++accepted;
    } else {
      ASSERT_FALSE(pushed) << c.w << "x" << c.h;
      EXPECT_EQ(pushed.error(), c.error) << c.w << "x" << c.h;
      EXPECT_EQ(surface.frame().has_value(), before.has_value());
      if (before) EXPECT_EQ(surface.frame()->first, before->first) << "a refused frame changes nothing";
    }
  }
  EXPECT_EQ(woken, accepted) << "each stored frame wakes the owner once";
}

PixelBuffer buffer(const char (&code)[5], std::uint32_t w, std::uint32_t h) {
  PixelBuffer out;
  out.format = fourcc(code);
  out.width = w;
  out.height = h;
  const bool bgra = out.format == fourcc("BGRA");
  out.planes.push_back({std::vector<std::uint8_t>(std::size_t{w} * h * (bgra ? 4 : 1)), bgra ? w * 4 : w});
  if (!bgra) out.planes.push_back({std::vector<std::uint8_t>(std::size_t{w} * h / 2), w});
  return out;
}

TEST(NativeSurfacePixelBuffer, TheDescriptionFollowsTheFormatSizeAndColourTags) {
  using M = PixelBuffer::Matrix;
  using T = PixelBuffer::Transfer;
  struct Case {
    PixelBuffer buffer;
    std::optional<M> matrix;
    std::optional<T> transfer;
    std::string error;  // empty: described
    Format format = Format::bgra;
    bool bt709_matrix = false;
    bool bt709_transfer = false;
  };
  PixelBuffer one_plane = buffer("420v", 4, 4);
  one_plane.planes.pop_back();
  const Case cases[] = {
      {buffer("420v", 1280, 720), {}, {}, "", Format::nv12_video, true, true},
      {buffer("420v", 720, 576), {}, {}, "", Format::nv12_video, false, true},
      {buffer("420f", 720, 576), M::bt709, T::srgb, "", Format::nv12_full, true, false},
      {buffer("BGRA", 640, 480), {}, {}, "", Format::bgra, false, false},
      {buffer("BGRA", 640, 480), M::bt601, T::bt709, "", Format::bgra, false, true},
      {buffer("BGRA", 64, 64), M::other, {}, "unsupported YCbCr matrix; use BT.601 or BT.709"},
      {buffer("BGRA", 64, 64), {}, T::other, "unsupported transfer function; use sRGB or BT.709 (HDR is not supported)"},
      {buffer("y416", 64, 64), {}, {}, "unsupported pixel buffer format 0x79343136; use BGRA, 420v or 420f"},
      {buffer("BGRA", 16385, 1), {}, {}, "invalid video dimensions"},
      {buffer("420v", 1921, 1080), {}, {}, "NV12 requires two planes and even dimensions"},
      {one_plane, {}, {}, "NV12 requires two planes and even dimensions"},
  };
  for (const Case& c : cases) {
    PixelBuffer b = c.buffer;
    b.matrix = c.matrix;
    b.transfer = c.transfer;
    const auto described = describe_pixel_buffer(b);
    if (!c.error.empty()) {
      ASSERT_FALSE(described) << c.error;
      EXPECT_EQ(described.error(), c.error);
      continue;
    }
    ASSERT_TRUE(described) << described.error();
    EXPECT_EQ(described->format, c.format) << b.width << "x" << b.height;
    EXPECT_EQ(described->bt709_matrix, c.bt709_matrix) << b.width << "x" << b.height;
    EXPECT_EQ(described->bt709_transfer, c.bt709_transfer) << b.width << "x" << b.height;
  }
}

TEST(NativeSurfacePixelBuffer, EveryPlaneMustHoldItsRowsAtItsStride) {
  NativeSurface surface;
  PixelBuffer padded = buffer("420v", 8, 4);
  padded.planes[0] = {std::vector<std::uint8_t>(16 * 4), 16};
  padded.planes[1] = {std::vector<std::uint8_t>(12 * 2), 12};
  ASSERT_TRUE(surface.push_pixel_buffer(padded, 3, {0, -1, 1, 0}));
  const auto& [frame, mirror] = *surface.frame();
  EXPECT_EQ(frame->orientation, (std::array<std::int8_t, 4>{0, -1, 1, 0}));
  EXPECT_EQ(frame->format, Format::nv12_video);
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(frame->pixels));

  PixelBuffer short_luma = padded;
  short_luma.planes[0].bytes.pop_back();
  PixelBuffer narrow_stride = padded;
  narrow_stride.planes[1].stride = 7;  // under the row's 8 bytes
  PixelBuffer short_bgra = buffer("BGRA", 4, 4);
  short_bgra.planes[0].bytes.resize(4 * 4 * 4 - 1);
  PixelBuffer two_bgra_planes = buffer("BGRA", 4, 4);
  two_bgra_planes.planes.push_back({{1, 2}, 2});
  for (const PixelBuffer& b : {short_luma, narrow_stride, short_bgra, two_bgra_planes}) {
    const auto pushed = surface.push_pixel_buffer(b, 4, {1, 0, 0, 1});
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error(), "video plane length does not match dimensions");
  }
  EXPECT_EQ(surface.frame()->first->serial, 3U);
}

TEST(NativeSurfaceReport, TheCompletionReportIsLatestAndEachKindIsCounted) {
  NativeSurface surface;
  std::vector<FrameTiming> heard;
  surface.set_on_timing([&](FrameTiming t) { heard.push_back(t); });
  const Instant t0 = std::chrono::steady_clock::now();
  FrameTiming submitted;
  submitted.submitted = t0;
  submitted.serial = 5;
  FrameTiming completed = submitted;
  completed.completed = t0 + std::chrono::milliseconds(3);
  surface.report(submitted);
  surface.report(completed);
  ASSERT_TRUE(surface.latest());
  EXPECT_TRUE(surface.latest()->completed);
  EXPECT_EQ(surface.counts(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  // A late report about an older frame does not replace the newer one.
  FrameTiming older;
  older.submitted = t0 - std::chrono::milliseconds(16);
  older.serial = 4;
  surface.report(older);
  EXPECT_EQ(surface.latest()->serial, 5U);
  EXPECT_EQ(heard.size(), 3U);
}

TEST(NativeSurfaceOrientation, OnlyQuarterTurnsAndFlipsKeepTheirEntries) {
  struct Case {
    std::array<double, 4> transform;
    std::array<std::int8_t, 4> orientation;
  };
  const Case cases[] = {
      {{0.0, -1.0, 1.0, 0.0}, {0, -1, 1, 0}},
      {{0.7, 0.7, -0.7, 0.7}, {1, 0, 0, 1}},
      {{-1.0, 0.0, 0.0, 1.0}, {-1, 0, 0, 1}},
      {{0.0, 1.0, 1.0, 0.0}, {0, 1, 1, 0}},
      {{2.0, 0.0, 0.0, 2.0}, {1, 0, 0, 1}},
      {{0.0, 0.0, 0.0, 0.0}, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const auto [a, b, cc, d] = c.transform;
    EXPECT_EQ(orientation_of(a, b, cc, d), c.orientation) << a << " " << b << " " << cc << " " << d;
  }
}

}  // namespace
}  // namespace kivra::native_surface
