#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kivra/runtime/listing/elements.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "kivra_motion/scene.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;

constexpr kivra_motion::props::PropId kFlightProgress{11};

struct FlyingBadge {
  bool badge = false;
};

// Rows keep their height in the list's column: the list scrolls over them.
el::El unshrunk_flier(el::El e) {
  e.style.set_flex_shrink(0.0F);
  return e;
}

// A list 100 points square that scrolls over ten rows of 40; the badge, once there, sits under
// the second row, at 80 in the list's content.
el::El flying_badge_view(FlyingBadge& s) {
  el::El list = el::group().key("list").column().size(100, 100).scroll_y();
  for (int k = 0; k < 10; ++k) {
    el::El row = el::group().key("row-" + std::to_string(k)).size(100, 40).bg({0.2F, 0.2F, 0.2F, 1});
    list = std::move(list).child(unshrunk_flier(std::move(row)));
    if (k == 1 && s.badge) list = std::move(list).child(unshrunk_flier(el::group().key("badge").size(20, 20).bg({1, 1, 0, 1})));
  }
  return el::group().size(300, 200).child(std::move(list));
}

flights::Pair flight_progress_of(const RuntimeCore& r, types::NodeId id) {
  return r.motion().scene.value<flights::Pair>(id, kFlightProgress).value_or(flights::Pair{1, 1});
}

TEST(FlightPaint, ALaunchedBadgeIsNotDraggedByAScrollUnderItMidFlight) {
  Harness<FlyingBadge> h(FlyingBadge{}, flying_badge_view, 300, 200);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  const types::NodeId list = r.arena().nodes[r.find_path("list").value()].id;
  test_access(r).scrolling().scrolls.at(list).y = 30.0;
  h.advance(0.016);
  ASSERT_EQ(r.scrolling().scrolls.at(list).y, 30.0) << "the rows overflow the list";
  // Launched from a point right of the list, where the list's clip does not reach.
  constexpr float kFromX = 250.0F;
  constexpr float kFromY = 5.0F;
  test_access(r).flight().launches.requests.push_back({"badge", {kFromX, kFromY}});
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<FlyingBadge>().badge = true;
    return true;
  });
  h.advance(0.0);
  const std::uint32_t at = r.find_path("list/badge").value();
  const types::NodeId badge = r.arena().nodes[at].id;
  ASSERT_TRUE(r.flight().launches.flying(badge));
  ASSERT_EQ(test_access(r).flight().launches.find(badge)->launch_shift, (flights::Pair{0, -30})) << "measured against the list scrolled to 30";
  h.advance(0.05);

  test_access(r).scrolling().scrolls.at(list).y = 50.0;
  h.advance(0.016);
  ASSERT_TRUE(r.flight().launches.flying(badge)) << "still in the air";
  const flights::Pair p = flight_progress_of(r, badge);
  ASSERT_GT(p[1], 0.05F);
  ASSERT_LT(p[1], 0.95F);
  // Between where it left and where the scrolled list now puts it, by the flight's progress.
  const float s = std::max(r.window().pixel_scale, 1.0F);
  const render::Vec4& drawn = test_access(r).paint().paint_scratch.screen[at];
  EXPECT_NEAR(drawn[0], (1 - p[0]) * kFromX + p[0] * 0.0F, 0.6F / s);
  EXPECT_NEAR(drawn[1], (1 - p[1]) * kFromY + p[1] * (80.0F - 50.0F), 0.6F / s);
  EXPECT_NEAR(drawn[3], 20.0F, 0.6F / s) << "a launch keeps its own size";

  const elements::ElementListing all = r.elements();
  const auto info = std::ranges::find(all, std::string_view("list/badge"), &elements::ElementInfo::path);
  ASSERT_NE(info, all.end());
  EXPECT_NEAR(info->scroll_shift[1], 50.0F - (1 - p[1]) * 20.0F, 1e-3F) << "the scroll its launch has not yet taken on";
  EXPECT_NEAR(info->scroll_shift[0], 0.0F, 1e-3F);
  EXPECT_EQ(info->visible_rect, info->rect) << "no clip cuts a launched element";
  const auto row = std::ranges::find(all, std::string_view("list/row-0"), &elements::ElementInfo::path);
  ASSERT_NE(row, all.end());
  EXPECT_FLOAT_EQ(row->scroll_shift[1], 50.0F) << "what is not launched scrolls whole";

  // Landed, the badge is where the list puts it.
  for (int k = 0; k < 200 && r.flight().launches.flying(badge); ++k) h.advance(0.05);
  EXPECT_FALSE(r.flight().launches.flying(badge));
  EXPECT_NEAR(r.paint().paint_scratch.screen[r.find_path("list/badge").value()][1], 30.0F, 0.6F / s);
}

struct GrowingCard {
  bool wide = false;
};

// A card that moves from the top list to the bottom one, 80 points wide there and 160 here.
el::El growing_card_view(GrowingCard& s) {
  el::El card = el::group().key("card").size(s.wide ? 160.0F : 80.0F, 30).bg({1, 0, 0, 1}).match_id("card");
  el::El top = el::group().key("top").column().size(300, 60);
  el::El bottom = el::group().key("bottom").column().size(300, 60).absolute(0, 100);
  if (s.wide) {
    bottom = std::move(bottom).child(std::move(card));
  } else {
    top = std::move(top).child(std::move(card));
  }
  return el::group().size(300, 200).child(std::move(top)).child(std::move(bottom));
}

