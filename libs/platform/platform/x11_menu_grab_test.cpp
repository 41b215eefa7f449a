// A pop-up menu shows only over a window that is still on screen when its turn comes: a mapped
// window gives its origin on the root, one unmapped since (its app hid it) or gone gives none,
// and the menu is cancelled without showing.

#include "platform/x11_menu_grab.hpp"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "support/xvfb.hpp"

namespace {

TEST(MenuWindowOrigin, AMappedWindowGivesItsOriginAndAnUnmappedOrGoneOneNone) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 30, 40, 100, 50, 0, 0, 0);
  // No window manager runs: the map is done once the server has it.
  XMapWindow(d, window);
  XSync(d, False);
  EXPECT_EQ(platform::x11::viewable_origin(window), (std::optional<std::pair<int, int>>{{30, 40}}));
  XUnmapWindow(d, window);
  XSync(d, False);
  EXPECT_EQ(platform::x11::viewable_origin(window), std::nullopt) << "a hidden window";
  XDestroyWindow(d, window);
  XSync(d, False);
  EXPECT_EQ(platform::x11::viewable_origin(window), std::nullopt) << "a window that is gone";
  XCloseDisplay(d);
}

}  // namespace
