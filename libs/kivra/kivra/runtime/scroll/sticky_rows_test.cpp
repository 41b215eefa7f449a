#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <array>

#include "kivra/el/memo.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::El unshrunk(el::El e) {
  e.style.set_flex_shrink(0.0F);
  return e;
}

el::El sticky_row(std::string key, float height, el::Sticky setting, color::Color fill) {
  return unshrunk(el::group().key(std::move(key)).size(300, height).bg(fill).sticky(std::move(setting)));
}

// A grouped list of 20 sections in a 400-point view: a 24-point `Top` header and five 40-point
// rows each (rows numbered through the list), section 3 with a nested part whose 20-point header
// sticks 24 points down, under the outer one, and a `Bottom` footer right inside the list.
el::El sections_list(Recording&) {
  el::El list = el::group().key("list").size(300, 400).column().scroll_y().reveal_margin(8);
  int row = 0;
  const auto rows = [&](el::El section, int count) {
    for (int j = 0; j < count; ++j, ++row) {
      const float shade = row % 2 == 0 ? 0.9F : 0.8F;
      section = std::move(section).child(unshrunk(el::group().key("row-" + std::to_string(row)).size(300, 40).bg({shade, shade, shade, 1})));
    }
    return section;
  };
  for (int s = 0; s < 20; ++s) {
    el::Sticky top{el::StickyEdge::Top, 0.0F, false, {}};
    if (s == 0) top.shadows.push_back(el::Shadow{0, 2, 4, 0, {0, 0, 0, 0.5F}, false});
    el::El section = unshrunk(el::group().key("s" + std::to_string(s)).column());
    section = std::move(section).child(sticky_row("h" + std::to_string(s), 24, top, {0.2F, 0.3F, 0.8F, 1}));
    section = rows(std::move(section), s == 3 ? 2 : 5);
    if (s == 3) {
      el::El sub = unshrunk(el::group().key("sub").column())
                       .child(sticky_row("sh", 20, el::Sticky{el::StickyEdge::Top, 24.0F, false, {}}, {0.8F, 0.4F, 0.1F, 1}));
      section = std::move(section).child(rows(std::move(sub), 3));
    }
    list = std::move(list).child(std::move(section));
  }
  list = std::move(list).child(sticky_row("foot", 30, el::Sticky{el::StickyEdge::Bottom, 0.0F, false, {}}, {0.1F, 0.6F, 0.2F, 1}));
  return el::group().bg({1, 1, 1, 1}).child(unshrunk(std::move(list)));
}

struct Grouped {
  Harness<Recording> h{Recording{}, sections_list, 300, 400};
  Grouped() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
  std::uint32_t at(std::string_view path) { return r().find_path(path).value(); }
  const Rect& box(std::string_view path) { return r().arena().nodes[at(path)].box; }
  types::ScrollState& list() { return test_access(r()).scrolling().scrolls.at(test_access(r()).arena().nodes[at("list")].id); }
  // Scrolls to `y` and paints.
  void scroll(double y) {
    list().y = y;
    h.advance(0.016);
  }
  float painted_y(std::string_view path) { return r().paint().paint_scratch.screen[at(path)][1]; }
  float shift(std::string_view path) { return r().paint().paint_scratch.stuck_shift[at(path)]; }
};

TEST(StickyRows, ATopHeaderHoldsToTheVisibleTopUntilTheEndOfItsSectionPushesItOut) {
  Grouped g;
  ASSERT_TRUE(g.r().scrolling().has_sticky);
  const float top = g.box("list").y0;
  const float s4 = g.box("list/s4").y0 - top;
  const float s4_end = g.box("list/s4").y1 - top;
  g.scroll(s4 + 10);
  EXPECT_FLOAT_EQ(g.painted_y("list/s4/h4"), top) << "at the visible top while the section reaches below";
  EXPECT_FLOAT_EQ(g.shift("list/s4/h4"), 10.0F);
  EXPECT_FLOAT_EQ(g.painted_y("list/s4/row-21"), g.box("list/s4/row-21").y0 - s4 - 10) << "its rows scroll on";
  EXPECT_FLOAT_EQ(g.shift("list/s5/h5"), 0.0F) << "the next header is still below the top";
  g.scroll(s4_end - 10);
  EXPECT_FLOAT_EQ(g.painted_y("list/s4/h4"), top + 10 - 24) << "moved up with its section's end";
  g.scroll(s4_end + 5);
  EXPECT_FLOAT_EQ(g.painted_y("list/s5/h5"), top) << "the next section's header takes its place";

  // Stuck rows are drawn, and hit, above the rows scrolling under them: the header's region
  // comes after its section's rows.
  g.scroll(s4 + 50);
  const auto& order = ScrollingSteps::sticky_paint_order(g.r(), static_cast<std::uint32_t>(test_access(g.r()).arena().nodes.size()));
  const auto pos = [&](std::string_view path) { return std::ranges::find(order, g.at(path)) - order.begin(); };
  EXPECT_GT(pos("list/s4/h4"), pos("list/s4/row-21"));
  EXPECT_LT(pos("list/s4/h4"), pos("list/s5")) << "its subtree stays inside its section's";
}

