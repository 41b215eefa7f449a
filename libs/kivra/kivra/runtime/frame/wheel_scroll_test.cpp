#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kivra/input/canvas_input.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/scroll/scroll_offset.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

// A tall list of 250 rows of 40 points (10,000 points) in a 300 x 400 window. Row 3 is a button;
// row 5 holds a horizontal carousel of ten 100-point cards; row 7 may take the wheel; the list may
// follow its bottom and its row count can grow.
struct Tall {
  int rows = 250;
  bool follows = false;
  bool wheel_owner = false;       // row 7 has a wheel handler that takes steps
  bool owner_takes = true;        // what that handler answers
  bool draggable_button = false;  // the button also has a drag handler
  int presses = 0;
  int wheel_steps = 0;
  std::vector<std::string> magnified;
};

el::El fixed(el::El e) {
  e.style.set_flex_shrink(0.0F);
  return e;
}

el::El tall_view(Tall& s) {
  using namespace el::handler_kinds;
  std::vector<el::El> rows;
  for (int i = 0; i < s.rows; ++i) {
    const std::string key = "r" + std::to_string(i);
    const float shade = static_cast<float>(i % 10) / 10.0F;
    if (i == 3) {
      el::El button = el::group().key("button").size(300, 40).bg({1, shade, 0, 1}).on_press(
          handler<void(states::States&, el::tx::Tx&)>([](states::States& st, el::tx::Tx&) { ++st.get<Tall>().presses; }));
      if (s.draggable_button) {
        el::El dragged = std::move(button).on_drag(
            handler<void(states::States&, el::Drag&, el::tx::Tx&)>([](states::States&, el::Drag&, el::tx::Tx&) {}));
        button = std::move(dragged);
      }
      rows.push_back(fixed(std::move(button)));
    } else if (i == 7 && s.wheel_owner) {
      // Row 7 (280 to 320) takes wheel steps while it is there.
      rows.push_back(fixed(el::group().key("owner").size(300, 40).on_wheel(
          handler<bool(states::States&, const input::canvas_input::WheelEvent&, el::tx::Tx&)>(
              [](states::States& st, const input::canvas_input::WheelEvent&, el::tx::Tx&) {
                ++st.get<Tall>().wheel_steps;
                return st.get<Tall>().owner_takes;
              }))));
    } else if (i == 5) {
      std::vector<el::El> cards;
      for (int c = 0; c < 10; ++c) cards.push_back(fixed(el::group().key("c" + std::to_string(c)).size(100, 40)));
      rows.push_back(fixed(el::group().key("carousel").size(300, 40).row().scroll_x().children(std::move(cards))));
    } else {
      rows.push_back(fixed(el::group().key(key).size(300, 40).bg({shade, shade, 1, 1})));
    }
  }
  el::El list = el::group().key("list").size(300, 400).column().children(std::move(rows));
  el::El scrolling = s.follows ? std::move(list).scroll_pinned() : std::move(list).scroll_y();
  return el::group().key("root").size(300, 400).child(fixed(std::move(scrolling)));
}

struct TallList {
  Harness<Tall> h;
  explicit TallList(Tall s = {}) : h(std::move(s), tall_view, 300.0F, 400.0F) { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  types::ScrollState& at(std::string_view path) { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[*r().find_path(path)].id); }
  types::ScrollState& list() { return at("list"); }
  // One wheel step at (x, y) at runtime time t, as the host hands it on.
  void wheel(float dx, float dy, double t, float x = 150, float y = 300, std::uint8_t phase = 1) {
    test_access(r()).clock().now = t;
    r().wheel_input(input::canvas_input::WheelEvent{dx, dy, x, y, phase});
  }
  void frames(int n, double dt = 1.0 / 60.0) {
    for (int i = 0; i < n; ++i) h.advance(dt);
  }
};

TEST(ScrollStep, ExtentsComeFromTheChildrenAndAHorizontalOnlyContainerHasNoVerticalRange) {
  TallList s;
  EXPECT_DOUBLE_EQ(s.list().y_max, 10000.0 - 400.0);
  EXPECT_DOUBLE_EQ(s.at("list/carousel").x_max, 700.0);
  s.at("list/carousel").y = 30;
  s.h.advance(0.016);
  EXPECT_EQ(s.at("list/carousel").y, 0.0);
  EXPECT_EQ(s.at("list/carousel").y_max, 0.0);
}

