#include "kivra/tooling/headless_pump.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "kivra/el/el.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::tooling::headless {
namespace {

struct Count {
  int runs = 0;
};

el::El empty(Count&) { return el::group(); }

desktop::displays::VirtualDesktop two_displays() {
  desktop::displays::VirtualDesktop desk;
  desk.displays.push_back({0, 0, 960, 540, 2, 1, true});
  desk.displays.push_back({960, 0, 800, 600, 1, 2, false});
  return desk;
}

TEST(HeadlessPump, RunsQueuedClosuresMovesTheOriginAndHandsBackTheRest) {
  testing::Harness<Count> window(Count{}, empty);
  const app::AppHandle app = app::AppHandle::create();
  // Queued from another thread before the pump, as a worker does.
  std::thread([weak = app.downgrade()] {
    weak.update([](states::States& s, el::tx::Tx&) {
      ++s.get<Count>().runs;
      return true;
    });
  }).join();
  app.move_to({1000, 100});  // a pixel on the second display, at scale 1
  app.show_window();
  app.place(app::Placement{std::nullopt, 10, 20});
  const auto desk = two_displays();
  const app::AppRequests left = pump_headless(nullptr, app, nullptr, desk, window.runtime());
  EXPECT_EQ(window.state().runs, 1);
  EXPECT_EQ(window.runtime().window().screen_x, 1000.0F);
  EXPECT_EQ(window.runtime().window().screen_y, 100.0F);
  EXPECT_FALSE(left.position);
  EXPECT_TRUE(left.window && std::holds_alternative<app::ShowWindow>(*left.window));
  EXPECT_TRUE(left.placement);
  // The queue and the requests are taken: the next pump finds nothing.
  const app::AppRequests again = pump_headless(nullptr, app, nullptr, desk, window.runtime());
  EXPECT_EQ(window.state().runs, 1);
  EXPECT_FALSE(again.window || again.placement);
}

TEST(VirtualDesktopPoints, PixelsBecomePointsOfTheirDisplay) {
  const auto desk = two_displays();
  EXPECT_EQ(desk.to_points(200, 100), (std::array<float, 2>{100, 50}));
  // On no display's pixels: through the primary one.
  EXPECT_EQ(desk.to_points(2000, 10), (std::array<float, 2>{1000, 5}));
  EXPECT_EQ(desk.open_at({300, 200}), (std::array<float, 4>{330, 170, 300, 200}));
  const auto placed = desk.place(2, 5, 6, 300, 0);
  EXPECT_EQ(placed.display, 1U);
  EXPECT_EQ(placed.frame, (std::array<float, 4>{965, 6, 300, 1}));
  EXPECT_EQ(desk.place(9, 5, 6, 300, 200).display, 0U);
}

}  // namespace
}  // namespace kivra::tooling::headless