TEST(StickyRows, ABottomFooterBelowTheViewIsPulledUpToItsOffsetAboveTheVisibleBottom) {
  Grouped g;
  const Rect list = g.box("list");
  g.scroll(0);
  EXPECT_FLOAT_EQ(g.painted_y("list/foot") + 30, list.y1) << "its bottom on the visible bottom";
  EXPECT_LT(g.shift("list/foot"), 0.0F);
  g.scroll(g.list().y_max);
  EXPECT_FLOAT_EQ(g.shift("list/foot"), 0.0F) << "in view at the end: not moved";
}

TEST(StickyRows, StuckShadowsShowOnlyWhileTheRowIsStuckGrowingInOverEightPoints) {
  Grouped g;
  // The first header's shadow is the list's only blurred one (kind 1).
  const auto shadow_alpha = [&](double y) -> std::optional<float> {
    g.scroll(y);
    for (const render::Instance& i : g.r().draw_list()) {
      if (i.kind() == 1.0F) return i.fill[3];
    }
    return std::nullopt;
  };
  EXPECT_FALSE(shadow_alpha(0)) << "not stuck: no shadow";
  const auto full = shadow_alpha(8);
  const auto three = shadow_alpha(3);
  ASSERT_TRUE(full && three);
  EXPECT_NEAR(*three / *full, 3.0F / 8.0F, 1e-4F) << "stuck by 3 points: 3/8 of its opacity";
  EXPECT_NEAR(shadow_alpha(4).value_or(0.0F) / *full, 0.5F, 1e-4F) << "4 points past its pin: half its stuck shadow";
  EXPECT_FLOAT_EQ(shadow_alpha(20).value_or(0.0F), *full) << "by 8 points or more: full";
}