TEST(ScrollStep, AFlingCoastsJustUnderItsSpeedOverTwoAndStopsAtOnceAtEitherEnd) {
  TallList s;
  s.list().y = 2000;
  s.list().y_velocity = 2002;
  for (int i = 0; i < 2000 && s.list().y_velocity != 0.0F; ++i) s.h.advance(1.0 / 60.0);
  EXPECT_NEAR(s.list().y, 3000.0, 1.0) << "about 1000 points travelled";
  EXPECT_EQ(s.list().y_velocity, 0.0F) << "stopped once it fell to 1 point per second";
  struct End {
    double y;
    float velocity;
    double stops_at;
  };
  for (const End e : {End{20, -3000, 0}, End{9580, 3000, 9600}}) {
    s.list().y = e.y;
    s.list().y_velocity = e.velocity;
    s.h.advance(0.1);
    EXPECT_EQ(s.list().y, e.stops_at);
    EXPECT_EQ(s.list().y_velocity, 0.0F) << "no overscroll from inertia";
  }
}

TEST(ScrollStep, ATouchFlingPastTheEndSpringsBackToExactlyTheEndAndAGlidePastItStopsThere) {
  TallList s;
  RuntimeCore& r = s.r();
  test_access(r).scrolling().scroll_grab = records::Scrolling::ScrollGrab{test_access(r).arena().nodes[*r.find_path("list")].id, 0, false};
  s.list().y = 9600 + 50;
  s.list().y_velocity = 400;
  double furthest = s.list().y;
  for (int i = 0; i < 600 && r.scrolling().scroll_grab.axis == 0; ++i) {
    s.h.advance(1.0 / 60.0);
    furthest = std::max(furthest, s.list().y);
  }
  EXPECT_GT(furthest, 9650.0) << "it overshoots before the band pulls it back";
  EXPECT_EQ(s.list().y, 9600.0);
  EXPECT_EQ(r.scrolling().scroll_grab.axis, 2) << "a settled fling lets go of the container";

  s.list().y = 100;
  s.list().bottom_glide = 1;
  s.list().bottom_target = 50000.0;
  s.frames(120);
  EXPECT_EQ(s.list().y, 9600.0);
  EXPECT_EQ(s.list().bottom_glide, 0);
}

TEST(ScrollStep, WithNoTimeNothingCoastsButMaximaRefreshAndPinnedContainersMoveToTheirBottom) {
  TallList s(Tall{.rows = 20, .follows = true});
  EXPECT_TRUE(s.list().pinned) << "a new follow-bottom container starts pinned";
  EXPECT_EQ(s.list().y, 400.0);
  s.h.state().rows = 21;
  s.r().request_rebuild();
  s.h.advance(0.016);
  EXPECT_EQ(s.list().y, 440.0) << "a pinned container that grew by a row is at its new end in the same step";

  TallList t;
  t.list().y = 500;
  t.list().y_velocity = 3000;
  t.list().y_max = 0;
  t.r().step_scrolling(0.0F);
  EXPECT_EQ(t.list().y, 500.0) << "no time, no coasting";
  EXPECT_EQ(t.list().y_max, 9600.0) << "the maximum is measured again";
  double offset = 7.0;
  std::uint8_t active = 1;
  float velocity = 0.0F;
  EXPECT_FALSE(scroll_offset::glide_axis(offset, active, velocity, 0.32F, 0.0F, 7.05, 0.0F));
  EXPECT_EQ(offset, 7.05) << "a glide already within 0.1 point lands on its target";
}

// A list of rows of 40 points that leave with an exit animation.
struct Leaving {
  int rows = 30;
};

el::El leaving_view(Leaving& s) {
  std::vector<el::El> rows;
  for (int i = 0; i < s.rows; ++i) {
    rows.push_back(fixed(el::group().key("r" + std::to_string(i)).size(300, 40).transition(kivra_motion::transition::Transition{})));
  }
  return el::group().key("root").size(300, 400).child(fixed(el::group().key("list").size(300, 400).column().scroll_y().children(std::move(rows))));
}

