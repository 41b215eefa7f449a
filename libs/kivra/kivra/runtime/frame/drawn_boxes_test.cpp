#include <gtest/gtest.h>

#include <limits>

#include "kivra/live/live.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

TEST(DrawnBoxes, PublishingARectangleFollowsTheSourcesModeAndRefusesNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::array<float, 4> rect;
    bool animated;  // the source was last animated
    bool notifies;
  };
  const std::vector<Case> cases{
      {{1, 2, 3, 4}, false, true},     // a new value
      {{0, 0, 10, 10}, false, false},  // the value it holds
      {{-0.0F, 0, 10, 10}, false, false},  // -0 is +0
      {{nan, 0, 10, 10}, false, false},    // kept, nobody woken
      {{0, 0, 10, 10}, true, true},        // an animated source is told whatever the value
  };
  for (const Case& c : cases) {
    const Rc<live::Source> source = live::Source::new_(*live::encode_lanes(std::array<float, 4>{0, 0, 10, 10}.data(), 4));
    if (c.animated) source->bump_seq(live::Mode::Animate);
    const Rc<live::Wake> wake = live::Wake::new_([] {});
    const Rc<live::Subscription> link = source->subscribe(wake);
    const live::u128 before = source->value.load();
    EXPECT_EQ(live::publish_rect(*source, c.rect), c.notifies) << c.rect[0];
    EXPECT_EQ(wake->is_pending(), c.notifies) << c.rect[0];
    if (std::isnan(c.rect[0])) {
      EXPECT_TRUE(source->value.load() == before) << "the old value stays";
    }
  }
}

// A scroll view holding a row that watches its resting box and publishes its drawn rectangle.
struct WatchedRow {
  std::shared_ptr<std::vector<std::pair<std::array<float, 4>, bool>>> reports =
      std::make_shared<std::vector<std::pair<std::array<float, 4>, bool>>>();
  Rc<live::Source> drawn = live::Source::new_(0);
  Harness<Recording> h;
  WatchedRow()
      : h(Recording{}, [reports = reports, drawn = drawn](Recording&) {
          el::El row = el::group().key("b").size(200, 60).bg({1, 0, 0, 1}).on_resting_box(
              std::make_shared<const std::function<void(float, float, float, float, bool)>>(
                  [reports](float x, float y, float w, float hgt, bool alone) { reports->push_back({{x, y, w, hgt}, alone}); }))
                               .publish_drawn_rect(drawn);
          row.style.set_flex_shrink(0.0F);
          // Room below the row lets the list scroll 200 points.
          el::El rest = el::group().size(200, 240);
          rest.style.set_flex_shrink(0.0F);
          return el::group().child(
              el::group().key("list").size(200, 100).column().scroll_y().child(std::move(row)).child(std::move(rest)));
        }) {
    h.advance(0.0);
  }
  RuntimeCore& r() { return h.runtime(); }
  types::ScrollState& list() { return test_access(r()).scrolling().scrolls[test_access(r()).arena().nodes[*r().find_path("list")].id]; }
  std::size_t pending_reports() {
    return static_cast<std::size_t>(std::ranges::count_if(r().frame().actions.items(), [](const action::Queued& q) {
      return q.action.kind() == action::Kind::resting_box;
    }));
  }
  void settle() {
    for (int i = 0; i < 6; ++i) h.advance(0.016);
    reports->clear();
  }
};

TEST(DrawnBoxes, AFirstSightingIsSilentWhileQuietAndReportedSoonAfterAScroll) {
  WatchedRow rows;
  rows.settle();
  rows.r().build_exit_mask();
  test_access(rows.r()).reads().resting_boxes.clear();
  test_access(rows.r()).reads().quiet_frames = 10;
  EXPECT_FALSE(FrameSteps::watch_resting_boxes(rows.r())) << "seen while the view is quiet";
  EXPECT_EQ(rows.r().reads().resting_boxes.size(), 1U) << "yet recorded";
  test_access(rows.r()).reads().resting_boxes.clear();
  test_access(rows.r()).reads().quiet_frames = 2;
  EXPECT_TRUE(FrameSteps::watch_resting_boxes(rows.r())) << "seen within three frames of a scroll";
  test_access(rows.r()).paint().invalidate_exit_mask();
  ASSERT_EQ(rows.pending_reports(), 1U);
  EXPECT_EQ(rows.r().frame().actions.items().back().action.get<action::Kind::resting_box>().moved_alone, 0);
}

TEST(DrawnBoxes, AScrollAloneIsReportedAsSuchOnceTheViewRestsAndHalfAPointIsNoMove) {
  WatchedRow rows;
  rows.settle();
  // The view glides to 20: nothing is reported while it moves.
  rows.list().bottom_target = 20.0;
  rows.list().bottom_glide = 1;
  for (int frame = 0; frame < 100 && rows.list().bottom_glide != 0; ++frame) rows.h.advance(0.016);
  ASSERT_EQ(rows.list().y, 20.0);
  EXPECT_TRUE(rows.reports->empty());
  rows.h.advance(0.016);
  rows.h.advance(0.016);
  ASSERT_EQ(rows.reports->size(), 1U);
  EXPECT_EQ(rows.reports->front().first[1], -20.0F);
  EXPECT_TRUE(rows.reports->front().second) << "moved by scrolling alone";
  rows.settle();
  rows.list().y = 20.5;
  rows.h.advance(0.016);
  rows.h.advance(0.016);
  EXPECT_TRUE(rows.reports->empty()) << "half a point is no move";
}

TEST(DrawnBoxes, TwoMovesBeforeDispatchLeaveOneReportWithTheLaterRectangle) {
  WatchedRow rows;
  rows.settle();
  for (const double y : {40.0, 60.0}) {
    rows.list().y = y;
    rows.r().build_paint();
    rows.r().build_exit_mask();
    EXPECT_TRUE(FrameSteps::watch_resting_boxes(rows.r()));
    test_access(rows.r()).paint().invalidate_exit_mask();
  }
  EXPECT_EQ(rows.pending_reports(), 1U);
  rows.h.advance(0.016);
  ASSERT_EQ(rows.reports->size(), 1U);
  EXPECT_EQ(rows.reports->front().first[1], -60.0F);
}

TEST(DrawnBoxes, AHiddenWindowStillPublishesItsRectanglesWithoutAskingForARefresh) {
  WatchedRow rows;
  rows.settle();
  rows.r().set_visible(false);
  rows.list().y = 30;
  test_access(rows.r()).live().live_refresh = true;
  rows.r().build_paint();
  rows.r().build_exit_mask();
  EXPECT_FALSE(FrameSteps::publish_drawn_rects(rows.r()));
  test_access(rows.r()).paint().invalidate_exit_mask();
  EXPECT_EQ(live::decode_lanes(rows.drawn->value.load())[1], -30.0F) << "written all the same";
  rows.r().set_visible(true);
  rows.list().y = 40;
  rows.r().build_paint();
  rows.r().build_exit_mask();
  EXPECT_TRUE(FrameSteps::publish_drawn_rects(rows.r())) << "visible with a bound value pending";
  test_access(rows.r()).paint().invalidate_exit_mask();
}

}  // namespace
}  // namespace kivra::runtime