// A list that fades 15 points at its top and bottom: a header stuck to its top is not faded by
// that fade, which ramps over the rows scrolling under it, while a stuck header inside a section
// with a 6-point top fade of its own fades by the section's, from the section's drawn top.
TEST(StickyRows, AStuckRowFadesOnItsPinnedEdgeAsTheNodesBetweenItAndItsContainerFadeNotByTheContainersFade) {
  Harness<Recording> h(
      Recording{},
      [](Recording&) {
        el::El list = el::group().key("list").size(300, 200).column().scroll_y().clip_fade(0, 15, 0, 15);
        list = std::move(list).child(sticky_row("head", 24, el::Sticky{el::StickyEdge::Top, 0.0F, false, {}}, {0.2F, 0.3F, 0.8F, 1}));
        for (int j = 0; j < 5; ++j) {
          list = std::move(list).child(unshrunk(el::group().key("row-" + std::to_string(j)).size(300, 40).bg({0.9F, 0.9F, 0.9F, 1})));
        }
        el::El section = unshrunk(el::group().key("sec").column().clip_fade(0, 6, 0, 0))
                             .child(sticky_row("sh", 20, el::Sticky{el::StickyEdge::Top, 24.0F, false, {}}, {0.8F, 0.4F, 0.1F, 1}));
        for (int j = 0; j < 10; ++j) section = std::move(section).child(unshrunk(el::group().size(300, 40).bg({0.7F, 0.7F, 0.7F, 1})));
        return el::group().child(unshrunk(std::move(list).child(std::move(section))));
      },
      300, 300);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto at = [&](std::string_view path) { return r.find_path(path).value(); };
  const auto scroll = [&](double y) {
    test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[at("list")].id).y = y;
    h.advance(0.016);
  };
  // The top fade width a node's first record carries, in device pixels as half-float bits.
  const auto top_fade = [&](std::string_view path) -> std::optional<std::uint32_t> {
    const render::Vec4& seen = test_access(r).paint().paint_scratch.screen[at(path)];
    for (const render::Instance& i : r.draw_list()) {
      if (i.kind() == 0.0F && i.rect[1] == seen[1] && i.rect[3] == seen[3]) return i.fade[0] >> 16;
    }
    return std::nullopt;
  };
  scroll(30);
  ASSERT_FLOAT_EQ(r.paint().paint_scratch.stuck_shift[at("list/head")], 30.0F);
  EXPECT_EQ(top_fade("list/row-0"), render::half_bits(15.0F)) << "the rows under it fade fully, 30 points scrolled";
  EXPECT_EQ(top_fade("list/head"), 0U) << "the stuck header is not faded by the list's own fade";

  const float sec_top = r.arena().nodes[at("list/sec")].box.y0 - r.arena().nodes[at("list")].box.y0;
  scroll(sec_top + 50);
  ASSERT_GT(r.paint().paint_scratch.stuck_shift[at("list/sec/sh")], 0.0F);
  EXPECT_EQ(top_fade("list/sec/sh"), render::half_bits(6.0F)) << "the section's own fade reaches its stuck header";
  const float drawn_sec_top = r.paint().paint_scratch.screen[at("list/sec")][1];
  EXPECT_EQ(ScrollingSteps::stuck_fade(r, at("list/sec"), at("list"), 1, true), (sticky::Fade{6.0F, drawn_sec_top}));
  EXPECT_EQ(ScrollingSteps::stuck_fade(r, at("list/sec"), at("list"), 1, false), (sticky::Fade{6.0F, drawn_sec_top}));
  EXPECT_EQ(ScrollingSteps::stuck_fade(r, at("list/sec"), at("list"), 3, true), (sticky::Fade{0.0F, 1'000'000.0F}))
      << "the section fades nothing at its bottom: the second set gives none";
}

TEST(StickyRows, CoveredTopIsNoneInsideAWholeStuckHeaderAndTheLowerOfTwoNestedHeadersBelow) {
  Grouped g;
  const float top = g.box("list").y0;
  // Deep into the nested part of section 3: both its headers are stuck, 24 + 20 points.
  g.scroll(g.box("list/s3/sub").y0 - top + 60);
  ASSERT_GT(g.shift("list/s3/sub/sh"), 0.0F);
  EXPECT_EQ(ScrollingSteps::covered_top(g.r(), "list", "h3"), std::nullopt) << "the target shows whole in its stuck header";
  EXPECT_DOUBLE_EQ(ScrollingSteps::covered_top(g.r(), "list", "row-14").value(), 44.0);
  EXPECT_DOUBLE_EQ(ScrollingSteps::covered_top(g.r(), "missing", "row-14").value(), 0.0);

  // A nearest reveal of a row above the view puts its top the two headers plus the margin below
  // the visible top.
  test_access(g.r()).frame().pending.reveals.push_back(el::tx::ScrollReveal{"row-17", std::nullopt, 0, false});
  g.h.advance(0.016);
  EXPECT_FLOAT_EQ(g.painted_y("list/s3/sub/row-17"), top + 44 + 8);
  ASSERT_EQ(g.r().scrolling().reveals.size(), 0U) << "nothing moves under it: the record is dropped at the frame's end";
}

