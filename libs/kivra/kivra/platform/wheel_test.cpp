// The window's own wheel between the listener's thread and the runtime: the queue joins what a
// busy window falls behind on, and a touchpad's valuator motion, as XInput2 recorded it, scrolls
// a view by its fractions of a step.

#include "kivra/platform/wheel.hpp"

#include <gtest/gtest.h>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "platform/x11_wheel.hpp"

namespace kivra::platform::wheel {
namespace {

TEST(Wheel, StepsOfOneKindJoinWhileQueuedAndOnlyAnEmptyQueueWakes) {
  int wakes = 0;
  Wheel wheel([&] { ++wakes; });
  wheel.push(Steps{10, 10, 0, -0.25F, true});
  wheel.push(Steps{12, 11, 0.5F, -0.5F, true});
  wheel.push(Steps{12, 11, 0, 1, false});
  wheel.push(Steps{13, 11, 0, 1, false});
  wheel.push(Steps{14, 11, 0, -0.125F, true});
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(wheel.take(), (std::vector<Steps>{{12, 11, 0.5F, -0.75F, true}, {13, 11, 0, 2, false}, {14, 11, 0, -0.125F, true}}));
  EXPECT_TRUE(wheel.take().empty());
  wheel.push(Steps{1, 1, 0, 1, false});
  EXPECT_EQ(wakes, 2);
}

struct Page {};

el::El page_view(Page&) {
  return el::group().column().child(el::group().key("page").size(300, 200).scroll_y().child(el::group().size(300, 2000)));
}

// A two-finger swipe down a libinput touchpad (relative vertical scroll valuator 3, 15 units a
// step), as the listener reads its XInput2 raw motion: the page moves by the fractions, not by whole lines.
TEST(Wheel, ATouchpadsRecordedMotionScrollsByItsFractions) {
  ::platform::x11::ScrollValuators valuators;
  valuators.set_axes(7, {{2, true, 15.0, true}, {3, false, 15.0, true}});
  Wheel wheel({});
  for (const double move : {3.0, 6.0, 4.5}) {
    const std::vector<std::pair<int, double>> values{{0, 1.0}, {1, 2.0}, {3, move}};
    const auto [dx, dy] = valuators.motion(7, values);
    if (dx != 0.0 || dy != 0.0) wheel.push(Steps{150, 100, static_cast<float>(dx), static_cast<float>(dy), true});
  }
  testing::Harness<Page> h(Page{}, page_view);
  h.advance(0.0);
  for (const Steps& steps : wheel.take()) h.apply(input_of(steps), steps.x, steps.y);
  for (int i = 0; i < 60; ++i) h.advance(1.0 / 60);
  const auto page = h.runtime().arena().nodes[*h.runtime().find_path("page")].id;
  ASSERT_TRUE(h.runtime().scrolling().scrolls.contains(page));
  EXPECT_NEAR(h.runtime().scrolling().scrolls.at(page).y, 13.5 / 15.0 * 40.0, 0.01) << "nine tenths of a step";
}

}  // namespace
}  // namespace kivra::platform::wheel
