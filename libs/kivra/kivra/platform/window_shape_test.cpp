// Rounded corners of a transparent frameless window: the rows the corners leave, and the bounding
// region of a real window on an X server (Xvfb).
#include "kivra/platform/window_shape.hpp"

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "kivra/platform/sdl_on_xvfb_test.hpp"

// After our headers: Xlib's macros would clash with their names.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace kivra::platform::window_shape {
namespace {

using Rect = ::platform::x11::InputRect;

long area(const std::vector<Rect>& rows) {
  long sum = 0;
  for (const auto& r : rows) sum += static_cast<long>(r.width) * r.height;
  return sum;
}

TEST(WindowShapeRows, CornersCutAwayOnlyWhatTheCurveLeavesOutAndRowsMerge) {
  // Square corners: the whole rectangle in one piece.
  EXPECT_EQ(rounded_rows(40, 20, 0.0F, true), (std::vector<Rect>{{0, 0, 40, 20}}));
  EXPECT_TRUE(rounded_rows(0, 20, 4.0F, true).empty());
  const auto circular = rounded_rows(40, 20, 6.0F, true);
  ASSERT_FALSE(circular.empty());
  // The top row starts inside the corner, the middle band is whole, and the shape is symmetric.
  EXPECT_EQ(circular.front().y, 0);
  EXPECT_GT(circular.front().x, 0);
  const auto middle = std::find_if(circular.begin(), circular.end(), [](const Rect& r) { return r.x == 0; });
  ASSERT_NE(middle, circular.end());
  // Row 4's pixel centres lie within the curve already (about 0.2 px in at its end).
  EXPECT_EQ(middle->y, 4);
  EXPECT_EQ(middle->height, 12);
  for (const auto& r : circular) EXPECT_EQ(r.x * 2 + r.width, 40) << r.y;
  for (std::size_t i = 0; i < circular.size(); ++i) {
    const auto& mirror = circular[circular.size() - 1 - i];
    EXPECT_EQ(circular[i].x, mirror.x);
    EXPECT_EQ(circular[i].height, mirror.height);
  }
  // A circle of radius 6 keeps about its area: 40 × 20 less (4 − π) × 36.
  EXPECT_NEAR(area(circular), 800 - (4 - 3.14159) * 36, 8);
  // A continuous corner of the same radius bends over a longer stretch, so it takes more.
  const auto round20 = rounded_rows(100, 100, 20.0F, true);
  const auto smooth20 = rounded_rows(100, 100, 20.0F, false);
  EXPECT_LT(area(smooth20), area(round20));
  EXPECT_GT(smooth20.front().x, round20.front().x);
}

// A frame of `width` × `height` premultiplied ARGB words, clear but where `alpha` says.
std::vector<std::uint32_t> frame(int width, int height, const std::function<std::uint8_t(int, int)>& alpha) {
  std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) words[static_cast<std::size_t>(y) * width + x] = std::uint32_t{alpha(x, y)} << 24;
  }
  return words;
}

TEST(WindowShapeAlpha, TheCutKeepsWhatTheFrameCoversAtHalfAlphaAndRepeatedRowsGrowDown) {
  // A clear frame keeps nothing; so does a shadow fainter than half.
  EXPECT_TRUE(alpha_rows(frame(8, 4, [](int, int) { return 0; }).data(), 8, 4).empty());
  EXPECT_TRUE(alpha_rows(frame(8, 4, [](int, int) { return 127; }).data(), 8, 4).empty());
  EXPECT_TRUE(alpha_rows(nullptr, 8, 4).empty());
  // A pill's rounded rectangle drawn by the curve comes back as the curve's own rows.
  const auto pill_rows = rounded_rows(40, 20, 10.0F, true);
  std::vector<std::uint32_t> pill(40 * 20, 0);
  for (const Rect& r : pill_rows) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) pill[static_cast<std::size_t>(y) * 40 + x] = 0xff202020u;
    }
  }
  EXPECT_EQ(alpha_rows(pill.data(), 40, 20), pill_rows);
  // Two cards side by side over a gap, the right one shorter: one rectangle a run, each growing
  // down while the rows repeat, and the left one alone below.
  const auto cards = frame(10, 6, [](int x, int y) -> std::uint8_t {
    if (x < 3) return 255;
    if (x >= 6 && y < 2) return 128;
    return 20;
  });
  EXPECT_EQ(alpha_rows(cards.data(), 10, 6), (std::vector<Rect>{{0, 0, 3, 2}, {6, 0, 4, 2}, {0, 2, 3, 4}}));
}

class WindowShapeX11 : public x11test::SdlOnXvfb {};

TEST_F(WindowShapeX11, ATransparentFramelessWindowIsCutToItsCornersAndOthersKeepTheirRectangle) {
  SDL_Window* window = SDL_CreateWindow("shaped", 0, 0, 60, 40, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  Display* display = info.info.x11.display;
  const ::Window xid = info.info.x11.window;
  const auto bounding = [&] {
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, xid, ShapeBounding, &count, &ordering);
    std::vector<Rect> out;
    for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    if (rects != nullptr) XFree(rects);
    return out;
  };
  const Corners shape{true, 5.0F, true};
  // Not transparent, or framed: nothing changes.
  EXPECT_FALSE(apply_corners(display, xid, shape, false, true, 60, 40, 2.0F));
  EXPECT_FALSE(apply_corners(display, xid, shape, true, false, 60, 40, 2.0F));
  EXPECT_EQ(bounding(), (std::vector<Rect>{{0, 0, 60, 40}}));
  // The radius is in points: at scale 2 the corners are 10 pixels.
  EXPECT_FALSE(apply_corners(display, xid, shape, true, true, 60, 40, 2.0F));
  const auto cut = bounding();
  EXPECT_GT(cut.size(), 1u);
  EXPECT_EQ(area(cut), area(rounded_rows(60, 40, 10.0F, true)));
  SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace kivra::platform::window_shape

#include "kivra/testing/no_xlib_macros.hpp"