TEST(StickyRows, AKeptPositionPinsTheStuckHeaderAboveItAtItsStuckPlace) {
  Grouped g;
  const float top = g.box("list").y0;
  g.scroll(g.box("list/s6").y0 - top + 30);
  const auto capture = [&](bool anchored, const char* key) {
    el::tx::Tx tx;
    tx.keeps.push_back(key);
    test_access(g.r()).scrolling().keeps.clear();
    test_access(g.r()).scrolling().anchored_rebuild = anchored;
    FrameSteps::capture_keeps(g.r(), tx);
    EXPECT_TRUE(tx.keeps.empty()) << "the requests are consumed";
  };
  capture(false, "list/s6/h6");
  EXPECT_TRUE(g.r().scrolling().keeps.empty()) << "without an anchored rebuild keep requests are dropped";
  // A row beside the stuck header, not inside it, pins nothing.
  capture(true, "list/s6/row-31");
  ASSERT_EQ(g.r().scrolling().keeps.size(), 1U);
  EXPECT_EQ(g.r().scrolling().keeps[0].container, "list");
  EXPECT_EQ(g.r().scrolling().keeps[0].stuck_row, std::nullopt);
  EXPECT_FLOAT_EQ(g.r().scrolling().keeps[0].offset, g.painted_y("list/s6/row-31") - top);
  capture(true, "list/s6/h6");
  ASSERT_EQ(g.r().scrolling().keeps.size(), 1U);
  const sticky::Keep& keep = test_access(g.r()).scrolling().keeps[0];
  EXPECT_EQ(keep.stuck_row, "list/s6/h6");
  EXPECT_FLOAT_EQ(keep.stuck_row_offset, 0.0F);
  EXPECT_FLOAT_EQ(keep.offset, 0.0F);
  // While the record lives the header sticks where it was, whatever its own setting says.
  const auto pinned = ScrollingSteps::sticky_of(g.r(), g.at("list/s6/h6"));
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->edge, el::StickyEdge::Top);
  EXPECT_FALSE(ScrollingSteps::sticky_of(g.r(), g.at("list/s6/row-31")));
  // Nothing animates in the list: the record does not outlive the next frame.
  g.h.advance(0.016);
  EXPECT_TRUE(g.r().scrolling().keeps.empty());
}

// A node anchored to a key: to itself, to a node anchored back, or to a key nobody carries.
el::El anchor_chains(Recording&) {
  const auto pinned = [](std::string key, std::string to) {
    return unshrunk(el::group().key(key).size(40, 20).anchor(el::Anchor{.key = std::move(to), .gap = 4.0F, .side = 1, .placed = false}));
  };
  el::El list = el::group().key("list").size(300, 200).column().scroll_y();
  list = std::move(list).child(unshrunk(el::group().key("spacer").size(300, 100)));
  list = std::move(list).child(unshrunk(el::group().key("target").size(100, 30)));
  list = std::move(list).child(pinned("self", "self")).child(pinned("a", "b")).child(pinned("b", "a"));
  list = std::move(list).child(pinned("lost", "nobody")).child(pinned("beside", "target"));
  list = std::move(list).child(unshrunk(el::group().key("tail").size(300, 600)));
  return el::group().child(unshrunk(std::move(list)));
}

TEST(StickyRows, AnAnchoredTargetEndsOnAnchorCyclesAndSitsBesideItsAnchorElsewhere) {
  Harness<Recording> h(Recording{}, anchor_chains, 300, 300);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id).y = 50;
  h.advance(0.016);
  const auto shown = [&](std::string_view path) { return sticky::anchored_target(r, *r.find_path(path), 300, 300); };
  const auto scrolled = [&](std::string_view path) {
    Rect b = r.arena().nodes[*r.find_path(path)].box;
    return Rect{b.x0, b.y0 - 50, b.x1, b.y1 - 50};
  };
  // Only an earlier node anchors: one naming itself, a later node or nobody shows where its
  // parent put it, scrolled with the list.
  for (const char* path : {"list/self", "list/lost", "list/a"}) {
    EXPECT_FLOAT_EQ(shown(path).y0, scrolled(path).y0) << path;
    EXPECT_FLOAT_EQ(shown(path).x0, scrolled(path).x0) << path;
  }
  // Of two nodes anchored to each other, the later sits below the earlier's scrolled place.
  const Rect b = shown("list/b");
  const Rect a_scrolled = scrolled("list/a");
  EXPECT_FLOAT_EQ(b.y0, a_scrolled.y1 + 4) << "below its anchor by the gap";
  EXPECT_FLOAT_EQ(b.x0, std::max(a_scrolled.x0, 8.0F));
  const Rect beside = shown("list/beside");
  EXPECT_FLOAT_EQ(beside.y0, scrolled("list/target").y1 + 4);
}