TEST(FlightPaint, AMovingCardIsDrawnAtItsTravelBoxsSizeEveryFrame) {
  Harness<GrowingCard> h(GrowingCard{}, growing_card_view, 300, 200);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<GrowingCard>().wide = true;
    return true;
  });
  h.advance(0.0);
  const std::uint32_t at = r.find_path("bottom/card").value();
  const types::NodeId card = r.arena().nodes[at].id;
  ASSERT_TRUE(flights::has_flight(r.flight().flights, card));
  ASSERT_FALSE(r.flight().launches.flying(card)) << "moved, not launched";
  const float s = std::max(r.window().pixel_scale, 1.0F);
  int in_between = 0;
  for (int k = 0; k < 200 && flights::has_flight(r.flight().flights, card); ++k) {
    h.advance(0.016);
    const std::uint32_t now = r.find_path("bottom/card").value();
    const auto shown = r.motion().scene.presented(card);
    ASSERT_TRUE(shown);
    const float width = shown->rect.width;
    EXPECT_NEAR(r.paint().paint_scratch.screen[now][2], width, 0.6F / s) << "frame " << k;
    EXPECT_NEAR(r.paint().paint_scratch.screen[now][3], 30.0F, 0.6F / s) << "frame " << k;
    if (width > 85.0F && width < 155.0F) ++in_between;
  }
  EXPECT_GT(in_between, 2) << "the card grew over several frames";
  EXPECT_NEAR(r.paint().paint_scratch.screen[r.find_path("bottom/card").value()][2], 160.0F, 0.6F / s) << "landed at its own size";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

struct TurnedClipFlight {
  bool moved = false;
  bool badge = false;
};

// A container that clips its children, 200 × 100 at (60, 110) and a quarter turn about its
// centre; a card that moves from its top row to its bottom row, and a badge that is launched
// into the bottom row. The later sibling makes both fliers paint after the container has closed.
el::El turned_clip_flight_view(TurnedClipFlight& s) {
  el::El card = el::group().key("card").size(40, 20).bg({1, 0, 0, 1}).match_id("card");
  el::El top = el::group().key("top").column().size(200, 40);
  el::El bottom = el::group().key("bottom").column().size(200, 40).absolute(0, 60);
  if (s.moved) {
    bottom = std::move(bottom).child(std::move(card));
  } else {
    top = std::move(top).child(std::move(card));
  }
  if (s.badge) bottom = std::move(bottom).child(el::group().key("badge").size(20, 20).bg({1, 1, 0, 1}));
  el::El turned = el::group().key("turned").size(200, 100).absolute(60, 110).clip_rounded(0.0F).child(std::move(top)).child(
      std::move(bottom));
  turned.visual.rotation = std::numbers::pi_v<float> / 2.0F;
  return el::group().size(320, 320).child(std::move(turned)).child(el::group().key("after").size(10, 10).bg({0, 0, 1, 1}));
}

// The clip of the turned layer that holds the first record filled with `fill`.
std::optional<render::Vec4> turned_clip_over(const std::vector<render::Instance>& draws, const render::Vec4& fill) {
  const auto at = std::ranges::find(draws, fill, &render::Instance::fill);
  if (at == draws.end()) return std::nullopt;
  for (auto before = std::make_reverse_iterator(at); before != draws.rend(); ++before) {
    if (before->params[1] == 8.0F && before->border[1] != 0.0F) return before->clip;
  }
  return std::nullopt;
}

TEST(FlightPaint, InARotatedClippingContainerACardIsDrawnAndAsAFlierKeepsItsClipAndALaunchedBadgeNone) {
  Harness<TurnedClipFlight> h(TurnedClipFlight{}, turned_clip_flight_view, 320, 320);
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  const float s = std::max(r.window().pixel_scale, 1.0F);
  // At rest the card is drawn in the container's turned layer: culling holds its turned box
  // against the container's clip seen through the turn, not against the layer's own space.
  ASSERT_TRUE(turned_clip_over(r.draw_list(), {1, 0, 0, 1})) << "the card at rest is drawn";
  r.run_with_tx([](states::States& st, el::tx::Tx&) {
    st.get<TurnedClipFlight>().moved = true;
    return true;
  });
  h.advance(0.0);
  const types::NodeId card = r.arena().nodes[r.find_path("turned/bottom/card").value()].id;
  for (int k = 0; k < 200 && flights::has_flight(r.flight().flights, card); ++k) {
    h.advance(0.016);
    const auto shown = r.motion().scene.presented(card);
    ASSERT_TRUE(shown);
    if (shown->rect.y > 120.0F && shown->rect.y < 160.0F) break;
  }
  ASSERT_TRUE(flights::has_flight(r.flight().flights, card));
  const auto card_clip = turned_clip_over(r.draw_list(), {1, 0, 0, 1});
  ASSERT_TRUE(card_clip) << "the moving card is drawn inside a turned layer";
  EXPECT_EQ(*card_clip, (render::Vec4{60 * s, 110 * s, 260 * s, 210 * s})) << "clipped to the container";

  test_access(r).flight().launches.requests.push_back({"badge", {5.0F, 5.0F}});
  r.run_with_tx([](states::States& st, el::tx::Tx&) {
    st.get<TurnedClipFlight>().badge = true;
    return true;
  });
  h.advance(0.0);
  h.advance(0.016);
  ASSERT_TRUE(r.flight().launches.flying(r.arena().nodes[r.find_path("turned/bottom/badge").value()].id));
  const auto badge_clip = turned_clip_over(r.draw_list(), {1, 1, 0, 1});
  ASSERT_TRUE(badge_clip) << "the launched badge turns with the container too";
  EXPECT_EQ(*badge_clip, render::kNoClip) << "no ancestor clip cuts a launched element";
}

}  // namespace
}  // namespace kivra::runtime