TEST(ScrollStep, RowsThatLeaveStopCountingAtOnceAndTheExtentFollowsEveryCommitAndSweep) {
  Harness<Leaving> h(Leaving{}, leaving_view, 300.0F, 400.0F);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto list = [&]() -> types::ScrollState& { return test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id); };
  const auto any_leaving = [&] { return std::ranges::any_of(r.arena().nodes, [](const types::Node& n) { return n.leaving; }); };
  EXPECT_EQ(list().y_max, 800.0);
  list().y = 800;
  h.state().rows = 5;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  EXPECT_TRUE(any_leaving()) << "the rows play their exit";
  EXPECT_EQ(list().y_max, 0.0) << "a leaving row no longer holds the content open";
  EXPECT_EQ(list().y, 0.0);
  for (int i = 0; i < 120 && any_leaving(); ++i) h.advance(1.0 / 60.0);
  EXPECT_FALSE(any_leaving()) << "the exits ended and the arena was swept";
  h.state().rows = 12;
  r.request_rebuild();
  h.advance(1.0 / 60.0);
  EXPECT_EQ(list().y_max, 80.0) << "rows that come back count at once";
}

TEST(WheelInput, WheelStepsScrollTheListUnderThePointerAndUnpinAndPinAFollowingList) {
  TallList s;
  s.wheel(0, -40, 1.0);
  s.wheel(0, -40, 1.05);
  EXPECT_EQ(s.list().y, 80.0);
  EXPECT_TRUE(s.r().tooling().event_log.back() == "wheel -40.0");
  s.wheel(0, 500, 1.1);
  EXPECT_EQ(s.list().y, 0.0) << "clamped at the top";

  TallList f(Tall{.rows = 20, .follows = true});
  ASSERT_TRUE(f.list().pinned);
  f.wheel(0, 40, 1.0);
  EXPECT_FALSE(f.list().pinned) << "scrolling up unpins";
  struct Back {
    float dy;
    bool pinned;
  };
  for (const Back b : {Back{-39.4F, false}, Back{-39.6F, true}}) {
    f.list().y = 360;
    f.wheel(0, b.dy, 2.0);
    EXPECT_EQ(f.list().pinned, b.pinned) << "to " << 400 - f.list().y << " from the end";
  }
}

TEST(WheelInput, StepsGroupIntoGesturesByTheirGapsAndAGestureLocksOneAxis) {
  struct Gap {
    double gap;
    bool began;
    bool same;
  };
  for (const Gap g : {Gap{0.08, false, true}, Gap{0.12, false, false}, Gap{1.0, true, true}}) {
    TallList s;
    s.wheel(0, -10, 1.0, 150, 300, g.began ? 0 : 1);
    const std::uint64_t first = s.r().scrolling().wheel_lock.counter;
    s.wheel(0, -10, 1.0 + g.gap);
    EXPECT_EQ(s.r().scrolling().wheel_lock.counter == first, g.same) << g.gap;
  }

  // A begin soon after an end continues the gesture.
  for (const Gap g : {Gap{0.04, true, true}, Gap{0.06, true, false}}) {
    TallList s;
    s.wheel(0, -10, 1.0, 150, 300, 0);
    s.wheel(0, 0, 1.01, 150, 300, 2);
    const std::uint64_t first = s.r().scrolling().wheel_lock.counter;
    s.wheel(0, -10, 1.01 + g.gap, 150, 300, 0);
    EXPECT_EQ(s.r().scrolling().wheel_lock.counter == first, g.same) << "begin " << g.gap << " after the end";
    EXPECT_EQ(s.r().scrolling().wheel_lock.continued, g.same) << g.gap;
  }

  // Over the carousel (row 5: 200 to 240) a mostly horizontal first step locks horizontal.
  TallList s;
  s.wheel(-3, -2, 1.0, 150, 220);
  s.wheel(-1, -5, 1.02, 150, 220);
  EXPECT_EQ(s.r().scrolling().wheel_lock.axis, 1);
  EXPECT_EQ(s.at("list/carousel").x, 4.0);
  EXPECT_EQ(s.list().y, 0.0) << "the vertical parts are dropped";
  // Elsewhere the same step locks vertical.
  TallList v;
  v.wheel(-3, -2, 1.0, 150, 300);
  v.wheel(-1, -5, 1.02, 150, 300);
  EXPECT_EQ(v.r().scrolling().wheel_lock.axis, 0);
  EXPECT_EQ(v.list().y, 7.0);
}

