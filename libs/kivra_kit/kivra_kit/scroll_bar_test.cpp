#include "kivra_kit/scroll_bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivra/el/tx.hpp"
#include "kivra/platform/scroll_bars.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_kit/widget_test.hpp"
#include "kivra_layout/style/style.hpp"

namespace kivra_kit::scroll_bar {
namespace {

using kivra::el::Drag;
using kivra::el::tx::Tx;
using kivra::live::Mode;

kivra::el::layout_watch::ScrollPos scroll_at(float offset, float overflow, float viewport) {
  kivra::el::layout_watch::ScrollPos s;
  s.y = offset;
  s.max_y = overflow;
  s.viewport_width = 200;
  s.viewport_height = viewport;
  return s;
}

template <class T>
Rect value(const kivra::live::Live<T>& live) {
  return kivra::live::decode_lanes(live.source()->value.load());
}
template <class T>
Mode mode(const kivra::live::Live<T>& live) {
  return kivra::live::mode_of(live.source()->seq.load());
}

// A fresh bar with the neutral style that has seen one report of a 300-point viewport over 900
// points of overflow.
Bar reported(bool overlay, float offset = 0) {
  Bar b;
  b.use_style(ScrollBarStyle::neutral(true));
  b.report(scroll_at(offset, 900, 300), overlay, Frame{false, false, 1.0});
  return b;
}

TEST(KitScrollBar, Geometry) {
  const ScrollBarStyle style = ScrollBarStyle::neutral(true);
  EXPECT_EQ(style.width, 6.0F);
  EXPECT_EQ(style.hover_width, 10.0F);
  EXPECT_EQ(style.color, kit::Kit::neutral(true).border_base);
  const Geometry tall = geometry(scroll_at(0, 900, 300), style);
  EXPECT_EQ(tall.track, 296.0F);
  EXPECT_EQ(tall.thumb_length, 74.0F);
  EXPECT_EQ(tall.slot, 14.0F);
  EXPECT_EQ(geometry(scroll_at(450, 900, 300), style).thumb_offset, 111.0F);
  EXPECT_FALSE(geometry(scroll_at(0, 900, 27), style).scrollable);
  const Geometry least = geometry(scroll_at(0, 900, 28), style);
  EXPECT_TRUE(least.scrollable);
  EXPECT_EQ(least.thumb_length, 24.0F);
  EXPECT_FALSE(geometry(scroll_at(0, 0.5F, 300), style).scrollable);
  EXPECT_TRUE(geometry(scroll_at(0, 0.51F, 300), style).scrollable);
  const Geometry wide = geometry(scroll_at(0, 900, 300), ScrollBarStyle{{}, {}, 12, 12});
  EXPECT_EQ(wide.slot, 16.0F);
}

TEST(KitScrollBar, AReportWritesTheSourcesAndScrollingMovesOnlyTheSlot) {
  Bar b = reported(false, 450);
  EXPECT_EQ(value(b.track_source), (Rect{186, 2, 14, 296}));
  EXPECT_EQ(value(b.slot_source), (Rect{2, 111, 10, 74}));
  EXPECT_EQ(value(b.thumb_source), (Rect{4, 0, 6, 74}));
  EXPECT_EQ(b.mode, 2);
  EXPECT_EQ(value(b.opacity_source)[0], 1.0F);
  const auto thumb_seq = b.thumb_source.source()->seq.load();
  b.report(scroll_at(900, 900, 300), false, Frame{true, false, 1.1});
  EXPECT_EQ(value(b.slot_source)[1], 222.0F);
  EXPECT_EQ(mode(b.slot_source), Mode::Snap) << "a scroll jumps the thumb";
  EXPECT_EQ(b.thumb_source.source()->seq.load(), thumb_seq) << "the thumb itself is unchanged";
  // Content that grows by itself animates the thumb, for half a second after the last growth.
  b.report(scroll_at(900, 1200, 300), false, Frame{false, false, 1.2});
  EXPECT_EQ(mode(b.slot_source), Mode::Set);
  EXPECT_DOUBLE_EQ(b.settle_until, 1.7);
  b.report(scroll_at(800, 1200, 300), false, Frame{true, false, 1.3});
  EXPECT_EQ(mode(b.slot_source), Mode::Snap) << "a scroll in the window jumps and ends it";
  EXPECT_EQ(b.settle_until, -1);
  // Content that fits hides the bar.
  b.report(scroll_at(0, 0.5F, 300), false, Frame{false, false, 1.4});
  EXPECT_EQ(value(b.track_source)[3], 0.0F);
  EXPECT_EQ(b.mode, 1);
}

TEST(KitScrollBar, OverlayBarsFlashOnAScrollAndStayWhileThePointerIsNear) {
  Bar b = reported(true);
  EXPECT_EQ(b.mode, 3);
  EXPECT_EQ(value(b.opacity_source)[0], 0.0F) << "an overlay bar is hidden at rest";
  b.report(scroll_at(40, 900, 300), true, Frame{true, false, 2.0});
  EXPECT_EQ(mode(b.opacity_source), Mode::Animate);
  EXPECT_EQ(kivra::live::decode_lanes(b.opacity_source.source()->from.load())[0], 1.0F);
  EXPECT_EQ(value(b.opacity_source)[0], 0.0F);
  EXPECT_EQ(b.opacity_source.source()->duration_ns.load(), 750'000'000U) << "the fade takes 0.75 s";
  EXPECT_DOUBLE_EQ(b.hide_at, 3.1);
  // The right 20 points hold it visible; leaving fades it again.
  b.pointer(kivra::el::PointerEvent{182, 100, 0, 0});
  EXPECT_TRUE(b.near);
  EXPECT_FALSE(b.hovered) << "the hot zone is wider than the bar";
  EXPECT_EQ(value(b.opacity_source)[0], 1.0F);
  EXPECT_EQ(b.hide_at, std::numeric_limits<double>::infinity());
  b.report(scroll_at(80, 900, 300), true, Frame{true, false, 2.5});
  EXPECT_EQ(value(b.opacity_source)[0], 1.0F) << "no fade while the pointer is near";
  b.pointer(kivra::el::PointerEvent{195, 100, 0, 0});
  EXPECT_TRUE(b.hovered);
  EXPECT_EQ(value(b.thumb_source), (Rect{0, 0, 10, 74})) << "the thumb widens leftwards";
  EXPECT_EQ(value(b.color_source), value(kivra::live::Live<kit::Color>::new_(b.style->hover_color)));
  b.pointer(std::nullopt);
  EXPECT_FALSE(b.near);
  EXPECT_EQ(value(b.thumb_source), (Rect{4, 0, 6, 74}));
  EXPECT_EQ(mode(b.opacity_source), Mode::Animate);
}

TEST(KitScrollBar, DraggingTheThumbsMiddleToTheEndScrollsToExactlyTheOverflow) {
  Bar b = reported(false);
  Tx tx;
  Drag d;
  d.y = 37;  // the middle of the 74-point thumb at the top
  b.drag("list/scroll", false, d, tx);
  EXPECT_TRUE(b.dragging);
  EXPECT_TRUE(tx.local_only);
  EXPECT_EQ(d.carry, 37.0F);
  d.phase = Drag::Move;
  d.y = 296 - 37;
  Tx move;
  b.drag("list/scroll", false, d, move);
  ASSERT_EQ(move.scrolls.size(), 1U);
  EXPECT_EQ(move.scrolls[0].key, "list/scroll");
  EXPECT_EQ(move.scrolls[0].y, 900.0F);
  EXPECT_FALSE(move.scrolls[0].spring) << "a drag scrolls without glide";
  d.phase = Drag::Up;
  Tx up;
  b.drag("list/scroll", false, d, up);
  EXPECT_FALSE(b.dragging);
}

TEST(KitScrollBar, ATrackClickPagesAndRepeatsWhileHeldOrJumpsByTheSettingAndTheOptionKey) {
  struct Case {
    const char* name;
    bool jumps;
    bool option;
    bool pages;
  };
  for (const Case c : {Case{"paging setting", false, false, true}, Case{"paging with option", false, true, false},
                       Case{"jump setting", true, false, false}, Case{"jump with option", true, true, true}}) {
    SCOPED_TRACE(c.name);
    Bar b = reported(false);
    Tx tx;
    tx.modifiers.option = c.option;
    Drag d;
    d.y = 200;  // below the thumb
    b.drag("k", c.jumps, d, tx);
    if (!c.pages) {
      ASSERT_EQ(tx.scrolls.size(), 1U) << "the thumb's middle jumps to the pointer";
      EXPECT_FLOAT_EQ(*tx.scrolls[0].y, 900.0F * (200 - 37) / 222);
      continue;
    }
    ASSERT_EQ(tx.pages.size(), 1U);
    EXPECT_EQ(tx.pages[0].steps, 1);
    EXPECT_EQ(tx.hold_request, (kivra::el::tx::Duration{0, 300'000'000}));
    Tx repeat;
    repeat.hold_tick = true;
    Drag held;  // a repeat carries no position
    b.drag("k", c.jumps, held, repeat);
    EXPECT_EQ(repeat.pages.size(), 1U) << "the pointer is still below the thumb";
    EXPECT_EQ(repeat.hold_request, (kivra::el::tx::Duration{0, 60'000'000}));
    // Once the thumb has come under the pointer the repeats go on, without paging.
    b.report(scroll_at(700, 900, 300), false, Frame{true, true, 1.5});
    Tx later;
    later.hold_tick = true;
    b.drag("k", c.jumps, held, later);
    EXPECT_TRUE(later.pages.empty());
    EXPECT_TRUE(later.hold_request);
  }
}

TEST(KitScrollBar, RegistryHoldsAtMost256Bars) {
  // Other tests of this thread may have made bars already: fill up from wherever it stands.
  std::string last;
  for (int i = 0; registry_size() != 256 && i < 600; ++i) (void)bar(1, last = "bar" + std::to_string(i));
  ASSERT_EQ(registry_size(), 256U);
  const auto known = bar(1, last);
  EXPECT_EQ(known, bar(1, last)) << "a known key keeps its bar";
  EXPECT_EQ(registry_size(), 256U);
  (void)bar(1, "one more");
  EXPECT_EQ(registry_size(), 1U) << "the 257th key clears the registry";
  EXPECT_NE(bar(1, last), known) << "a forgotten bar starts again";
}

TEST(KitScrollBar, WrapsTheContentWithBoundParts) {
  const kit::Kit kit = kit::Kit::neutral(false);
  const kivra::runtime::system_settings::ScrollBarScope scope(kivra::runtime::system_settings::ScrollBarPrefs{}, 77);
  const kivra::el::El e = scroll_bar(kit, "list", "scroll", kivra::el::group().scroll_y());
  EXPECT_EQ(e.key_text, "list");
  ASSERT_EQ(e.kids.size(), 2U);
  EXPECT_EQ(e.kids[0].key_text, "scroll");
  const kivra::el::El* track = testing::find(e, "scroll-bar");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->style.to_style().height.value, 0.0F) << "nothing recorded: no bar";
  ASSERT_EQ(track->live_bindings.size(), 2U);
  EXPECT_EQ(track->live_bindings[0].source, bar(77, "list")->track_source.source()) << "the runtime's own bar";
  EXPECT_EQ(testing::find(e, "thumb")->live_bindings.size(), 2U);
  EXPECT_EQ(testing::find(e, "thumb-slot")->live_bindings.size(), 1U);
}

// The bar in a runtime: a wheel scroll reaches it through the content's scroll watch, and the
// thumb is drawn where the bar's sources put it.
struct Rows {};
kivra::el::El rows_view(Rows&) {
  std::vector<kivra::el::El> rows;
  for (int i = 0; i < 40; ++i) {
    kivra::el::El row = kivra::el::group().key("r" + std::to_string(i)).h(30);
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  kivra::el::El list = kivra::el::group().scroll_y().column().size(200, 300).children(std::move(rows));
  return scroll_bar(kit::Kit::neutral(false), "bar", "scroll", std::move(list)).size(200, 300);
}

TEST(KitScrollBar, AWheelScrollInTheRuntimeMovesTheThumbWithoutARebuild) {
  kivra::testing::Harness<Rows> h(Rows{}, rows_view, 200, 300);
  h.advance(0.0);
  h.advance(1.0 / 60);
  const std::uint64_t commits = h.runtime().arena().commit_count;
  auto& r = h.runtime();
  r.wheel_input(kivra::input::canvas_input::WheelEvent{0, -120, 100, 150, 1});
  for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
  const std::shared_ptr<Bar> b = bar(r.window().scroll_bar_host_id, "bar");
  EXPECT_GT(b->scroll.y, 0.0F);
  EXPECT_EQ(b->scroll.max_y, 900.0F);
  EXPECT_EQ(b->mode, 3) << "the defaults are overlay bars";
  EXPECT_EQ(mode(b->opacity_source), Mode::Animate) << "the scroll flashed the bar and faded it";
  EXPECT_GT(b->hide_at, 0.0);
  EXPECT_EQ(value(b->slot_source)[1], geometry(b->scroll, *b->style).thumb_offset);
  EXPECT_EQ(r.arena().commit_count, commits) << "scrolling rebuilt nothing";
}

// Rows that take presses are the hover target wherever the pointer is over them; the bar still
// follows the pointer into its hot zone over them and out of it.
struct Buttons {};
kivra::el::El buttons_view(Buttons&) {
  std::vector<kivra::el::El> rows;
  using namespace kivra::el::handler_kinds;
  for (int i = 0; i < 40; ++i) {
    kivra::el::El row = kivra::el::group().key("r" + std::to_string(i)).h(30).w_full().on_press(
        handler<void(States&, Tx&)>([](States&, Tx&) {}));
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  kivra::el::El list = kivra::el::group().scroll_y().column().size(200, 300).children(std::move(rows));
  return scroll_bar(kit::Kit::neutral(false), "buttons", "scroll", std::move(list)).size(200, 300);
}

TEST(KitScrollBar, ThePointerIsFollowedOverTheContentsOwnHoverTargets) {
  kivra::testing::Harness<Buttons> h(Buttons{}, buttons_view, 200, 300);
  h.advance(0.0);
  h.advance(1.0 / 60);
  const std::uint64_t commits = h.runtime().arena().commit_count;
  h.move(50, 150);
  h.advance(1.0 / 60);
  const std::shared_ptr<Bar> b = bar(h.runtime().window().scroll_bar_host_id, "buttons");
  ASSERT_EQ(b->mode, 3);
  EXPECT_FALSE(b->near);
  // Right 20 points, over the same row: near, held visible, not over the thumb's column.
  h.move(185, 150);
  h.advance(1.0 / 60);
  EXPECT_TRUE(b->near);
  EXPECT_FALSE(b->hovered);
  EXPECT_EQ(b->hide_at, std::numeric_limits<double>::infinity());
  h.move(195, 160);
  h.advance(1.0 / 60);
  EXPECT_TRUE(b->hovered) << "over the thumb's column";
  h.move(50, 160);
  h.advance(1.0 / 60);
  EXPECT_FALSE(b->near);
  EXPECT_FALSE(b->hovered);
  EXPECT_LT(b->hide_at, std::numeric_limits<double>::infinity()) << "leaving the hot zone fades the bar";
  EXPECT_EQ(h.runtime().arena().commit_count, commits) << "pointing rebuilt nothing";
}

}  // namespace
}  // namespace kivra_kit::scroll_bar
