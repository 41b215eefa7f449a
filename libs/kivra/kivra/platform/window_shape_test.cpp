// Rounded corners of a transparent frameless window: the rows the corners leave, and the bounding
// region of a real window on an X server (Xvfb).
#include "kivra/platform/window_shape.hpp"

#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>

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