TEST(WheelInput, AnElementThatTakesAGesturesFirstStepOwnsTheRestUntilItDisappears) {
  TallList s(Tall{.wheel_owner = true});
  s.wheel(0, -40, 1.0);
  s.h.advance(0.0);
  EXPECT_EQ(s.h.state().wheel_steps, 1);
  EXPECT_EQ(s.r().scrolling().wheel_lock.owner, std::optional<std::string>("list/owner"));
  s.h.state().owner_takes = false;
  s.wheel(0, -40, 1.05);
  s.h.advance(0.0);
  EXPECT_EQ(s.h.state().wheel_steps, 2);
  EXPECT_EQ(s.list().y, 0.0) << "an owner that answers not handled still swallows the step";
  // The owner goes: the rest of the gesture scrolls.
  s.h.state().wheel_owner = false;
  s.r().request_rebuild();
  s.h.advance(0.0);
  s.wheel(0, -40, 1.1);
  s.h.advance(0.0);
  EXPECT_EQ(s.list().y, 40.0);
}

TEST(WheelInput, ScrollingUnderAPressedButtonCancelsItsClickUnlessItDrags) {
  for (const bool drags : {false, true}) {
    TallList s(Tall{.draggable_button = drags});
    test_access(s.r()).pointer().pressed_path = *test_access(s.r()).arena().nodes[*s.r().first_keyed("button")].path;
    s.wheel(0, -20, 1.0, 150, 130);
    EXPECT_EQ(s.list().y, 20.0);
    EXPECT_EQ(s.r().pointer().pressed_path.has_value(), drags) << (drags ? "a drag keeps its press" : "the click is cancelled");
  }
}