// A 200-point menu that fits only when there is room above or below its trigger, and the
// trigger, row 10 of a 300-point list, laid out at 400..440.
el::El menu_under_row(Recording& rec) {
  el::El list = el::group().key("list").size(300, 300).column().scroll_y();
  for (int i = 0; i < 20; ++i) {
    list = std::move(list).child(unshrunk(el::group().key(i == 10 ? "trigger" : "row-" + std::to_string(i)).size(300, 40)));
  }
  el::El root = el::group().child(unshrunk(std::move(list)));
  if (!rec.lines.empty()) {
    root = std::move(root).child(unshrunk(el::group().key("menu").size(200, 200).anchor(el::Anchor{.key = "trigger", .gap = 4.0F, .fit = true, .side = 1})));
  }
  return root;
}

TEST(StickyRows, AMenuAnchoredInAScrolledListFitsTheRoomWhereItsTriggerShows) {
  Harness<Recording> h(Recording{}, menu_under_row, 300, 300);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  // Scrolled by 300 the trigger shows at 100..140: 88 points above it, 148 below, so the menu is
  // limited to the room below (less the clamp's margin and half a point). Measured where it was
  // laid out, 388 points above would have taken it whole.
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id).y = 300;
  h.state().lines.push_back("open");
  r.request_rebuild();
  h.advance(0.016);
  const auto menu = r.first_keyed("menu");
  ASSERT_TRUE(menu);
  EXPECT_FLOAT_EQ(r.arena().nodes[*menu].box.height(), 147.0F);

  // At rest the trigger shows where it was laid out, and the menu fits above it.
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id).y = 0;
  r.request_rebuild();
  h.advance(0.016);
  EXPECT_FLOAT_EQ(r.arena().nodes[*r.first_keyed("menu")].box.height(), 200.0F);
}

// The headless frame: the real renderer on lavapipe, against its PNG under tests/kivra_render
// within 2/255 a channel; KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew.
constexpr std::uint32_t kStickyWidth = 300;
constexpr std::uint32_t kStickyHeight = 400;
constexpr float kStickyHeader = 24.0F;
constexpr float kStickyMargin = 8.0F;

// 20 sections of a 24-point blue header that sticks to the top, with a shadow while stuck, and
// five 40-point rows in two greys (row 77 red); a green footer sticks to the bottom.
el::El golden_sections(testing::Recording&) {
  el::El list = el::group().key("list").size(300, 400).column().scroll_y().reveal_margin(kStickyMargin);
  for (int s = 0, row = 0; s < 20; ++s) {
    el::Sticky top{el::StickyEdge::Top, 0.0F, false, {el::Shadow{0, 2, 4, 0, {0, 0, 0, 0.6F}, false}}};
    // Unkeyed sections: "list/row-77" names the row across its section's index segment.
    el::El section = unshrunk(el::group().column())
                         .child(unshrunk(el::group().key("h" + std::to_string(s)).size(300, kStickyHeader).bg({0.2F, 0.3F, 0.8F, 1}).sticky(top)));
    for (int j = 0; j < 5; ++j, ++row) {
      const float shade = row % 2 == 0 ? 0.92F : 0.8F;
      const color::Color fill = row == 77 ? color::Color{0.9F, 0.2F, 0.2F, 1} : color::Color{shade, shade, shade, 1};
      section = std::move(section).child(unshrunk(el::group().key("row-" + std::to_string(row)).size(300, 40).bg(fill)));
    }
    list = std::move(list).child(std::move(section));
  }
  list = std::move(list).child(
      unshrunk(el::group().key("foot").size(300, 30).bg({0.1F, 0.6F, 0.2F, 1}).sticky(el::Sticky{el::StickyEdge::Bottom, 0.0F, false, {}})));
  return el::group().bg({1, 1, 1, 1}).child(unshrunk(std::move(list)));
}

// Memoised rows of which one may stick: which row, whether it sticks now, and a spacer row before
// them that moves them one place on.
struct MaybeStickyRows {
  int row = 0;
  bool sticks = false;
  bool spacer = false;
  int turn = 0;  // shown by the view, so that each turn builds it again
};

el::El maybe_sticky_rows(MaybeStickyRows& s) {
  el::El list = el::group().key("list").size(300, 400).column().scroll_y();
  if (s.spacer) std::move(list).child(el::group().key("spacer").h(0));
  for (int i = 0; i < 5; ++i) {
    const bool sticks = s.sticks && i == s.row;
    std::move(list).child(el::memo("maybe-sticky" + std::to_string(i) + (sticks ? "-sticks" : ""), [i, sticks] {
      el::El row = unshrunk(el::group().key("row" + std::to_string(i)).size(300, 40).child(el::text("Row").key("label")));
      return sticks ? std::move(row).sticky(el::Sticky{}) : row;
    }));
  }
  return el::group().column().child(std::move(list)).child(el::text(std::to_string(s.turn)).key("turn"));
}