TEST(WheelInput, AMagnifyListsEveryElementThatTakesItInnerFirst) {
  using namespace el::handler_kinds;
  const auto taker = [](std::string name) {
    return handler<bool(states::States&, const input::canvas_input::MagnifyEvent&, el::tx::Tx&)>([name](states::States& st, const input::canvas_input::MagnifyEvent&, el::tx::Tx&) {
      st.get<Tall>().magnified.push_back(name);
      return false;
    });
  };
  Harness<Tall> h(Tall{}, [taker](Tall&) {
    return el::group().key("outer").size(300, 400).on_magnify(taker("outer")).child(
        fixed(el::group().key("inner").size(100, 100).bg({1, 0, 0, 1}).on_magnify(taker("inner"))));
  });
  h.advance(0.0);
  h.runtime().gesture_input(0, 0.1F, 50, 50, 1);
  ASSERT_EQ(h.runtime().frame().actions.items().size(), 1U);
  const auto& gesture = test_access(h.runtime()).frame().actions.items().front().action.get<action::Kind::gesture>();
  EXPECT_EQ(gesture.paths, (std::vector<std::string>{"inner", ""})) << "the root's path is empty";
  h.advance(0.0);
  EXPECT_EQ(h.state().magnified, (std::vector<std::string>{"inner", "outer"})) << "both answered not handled";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

TEST(ScrollEdges, AnEdgeFadeEasesInAlongTheInverseSmoothstep) {
  struct Case {
    float fade;
    float fraction;
    scroll_edge::Partial expected;
  };
  const Case cases[] = {
      {10, 0.5F, {20, 0.5F, 0.5F}},
      {10, 1, {10, 0, 1}},
      {0, 0.3F, {0, 0, 0.3F}},
      {10, 0.0001F, {1728.7F, 0.99422F, 0.00578F}},
      {10, 0.00001F, {2000, 0.995F, 0.005F}},  // the shift is capped
  };
  for (const Case& c : cases) {
    const scroll_edge::Partial p = scroll_edge::partial(c.fade, c.fraction);
    EXPECT_NEAR(p.length, c.expected.length, 0.1F * std::max(1.0F, c.expected.length / 100.0F)) << c.fraction;
    EXPECT_NEAR(p.shift, c.expected.shift, 0.00001F) << c.fraction;
    EXPECT_NEAR(p.rest, c.expected.rest, 0.00001F) << c.fraction;
  }
}

TEST(ScrollEdges, AVirtualListAsksForRowsOnlyWhenItsContainerScrolledPastThem) {
  Harness<Tall> h(Tall{}, [](Tall&) {
    return el::group().child(fixed(el::group().key("view").size(100, 100).scroll_y().child(fixed(el::group().key("list").size(100, 2000)))));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  el::virtual_list::VirtualList list;
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("k" + std::to_string(i));
  list.set_keys(keys, 0, false, 0.0F);
  list.set_estimate(20.0F);
  list.viewport_height = 100.0F;
  list.viewport_path = "view";
  ASSERT_TRUE(list.select(false, nullptr, 0.0F));
  EXPECT_FALSE(RebuildSteps::virtual_window_stale(r, "view/list", list)) << "its window covers the top";
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("view")].id).y = 1500;
  EXPECT_TRUE(RebuildSteps::virtual_window_stale(r, "view/list", list)) << "scrolled past its mounted rows";
  test_access(r).scrolling().scrolls.clear();
  EXPECT_FALSE(RebuildSteps::virtual_window_stale(r, "view/list", list)) << "a container without a scroll state never asks";
  EXPECT_FALSE(RebuildSteps::virtual_window_stale(r, "elsewhere", list)) << "nor a list that is not in the arena";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

TEST(TouchInput, ASwipeScrollsWithARubberBandPastTheEndsAndCancelsThePressUnderIt) {
  TallList s;
  RuntimeCore& r = s.r();
  // A 20-point upward swipe that starts on the button (row 3, 120 to 160).
  r.touch_input(7, 0, 150, 140, 1.0);
  test_access(r).pointer().pressed_path = *test_access(r).arena().nodes[*r.first_keyed("button")].path;  // the press the pointer intake makes
  r.touch_input(7, 1, 150, 130, 1.01);
  r.touch_input(7, 1, 150, 120, 1.02);
  EXPECT_EQ(s.list().y, 20.0);
  EXPECT_FALSE(r.pointer().pressed_path) << "the button's click is cancelled";
  r.touch_input(7, 2, 150, 120, 1.5);
  EXPECT_EQ(s.list().y_velocity, 0.0F) << "a lift long after the last move does not fling";

  // From the top, 100 points down: the band shows -55 / (1 + 55 / 300).
  struct Pull {
    float by;
    double shown;
  };
  for (const Pull p : {Pull{100, -55.0 / (1.0 + 55.0 / 300.0)}, Pull{100000, -298.0}}) {
    s.list().y = 0;
    r.touch_input(8, 0, 150, 50, 2.0);
    r.touch_input(8, 1, 150, 50 + p.by, 2.01);
    if (p.by < 1000) {
      EXPECT_NEAR(s.list().y, p.shown, 0.01);
    } else {
      EXPECT_LT(s.list().y, p.shown) << "far pulls approach 300";
      EXPECT_GT(s.list().y, -300.0) << "but never reach it";
    }
    r.touch_input(8, 3, 150, 50 + p.by, 2.02);
    s.frames(120);
    EXPECT_EQ(s.list().y, 0.0) << "the band pulls it back to the top";
  }
}

TEST(TouchInput, ALiftFlingsAtTheFingersSpeedUpToEightThousandAndSidewaysSwipesMoveTheCarousel) {
  struct Fling {
    float points;  // moved in the last 0.01 s
    float velocity;
  };
  for (const Fling f : {Fling{-20, 2000}, Fling{-120, 8000}}) {
    TallList s;
    RuntimeCore& r = s.r();
    s.list().y = 1000;
    r.touch_input(1, 0, 150, 300, 1.0);
    r.touch_input(1, 1, 150, 280, 1.01);
    r.touch_input(1, 1, 150, 280 + f.points, 1.02);
    r.touch_input(1, 2, 150, 280 + f.points, 1.03);
    EXPECT_FLOAT_EQ(s.list().y_velocity, f.velocity) << f.points;
  }
  TallList s;
  RuntimeCore& r = s.r();
  r.touch_input(2, 0, 250, 220, 1.0);
  r.touch_input(2, 1, 200, 222, 1.01);
  EXPECT_EQ(s.at("list/carousel").x, 50.0);
  EXPECT_EQ(s.list().y, 0.0) << "the list under it stays";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

TEST(ScriptedFlings, AFlingCoastsTheInnermostContainerAlongItsMainAxis) {
  struct Case {
    float x, y, vx, vy;
    const char* logged;
    double list_y;
    double carousel_x;
  };
  const Case cases[] = {
      {150, 300, 0, -2002, "fling -2002", 1000, 0},  // a vertical fling: about 1000 points down the list
      {150, 220, -1000, 10, "fling-x -1000", 0, 500},  // mostly sideways over the carousel
      {150, 300, -1000, 0, "fling 0", 0, 0},         // sideways away from any carousel: vertical, at rest
  };
  for (const Case& c : cases) {
    TallList s;
    s.r().fling_x(c.x, c.y, c.vx, c.vy);
    EXPECT_EQ(s.r().tooling().event_log.back(), c.logged);
    s.frames(300);  // five seconds: every fling has come to rest
    EXPECT_NEAR(s.list().y, c.list_y, 1.0) << c.logged;
    EXPECT_NEAR(s.at("list/carousel").x, std::min(c.carousel_x, 700.0), 1.0) << c.logged;
  }
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

TEST(BottomFollowing, APinnedContainerIsShownAtItsBottomMovedByWhereItsLastRowIsPresented) {
  TallList s(Tall{.rows = 20, .follows = true});
  RuntimeCore& r = s.r();
  const std::uint32_t list = *r.find_path("list");
  const std::uint32_t last = *FrameSteps::bottom_child(r, list);
  EXPECT_EQ(last, *r.find_path("list/r19")) << "without a row stack the lowest row is the bottom child";
  EXPECT_FALSE(FrameSteps::first_stack_child(r, list));
  const auto shown = r.motion().scene.presented(r.arena().nodes[last].id);
  ASSERT_TRUE(shown);
  // Presented where it is laid out, with the bottom line at the container's bottom: no drop.
  const float line = r.arena().nodes[list].box.y1;
  EXPECT_DOUBLE_EQ(*FrameSteps::presented_drop(r, list, last, line), shown->rect.y - r.arena().nodes[last].box.y0);
  ASSERT_TRUE(FrameSteps::pinned_shown_offset(r, list, line));
  EXPECT_NEAR(*FrameSteps::pinned_shown_offset(r, list, line), 400.0 + *FrameSteps::presented_drop(r, list, last, line), 0.001);
  s.list().pinned = false;
  EXPECT_FALSE(FrameSteps::pinned_shown_offset(r, list, line)) << "only a pinned container";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

TEST(ScrollReveals, ARevealScrollsTheListThenTheCarouselAndAFittingTargetMovesNothing) {
  TallList s;
  FrameSteps::run_scroll_reveal(s.r(), el::tx::ScrollReveal{"r100"}, false);
  EXPECT_DOUBLE_EQ(s.list().y, 100 * 40 + 40 - 400) << "row 100's bottom at the view's bottom";
  FrameSteps::run_scroll_reveal(s.r(), el::tx::ScrollReveal{"r95"}, false);
  EXPECT_DOUBLE_EQ(s.list().y, 3640) << "row 95 shows already";
  FrameSteps::run_scroll_reveal(s.r(), el::tx::ScrollReveal{"c5"}, false);
  EXPECT_DOUBLE_EQ(s.list().y, 200) << "the carousel's row at the top";
  EXPECT_DOUBLE_EQ(s.at("list/carousel").x, 300) << "card 5's right edge at the carousel's right";
  FrameSteps::run_scroll_reveal(s.r(), el::tx::ScrollReveal{"c1"}, false);
  EXPECT_DOUBLE_EQ(s.at("list/carousel").x, 100) << "card 1's left edge at the carousel's left";
}

}  // namespace
}  // namespace kivra::runtime