// Whether the tree holds a sticky row, read from the committed flags, against a read of every
// element: while the memoised rows around the row that sticks (first, in the middle or last) are
// taken over whole, after it stops sticking and sticks again, and after the rows move one place on.
TEST(StickyRows, TheTreeHoldsAStickyRowExactlyWhileAnElementOfItSticks) {
  struct Turn {
    const char* what;
    bool sticks;
    bool spacer;
  };
  const Turn turns[] = {
      {"nothing changes", true, false},        {"nothing changes again", true, false},
      {"the row stops sticking", false, false}, {"nothing changes after it stopped", false, false},
      {"the row sticks again", true, false},   {"the rows move one place on", true, true},
      {"nothing changes after the move", true, true},
  };
  for (const int row : {0, 2, 4}) {
    Harness<MaybeStickyRows> h(MaybeStickyRows{row, true, false, 0}, maybe_sticky_rows);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    double now = 0.01;
    for (const Turn& turn : turns) {
      const std::string what = std::string(turn.what) + ", row " + std::to_string(row);
      r.run_with_tx([&turn](states::States& s, el::tx::Tx&) {
        MaybeStickyRows& rows = s.get<MaybeStickyRows>();
        ++rows.turn;
        rows.sticks = turn.sticks;
        rows.spacer = turn.spacer;
        return true;
      });
      h.advance(now);
      now += 0.01;
      EXPECT_FALSE(r.commit().apply_scratch.moved_nodes.empty()) << what << ": rows were taken over whole";
      const bool any = std::ranges::any_of(r.commit().retained_tree.nodes, [](const BuiltNode& b) {
        return b.element().rare && b.element().rare->sticky;
      });
      EXPECT_EQ(any, turn.sticks) << what;
      EXPECT_EQ(r.scrolling().has_sticky, any) << what;
    }
  }
}

TEST(StickyOnGpu, AGroupedListRevealedToRow77ShowsItBelowItsStuckStickyHeaderAndMatchesItsGolden) {
  testing::Harness<testing::Recording> h(testing::Recording{}, golden_sections, kStickyWidth, kStickyHeight);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  // From the end of the list, so that the row lies above the view and its top is what is shown.
  const std::uint32_t list = *r.find_path("list");
  types::ScrollState& state = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[list].id);
  state.y = 1e6;
  h.advance(1.0 / 60.0);
  test_access(r).frame().pending.reveals.push_back(el::tx::ScrollReveal{"list/row-77", std::nullopt, 0, false});
  h.advance(1.0 / 60.0);
  const std::uint32_t row = r.first_keyed("list/row-77").value();
  const std::uint32_t header = r.first_keyed("list/h15").value();
  EXPECT_FLOAT_EQ(r.paint().paint_scratch.screen[header][1], 0.0F) << "row 77's section header is stuck at the top";
  EXPECT_FLOAT_EQ(r.paint().paint_scratch.screen[row][1], kStickyHeader + kStickyMargin) << "the row sits the header plus the margin below";

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format((*gpu)->device, kStickyWidth, kStickyHeight, format);
  render::Renderer renderer((*gpu)->device, format);
  renderer.prepare((*gpu)->device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kStickyWidth, kStickyHeight);
  auto encoder = (*gpu)->device.create_command_encoder("sticky list");
  renderer.draw(encoder, target.view, {0, 0, 0, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read((*gpu)->device);

  // The row's colour just below its top, and the header's above it.
  const auto probe = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kStickyWidth + x) * 4;
    return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
  };
  const int top = static_cast<int>(kStickyHeader + kStickyMargin);
  const auto row_colour = probe(150, top + 20);
  EXPECT_EQ(probe(150, top + 1), row_colour) << "row 77 starts at the header's height plus the margin";
  EXPECT_GT(row_colour[0], row_colour[2] + 100) << "and it is the red row";
  EXPECT_GT(probe(150, 12)[2], probe(150, 12)[0] + 50) << "the blue header above it";
  render::expect_golden("sticky_list.png", kStickyWidth, kStickyHeight, rgba);
}

}  // namespace
}  // namespace kivra::runtime
