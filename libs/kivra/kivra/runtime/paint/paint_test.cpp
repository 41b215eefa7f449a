#include <gtest/gtest.h>

#include "kivra/el/cursor.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

std::size_t paint_count(const RuntimeCore& r, float kind) {
  std::size_t n = 0;
  for (const render::Instance& i : r.draw_list()) n += i.kind() == kind ? 1 : 0;
  return n;
}

TEST(PaintBuild, AnEmptyTreeGivesEmptyListsAndAbsentNodesDrawNothing) {
  Harness<Recording> empty(Recording{}, [](Recording&) { return el::group(); });
  empty.advance(0.0);
  EXPECT_EQ(empty.display_text(), "");

  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::group().key("box").size(50, 50).bg({1, 0, 0, 1}).focusable()).child(
        el::group().key("other").size(50, 50).bg({0, 1, 0, 1}).help("tip"));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(paint_count(r, 0), 2U);
  EXPECT_EQ(r.paint().display.hits.size(), 1U);
  EXPECT_EQ(r.paint().display.help.size(), 1U);
  test_access(r).motion().scene.unmount(test_access(r).arena().nodes.at(*r.find_path("box")).id);
  test_access(r).motion().scene.unmount(test_access(r).arena().nodes.at(*r.find_path("other")).id);
  h.advance(0.01);
  EXPECT_EQ(paint_count(r, 0), 0U) << "nodes absent from the scene draw nothing";
  EXPECT_TRUE(r.paint().display.hits.empty());
  EXPECT_TRUE(r.paint().display.help.empty());
}

// A button that runs past the bottom of a scrolling list shows only its top half, and only that
// half takes presses: one on the hidden half reaches the window's own press under the list.
TEST(PaintBuild, AButtonHalfOutOfAScrollingListTakesPressesOnItsShownHalfAlone) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    const auto fixed = [](el::El e) {
      e.style.set_flex_shrink(0.0F);
      return e;
    };
    const auto pressed = [](std::string what) {
      return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [what](states::States& st, el::tx::Tx&) { st.get<Recording>().lines.push_back(what); });
    };
    return el::group()
        .size(200, 200)
        .column()
        .child(fixed(el::group()
                   .key("list")
                   .size(200, 100)
                   .column()
                   .scroll_y()
                   .child(fixed(el::group().size(200, 80)))
                   .child(fixed(el::group().key("inside").size(200, 40).bg({1, 0, 0, 1}).on_press(pressed("inside"))))
                   .child(fixed(el::group().size(200, 200)))))
        .on_press(pressed("behind"));
  });
  RuntimeCore& r = h.runtime();
  h.advance(0.0);
  const types::NodeId inside = r.arena().nodes.at(*r.find_path("list/inside")).id;
  const auto region = std::ranges::find_if(r.paint().display.hits, [&](const paint::Region& g) { return g.id == inside; });
  ASSERT_NE(region, r.paint().display.hits.end());
  EXPECT_FLOAT_EQ(region->rect.y0, 80.0F);
  EXPECT_FLOAT_EQ(region->rect.y1, 100.0F) << "the region ends at the list's clip";

  const auto press = [&](float y) {
    h.press_at(100, y);
    h.advance(0.01);
    h.release_at(100, y);
    h.advance(0.01);
  };
  press(110);
  press(90);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"behind", "inside"}));
}

// Only what answers the user takes hits: a drop zone alone, or a layout watcher, lets presses
// through to what lies under it, while a focusable group takes them. A zone that is also a
// button lies under its own hit, and a child painted over it lies above its drop region.
TEST(PaintBuild, HitsGoToWhatAnswersTheUserAndDropRegionsAreStampedBeforeTheirOwnHits) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    const auto row = [](const char* key) { return el::group().key(key).size(100, 20); };
    const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
    const auto watch = el::handler_kinds::handler<void(states::States&, float, float, float, float, el::tx::Tx&)>(
        [](states::States&, float, float, float, float, el::tx::Tx&) {});
    return el::group()
        .column()
        .child(row("zone").on_drop({}))
        .child(row("watcher").on_layout(watch))
        .child(row("focusable").focusable())
        .child(row("shaped").cursor(cursor::Cursor{cursor::CursorKind::Pointer}))
        .child(row("button").on_press(press).on_drop({}).child(el::group().key("inner").size(10, 10).on_press(press)));
  });
  h.advance(0.0);
  const RuntimeCore& r = h.runtime();
  std::vector<std::string> hits;
  for (const paint::Region& g : r.paint().display.hits) hits.push_back(*g.path);
  EXPECT_EQ(hits, (std::vector<std::string>{"focusable", "shaped", "button", "button/inner"}));
  ASSERT_EQ(r.paint().display.drops.size(), 2U);
  EXPECT_EQ(*r.paint().display.drops[0].path, "zone");
  EXPECT_EQ(r.paint().display.drops[0].before, 0U);
  EXPECT_EQ(*r.paint().display.drops[1].path, "button");
  EXPECT_EQ(r.paint().display.drops[1].before, 2U) << "the button's own hit is the first entry above its drop region";
}

// A button on its way out still shows, but takes no presses, drops or help.
TEST(PaintBuild, AnExitingButtonHasNoHitDropOrHelpRegion) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    const auto press = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
    return el::group().column().child(
        el::group().key("button").size(100, 20).bg({1, 1, 1, 1}).on_press(press).on_drop({}).help("Send"));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const types::NodeId button = r.arena().nodes.at(r.find_path("button").value()).id;
  const auto regions_of = [&] {
    std::size_t n = 0;
    for (const paint::Region& g : r.paint().display.hits) n += g.id == button ? 1 : 0;
    for (const paint::Region& g : r.paint().display.drops) n += g.id == button ? 1 : 0;
    for (const paint::HelpCandidate& c : r.paint().paint_scratch.help_candidates) n += c.id == button ? 1 : 0;
    return n;
  };
  EXPECT_EQ(regions_of(), 3U) << "a hit, a drop region and a help candidate while it stays";
  test_access(r).motion().scene.hold_leaving(button);
  h.advance(0.01);
  ASSERT_TRUE(NodeSteps::is_exiting(r, r.find_path("button").value()));
  EXPECT_EQ(regions_of(), 0U) << "none once it leaves";
}

// Paint draws a node as the scene presents it: an entrance that starts at half size grows about
// the box's centre, and a fill the commit animates passes between its two colours.
TEST(PaintBuild, ABoxIsDrawnAtItsPresentedScaleAndFill) {
  struct Card {
    bool shown = false;
    bool blue = false;
  };
  Harness<Card> h(Card{}, [](Card& c) {
    el::El root = el::group().size(200, 120);
    if (!c.shown) return root;
    kivra_motion::transition::Transition grow;
    grow.enter = {0.3F, 0.0F};
    grow.enter_pose.scale = 0.5F;
    grow.enter_pose.wide_scale = true;
    const color::Color fill = c.blue ? color::Color{0, 0, 1, 1} : color::Color{1, 0, 0, 1};
    return std::move(root).child(el::group().key("card").size(100, 60).bg(fill).transition(grow));
  });
  RuntimeCore& r = h.runtime();
  r.set_pixel_scale(1.0F);
  h.advance(0.0);
  const auto card = [&r]() -> const render::Instance& {
    for (const render::Instance& i : r.draw_list()) {
      if (i.kind() == 0.0F) return i;
    }
    ADD_FAILURE() << "no box drawn";
    static const render::Instance none{};
    return none;
  };
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Card>().shown = true;
    return true;
  });
  h.advance(0.0);
  const double start = r.motion().scene.time();
  while (r.motion().scene.time() < start + 0.05 - 1e-9) h.advance(1.0 / 120);
  const render::Instance early = card();
  EXPECT_GT(early.rect[2], 50.0F);
  EXPECT_LT(early.rect[2], 99.0F) << "part way through growing";
  EXPECT_NEAR(early.rect[0] + early.rect[2] * 0.5F, 50.0F, 0.5F) << "about its centre";
  EXPECT_NEAR(early.rect[1] + early.rect[3] * 0.5F, 30.0F, 0.5F);
  while (r.motion().scene.time() < start + 1.0 - 1e-9) h.advance(1.0 / 60);
  EXPECT_EQ(card().rect, (render::Vec4{0, 0, 100, 60}));

  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Card>().blue = true;
    return true;
  });
  h.advance(0.0);
  const double turned = r.motion().scene.time();
  while (r.motion().scene.time() < turned + 0.05 - 1e-9) h.advance(1.0 / 120);
  const render::Vec4 between = card().fill;
  EXPECT_GT(between[0], 0.01F) << "still partly red";
  EXPECT_GT(between[2], 0.01F) << "already partly blue";
  while (r.motion().scene.time() < turned + 2.0 - 1e-9) h.advance(1.0 / 60);
  const render::Vec4 blue = card().fill;
  EXPECT_NEAR(blue[0], 0.0F, 1e-4);
  EXPECT_NEAR(blue[2], 1.0F, 1e-4);
}

// A box with motion that changes size glides its edges: its drawn width and height pass through
// the sizes between, on the same spring as its place, and land on the laid-out box. A box without
// motion of 1e-6 s takes its new size at once.
TEST(PaintBuild, ABoxWithMotionGlidesItsSizeAsItGlidesItsPlace) {
  struct Pill {
    bool narrow = false;
    bool moving = true;
  };
  Harness<Pill> h(Pill{}, [](Pill& p) {
    el::El pill = el::group().key("pill").absolute(p.narrow ? 40 : 20, 10).size(p.narrow ? 126 : 188, p.narrow ? 30 : 40).bg({1, 0, 0, 1});
    pill = std::move(pill).motion(p.moving ? 0.3F : 1e-6F, 0.0F);
    return el::group().size(300, 120).child(std::move(pill));
  });
  RuntimeCore& r = h.runtime();
  r.set_pixel_scale(1.0F);
  for (const bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "gliding" : "instant");
    r.run_with_tx([moving](states::States& s, el::tx::Tx&) {
      s.get<Pill>() = Pill{false, moving};
      return true;
    });
    for (int i = 0; i < 120; ++i) h.advance(1.0 / 60);
    ASSERT_EQ(r.drawn_rect(*r.find_path("pill")), (types::Rect{20, 10, 208, 50}));
    r.run_with_tx([](states::States& s, el::tx::Tx&) {
      s.get<Pill>().narrow = true;
      return true;
    });
    h.advance(0.0);
    std::vector<types::Rect> seen;
    for (int i = 0; i < 120; ++i) {
      h.advance(1.0 / 60);
      seen.push_back(r.drawn_rect(*r.find_path("pill")));
    }
    EXPECT_EQ(seen.back(), (types::Rect{40, 10, 166, 40})) << "it lands on its laid-out box";
    if (!moving) {
      EXPECT_EQ(seen.front(), seen.back()) << "at once";
      continue;
    }
    const types::Rect early = seen[3];
    EXPECT_GT(early.width(), 127.0F) << "part way";
    EXPECT_LT(early.width(), 187.0F);
    EXPECT_GT(early.height(), 30.5F);
    EXPECT_LT(early.height(), 39.5F);
    EXPECT_GT(early.x0, 20.5F) << "its place moves as well";
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_LE(std::abs(seen[i].width() - seen[i - 1].width()), 20.0F) << "no jump at frame " << i;
    }
  }
}

// A box sliding slowly at pixel scale 1 keeps its place between pixels on the way, rather than
// stepping a whole pixel at a time, and lands on whole pixels at rest, also from a laid-out
// place between pixels.
TEST(PaintBuild, ASlowlySlidingBoxGlidesBetweenPixelsAndRestsOnWholeOnes) {
  struct Slide {
    bool far = false;
  };
  Harness<Slide> h(Slide{}, [](Slide& s) {
    el::El box = el::group().key("box").absolute(s.far ? 16.4F : 10.3F, 10).size(40, 20).bg({1, 0, 0, 1});
    return el::group().size(300, 120).child(std::move(box).motion(1.0F, 0.0F));
  });
  RuntimeCore& r = h.runtime();
  r.set_pixel_scale(1.0F);
  for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
  ASSERT_EQ(r.drawn_rect(*r.find_path("box")), (types::Rect{10, 10, 50, 30})) << "10.3 rests on 10";
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Slide>().far = true;
    return true;
  });
  h.advance(0.0);
  std::vector<float> lefts;
  for (int i = 0; i < 150; ++i) {
    h.advance(1.0 / 60);
    const types::Rect at = r.drawn_rect(*r.find_path("box"));
    EXPECT_FLOAT_EQ(at.width(), 40.0F) << "frame " << i;
    lefts.push_back(at.x0);
  }
  EXPECT_EQ(lefts.back(), 16.0F) << "16.4 rests on 16";
  std::size_t between = 0;
  for (std::size_t i = 0; i < lefts.size(); ++i) {
    if (lefts[i] != std::floor(lefts[i])) ++between;
    if (i > 0) {
      EXPECT_GE(lefts[i], lefts[i - 1] - 0.05F) << "frame " << i;
      EXPECT_LT(lefts[i] - lefts[i - 1], 0.75F) << "no whole-pixel step at frame " << i;
    }
  }
  EXPECT_GT(between, 20U) << "on its way the box lies between pixels";
}

// A virtual list takes its new height at once when a row leaves, while the rows below slide up
// to their new places: they are drawn whole on their way, not cut at the list's new bottom (a
// meeting row that a search left alone vanished there and slid in cut off).
TEST(PaintBuild, RowsSlidingUpAVirtualListThatShrankAtOnceAreDrawnWhole) {
  struct Rows {
    bool first = true;
  };
  Harness<Rows> h(Rows{}, [](Rows& s) {
    auto source = std::make_shared<el::virtual_rows::RowSource>();
    source->count = s.first ? 2 : 1;
    source->key = [first = s.first](states::States&, std::uint64_t i) { return first && i == 0 ? "a" : "b"; };
    source->build = [first = s.first](states::States&, std::uint64_t i) {
      const bool red = !first || i == 1;
      el::El row = el::group().h(50).bg(red ? color::Color{1, 0, 0, 1} : color::Color{0, 1, 0, 1});
      row.style.set_flex_shrink(0.0F);
      return row;
    };
    el::El list = el::group().key("list").w(200).column().growth({}).virtual_rows(std::move(source), 50);
    list.style.set_flex_shrink(0.0F);
    return el::group().key("scroller").size(200, 300).column().scroll_y().child(std::move(list));
  });
  RuntimeCore& r = h.runtime();
  r.set_pixel_scale(1.0F);
  for (int i = 0; i < 60; ++i) h.advance(1.0 / 60);
  ASSERT_TRUE(r.find_path("list/b")) << h.arena_text();
  ASSERT_EQ(r.drawn_rect(*r.find_path("list/b")).y0, 50.0F);
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Rows>().first = false;
    return true;
  });
  h.advance(0.0);
  // The red row's fill as drawn: its box cut by its clip.
  const auto drawn_height = [&] {
    for (const render::Instance& i : r.draw_list()) {
      if (i.fill != render::Vec4{1, 0, 0, 1}) continue;
      return std::min(i.rect[1] + i.rect[3], i.clip[3]) - std::max(i.rect[1], i.clip[1]);
    }
    return 0.0F;
  };
  bool slid = false;
  for (int i = 0; i < 30; ++i) {
    h.advance(1.0 / 60);
    const types::Rect b = r.drawn_rect(*r.find_path("list/b"));
    slid = slid || (b.y0 > 1.0F && b.y0 < 49.0F);
    EXPECT_NEAR(drawn_height(), 50.0F, 0.01F) << "frame " << i << ", the row at y " << b.y0;
  }
  EXPECT_TRUE(slid) << "the row slides up rather than jumping";
  EXPECT_EQ(r.drawn_rect(*r.find_path("list/b")), (types::Rect{0, 0, 200, 50}));
}

// An icon centred in a card that comes in from 0.92 of its size grows smoothly with it: under
// the zoom its edges are not rounded to whole pixels, which moved a centred box's height two
// pixels at a time. At rest it lands on whole pixels again.
TEST(PaintBuild, ABoxUnderAZoomIsNotRoundedToWholePixelsUntilItRests) {
  struct Card {
    bool shown = false;
  };
  Harness<Card> h(Card{}, [](Card& c) {
    el::El root = el::group().size(200, 120);
    if (!c.shown) return root;
    kivra_motion::transition::Transition grow;
    grow.enter = {0.3F, 0.0F};
    grow.enter_pose.scale = 0.92F;
    el::El icon = el::group().key("icon").size(16, 16).bg({0, 0, 1, 1});
    return std::move(root).child(el::group().key("card").absolute(10.3F, 10).size(40, 32).items_center().justify_center()
                                     .bg({1, 0, 0, 1}).transition(grow).child(std::move(icon)));
  });
  RuntimeCore& r = h.runtime();
  r.set_pixel_scale(1.0F);
  h.advance(0.0);
  r.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<Card>().shown = true;
    return true;
  });
  h.advance(0.0);
  std::vector<float> heights;
  for (int i = 0; i < 90; ++i) {
    h.advance(1.0 / 120);
    heights.push_back(r.drawn_rect(*r.find_path("card/icon")).height());
  }
  EXPECT_LT(heights.front(), 15.9F) << "it starts small";
  for (std::size_t i = 1; i < heights.size(); ++i) {
    EXPECT_LT(std::abs(heights[i] - heights[i - 1]), 1.0F) << "frame " << i << ": " << heights[i - 1] << " → " << heights[i];
  }
  const types::Rect rest = r.drawn_rect(*r.find_path("card/icon"));
  EXPECT_EQ(rest.height(), 16.0F);
  EXPECT_EQ(rest.x0, std::round(rest.x0)) << "on a whole pixel at rest";
  EXPECT_EQ(r.drawn_rect(*r.find_path("card")).x0, 10.0F) << "the card too";
}

// An element's opacity moves on its second timing (`motion_visual`) when it has one, and
// changes at once without it or with the instant timing.
TEST(PaintBuild, AnElementsOpacityFadesOnItsVisualTiming) {
  struct Case {
    const char* name;
    std::optional<std::pair<float, float>> visual;
    bool fades;
  };
  const Case cases[] = {
      {"its visual timing", std::pair{0.3F, 0.0F}, true},
      {"no visual timing", std::nullopt, false},
      {"the instant visual timing", std::pair{1e-6F, 0.0F}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Shell {
      bool placed = true;
      std::optional<std::pair<float, float>> visual;
    };
    Harness<Shell> h(Shell{true, c.visual}, [](Shell& s) {
      el::El shell = el::group().key("shell").absolute(10, 10).size(80, 40).bg({1, 0, 0, 1}).opacity(s.placed ? 1.0F : 0.0F);
      if (s.visual) shell = std::move(shell).motion_visual(s.visual->first, s.visual->second);
      return el::group().size(200, 120).child(std::move(shell));
    });
    RuntimeCore& r = h.runtime();
    r.set_pixel_scale(1.0F);
    for (int i = 0; i < 30; ++i) h.advance(1.0 / 60);
    // The shell's fill as drawn (premultiplied): its alpha is its opacity; none when it draws
    // nothing.
    const auto alpha = [&] {
      for (const render::Instance& i : r.draw_list()) {
        if (i.fill[3] > 0.0F && i.fill[1] == 0.0F && i.fill[2] == 0.0F && i.fill[0] > 0.0F) return i.fill[3];
      }
      return 0.0F;
    };
    ASSERT_FLOAT_EQ(alpha(), 1.0F);
    r.run_with_tx([](states::States& s, el::tx::Tx&) {
      s.get<Shell>().placed = false;
      return true;
    });
    h.advance(0.0);
    std::vector<float> seen;
    for (int i = 0; i < 60; ++i) {
      h.advance(1.0 / 60);
      seen.push_back(alpha());
    }
    EXPECT_EQ(seen.back(), 0.0F) << "it ends hidden";
    if (!c.fades) {
      EXPECT_EQ(seen.front(), 0.0F) << "at once";
      continue;
    }
    EXPECT_GT(seen[2], 0.1F) << "part way after three frames";
    EXPECT_LT(seen[2], 0.95F);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i], seen[i - 1] + 1e-6F) << "frame " << i;
  }
}

TEST(PaintBuild, NearlyTransparentNodesAndTheirChildrenDrawNothing) {
  struct Case {
    float opacity;
    std::size_t rects;
  };
  for (const Case c : {Case{0.001F, 0}, Case{0.0005F, 0}, Case{0.0011F, 2}, Case{1.0F, 2}}) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      return el::group().child(
          el::group().size(80, 80).bg({1, 1, 1, 1}).opacity(c.opacity).child(el::group().size(20, 20).bg({0, 0, 0, 1})));
    });
    h.advance(0.0);
    EXPECT_EQ(paint_count(h.runtime(), 0), c.rects) << c.opacity;
  }
}

// What a paint hook reads to draw over a node: its opacity with every ancestor's in it, also
// where overlapping children of a faded node are drawn in a layer at the node's opacity.
TEST(PaintBuild, ANodesDrawnOpacityCarriesItsAncestorsOpacities) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group()
        .child(el::group().key("half").size(80, 80).opacity(0.5F).child(
            el::group().key("fifth").size(40, 40).opacity(0.4F).child(el::group().key("deep").size(20, 20).bg({1, 1, 1, 1}))))
        .child(el::group().key("layered").size(80, 80).opacity(0.25F)
                   .child(el::group().key("a").absolute(0, 0).size(30, 30).bg({1, 0, 0, 1}))
                   .child(el::group().key("b").absolute(10, 10).size(30, 30).bg({0, 1, 0, 1})))
        .child(el::group().key("gone").size(10, 10).opacity(0.0F).child(el::group().key("under").size(5, 5)))
        .child(el::group().key("plain").size(10, 10));
  });
  h.advance(0.0);
  const RuntimeCore& r = h.runtime();
  const auto opacity = [&](std::string_view key) {
    for (std::uint32_t n = 0; n < r.arena().nodes.size(); ++n) {
      if (!r.arena().nodes[n].key) continue;
      const std::string_view k = *r.arena().nodes[n].key;
      if (k == key || (k.ends_with(key) && k[k.size() - key.size() - 1] == '/')) return r.paint().drawn_opacity(n);
    }
    ADD_FAILURE() << "no node " << key;
    return -1.0F;
  };
  EXPECT_FLOAT_EQ(opacity("half"), 0.5F);
  EXPECT_FLOAT_EQ(opacity("fifth"), 0.2F);
  EXPECT_FLOAT_EQ(opacity("deep"), 0.2F);
  EXPECT_FLOAT_EQ(opacity("b"), 0.25F);
  EXPECT_FLOAT_EQ(opacity("gone"), 0.0F);
  EXPECT_FLOAT_EQ(opacity("under"), 0.0F);
  EXPECT_FLOAT_EQ(opacity("plain"), 1.0F);
  EXPECT_EQ(r.paint().drawn_opacity(static_cast<std::uint32_t>(r.arena().nodes.size()) + 5), 0.0F) << "a node paint did not reach";
}

TEST(PaintBuild, NodesFarOutsideTheViewportAreCulledUnlessTheirBlurReachesIn) {
  struct Case {
    const char* what;
    float x;
    float blur;
    bool drawn;
  };
  // A 100 x 100 window at scale 1: a 10-point box at x = 100 + gap.
  const Case cases[] = {
      {"inside", 50, 0, true},
      {"1.5 pixels out: within the 2-pixel slack", 101.5F, 0, true},
      {"2.5 pixels out", 102.5F, 0, false},
      {"12 out with a blur of 4 reaching 12 beyond", 112.0F, 4, true},
      {"15 out with the same blur", 115.0F, 4, false},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      el::El box = el::group().absolute(c.x, 10).size(10, 10).bg({1, 0, 0, 1});
      box.visual.blur = c.blur;
      return el::group().child(std::move(box));
    }, 100, 100);
    h.advance(0.0);
    EXPECT_EQ(paint_count(h.runtime(), 0), c.drawn ? 1U : 0U) << c.what;
  }
}

TEST(PaintBuild, EveryLayerScopeEndsAndOnlyFourMaterialsBecomeRegions) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    el::El root = el::group().column();
    for (int i = 0; i < 5; ++i) {
      el::El panel = el::group().size(40, 10).opacity(0.5F).child(el::group().size(5, 5).bg({1, 1, 1, 1}));
      panel.cold_mut().material = 0;
      panel.cold_mut().material_alpha = 1.0F;
      std::move(root).child(std::move(panel).key("panel" + std::to_string(i)));
    }
    std::move(root).child(el::group().size(30, 30).clip_rounded(6).child(el::group().size(60, 60).bg({0, 0, 1, 1})));
    return root;
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(paint_count(r, 8), 5U) << "five translucent panels with children; the rounded clip needs none";
  EXPECT_EQ(paint_count(r, 8), paint_count(r, 9));
  int depth = 0;
  for (const render::Instance& i : r.draw_list()) {
    depth += i.kind() == 8 ? 1 : i.kind() == 9 ? -1 : 0;
    EXPECT_GE(depth, 0);
  }
  EXPECT_EQ(depth, 0);
  ASSERT_EQ(r.paint().display.materials.size(), paint::kMaterialLimit);
  EXPECT_EQ(r.paint().display.materials[3].id, r.arena().nodes.at(*r.find_path("panel3")).id) << "the first four in paint order";
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime {
namespace {

const render::Instance* first_of(const RuntimeCore& r, float kind) {
  for (const render::Instance& i : r.draw_list()) {
    if (i.kind() == kind) return &i;
  }
  return nullptr;
}

// Hover and press colours lie over the fill at their amounts, source over, and the focus
// highlight over both; a state that does not hold leaves the fill alone.
TEST(PaintDecorations, HoverPressAndFocusHighlightCompositeOverTheFill) {
  struct Case {
    const char* what;
    float hovered, pressed;  // the amounts
    bool focused;
    render::Vec4 fill;
  };
  const Case cases[] = {
      {"at rest", 0, 0, false, {1, 0, 0, 1}},
      {"hovered", 1, 0, false, {0.5F, 0, 0.5F, 1}},
      {"half way into hover", 0.5F, 0, false, {0.75F, 0, 0.25F, 1}},
      {"pressed", 0, 1, false, {0.5F, 0.5F, 0, 1}},
      {"hovered and pressed", 1, 1, false, {0.25F, 0.5F, 0.25F, 1}},
      {"focused", 0, 0, true, {1, 0.5F, 0.5F, 1}},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [](Recording&) {
      return el::group().child(el::group()
                                   .key("b")
                                   .size(40, 20)
                                   .bg({1, 0, 0, 1})
                                   .hover_bg({0, 0, 1, 0.5F})
                                   .press_bg({0, 1, 0, 0.5F})
                                   .focusable()
                                   .focus_highlight({1, 1, 1, 0.5F}));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    // The hover and press amounts, as a hover or press under way or settled leaves them.
    const types::NodeId b = r.arena().nodes.at(*r.find_path("b")).id;
    test_access(r).motion().scene.set(b, kivra_motion::props::PropId{73}, 3, c.hovered);
    test_access(r).motion().scene.set(b, kivra_motion::props::PropId{74}, 3, c.pressed);
    if (c.focused) test_access(r).focus().focused_path = "b";
    r.build_paint();
    const render::Instance* box = first_of(r, 0);
    ASSERT_NE(box, nullptr) << c.what;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(box->fill[k], c.fill[k]) << c.what << " channel " << k;
  }
}

TEST(PaintDecorations, ShadowsSitUnderTheBoxAndAFocusRingAroundIt) {
  struct Case {
    const char* what;
    float spread, blur;
    float kind;        // of the first record, -1 for none before the box
    render::Vec4 rect;  // of that record
  };
  const Case cases[] = {
      {"blurred", 2, 8, 1, {8, 8, 44, 24}},
      {"a spread band", 3, 0, 0, {7, 7, 46, 26}},
      {"nothing to draw", 0, 0, -1, {}},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      return el::group().padding(10).child(
          el::group().key("b").size(40, 20).bg({1, 1, 1, 1}).shadow({0, 0, 0, 0.5F}, c.spread, c.blur));
    });
    h.advance(0.0);
    const auto& draws = h.runtime().draw_list();
    ASSERT_GE(draws.size(), 1U) << c.what;
    if (c.kind < 0) {
      EXPECT_EQ(draws.size(), 1U) << c.what;
      continue;
    }
    ASSERT_EQ(draws.size(), 2U) << c.what;
    EXPECT_EQ(draws[0].kind(), c.kind) << c.what;
    EXPECT_EQ(draws[0].rect, c.rect) << c.what;
    EXPECT_EQ(draws[1].rect, (render::Vec4{10, 10, 40, 20})) << c.what << ": the box comes after its shadow";
  }

  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().padding(10).child(
        el::group().key("b").size(40, 20).radius(4).bg({1, 1, 1, 1}).focusable().focus_ring({0, 0, 1, 1}, 2, 1));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("b", true);
  r.build_paint();
  ASSERT_EQ(r.draw_list().size(), 2U);
  const render::Instance& ring = r.draw_list()[1];
  EXPECT_EQ(ring.rect, (render::Vec4{7, 7, 46, 26}));
  EXPECT_EQ(ring.radii[0], 7.0F);
  EXPECT_EQ(ring.fill, (render::Vec4{0, 0, 0, 0}));
  EXPECT_EQ(ring.border, (render::Vec4{0, 0, 1, 1}));
  EXPECT_EQ(ring.params[0], 2.0F);
}

el::El rigid(el::El e) {
  e.style.set_flex_shrink(0.0F);
  return e;
}

// A pop-over anchored below a button is drawn against the button as the button is drawn in the
// same frame: a button that slides by its visual offset (no layout moves it) takes the pop-over
// along, and its press region with it.
TEST(PaintAnchors, APopOverFollowsItsTargetAsTheTargetIsDrawnInTheSameFrame) {
  float slide = 0.0F;
  Harness<Recording> h(
      Recording{},
      [&](Recording&) {
        return el::group()
            .column()
            .child(rigid(el::group().size(300, 40)))
            .child(rigid(el::group().key("b").size(60, 20).bg({1, 1, 1, 1}).offset(slide, 0)))
            .child(rigid(el::group().size(300, 100)))
            .child(rigid(el::group().key("pop").size(40, 30).bg({0, 0, 1, 1}).focusable().anchor(el::Anchor{.key = "b", .gap = 4.0F, .side = 1})));
      },
      300, 300);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  for (const float at : {0.0F, 25.0F, 110.0F}) {
    slide = at;
    r.request_rebuild();
    h.advance(0.016);
    const types::Rect button = r.drawn_rect(*r.find_path("b"));
    const types::Rect pop = r.drawn_rect(*r.find_path("pop"));
    EXPECT_FLOAT_EQ(button.x0, at) << "the button slid by its offset alone";
    EXPECT_FLOAT_EQ(pop.x0, std::max(button.x0, anchor::kEdgeMargin)) << at;
    EXPECT_FLOAT_EQ(pop.y0, button.y1 + 4.0F) << at;
    EXPECT_FLOAT_EQ(pop.width(), 40.0F);
    const types::NodeId id = r.arena().nodes[*r.find_path("pop")].id;
    const auto region = std::ranges::find_if(r.paint().display.hits, [&](const paint::Region& g) { return g.id == id; });
    ASSERT_NE(region, r.paint().display.hits.end());
    EXPECT_EQ(region->rect, pop) << "presses find the pop-over where it is drawn";
  }
}

// A pop-over beside a target in a scrolled list sits where the target shows; one that names a
// later node is placed by its parent, as if it had no anchor.
TEST(PaintAnchors, APopOverSitsBesideItsScrolledTargetAndALaterNodeIsNoAnchor) {
  Harness<Recording> h(
      Recording{},
      [](Recording&) {
        return el::group()
            .column()
            .child(rigid(el::group().key("early").size(40, 30).anchor(el::Anchor{.key = "target", .side = 1})))
            .child(rigid(el::group()
                                .key("list")
                                .size(300, 200)
                                .column()
                                .scroll_y()
                                .child(rigid(el::group().size(300, 120)))
                                .child(rigid(el::group().key("target").size(100, 20).bg({1, 1, 1, 1})))
                                .child(rigid(el::group().size(300, 400)))))
            .child(rigid(el::group().key("pop").size(40, 30).anchor(el::Anchor{.key = "target", .gap = 2.0F, .align = 1, .side = 3})));
      },
      300, 300);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[*r.find_path("list")].id).y = 50;
  h.advance(0.016);
  const types::Rect target = r.arena().nodes[*r.find_path("list/target")].box;
  const types::Rect pop = r.drawn_rect(*r.find_path("pop"));
  EXPECT_FLOAT_EQ(pop.x0, target.x1 + 2.0F) << "right of the target by the gap";
  EXPECT_FLOAT_EQ(pop.y0, target.y0 - 50.0F + (target.height() - 30.0F) / 2.0F) << "centred on the scrolled target";
  const types::Rect early = r.drawn_rect(*r.find_path("early"));
  EXPECT_FLOAT_EQ(early.x0, 0.0F) << "where its parent put it";
  EXPECT_FLOAT_EQ(early.y0, 0.0F);
}

// A pop-over nested in a page hangs below its trigger over the page's later rows: it is drawn,
// and takes presses, above them, and below a window layer that follows the page.
TEST(PaintAnchors, APopOverNestedInAPageIsDrawnAboveThePagesLaterRowsAndBelowTheNextWindowLayer) {
  Harness<Recording> h(
      Recording{},
      [](Recording&) {
        el::El page = rigid(el::group().key("page").size(300, 260).column());
        page = std::move(page)
                   .child(rigid(el::group().key("card").size(300, 60).column()
                                    .child(rigid(el::group().key("t").size(80, 20).bg({1, 1, 1, 1}).focusable()))
                                    .child(rigid(el::group().key("pop").size(120, 90).bg({0, 0, 1, 1}).focusable()
                                                     .anchor(el::Anchor{.key = "t", .gap = 2.0F, .side = 1})))))
                   .child(rigid(el::group().key("later").size(300, 100).bg({0, 1, 0, 1}).focusable()));
        return el::group()
            .size(300, 300)
            .child(std::move(page))
            .child(rigid(el::group().key("modal").size(40, 300).bg({1, 0, 0, 1}).focusable().absolute(0, 0)));
      },
      300, 300);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto at = [&](std::string_view path) { return *r.find_path(path); };
  const types::Rect t = r.drawn_rect(at("page/card/t"));
  const types::Rect pop = r.drawn_rect(at("page/card/pop"));
  EXPECT_FLOAT_EQ(pop.x0, anchor::kEdgeMargin) << "kept off the window's edge";
  EXPECT_FLOAT_EQ(pop.y0, t.y1 + 2.0F) << "hung below its trigger, not at its laid-out place";
  ASSERT_LT(pop.y0, r.drawn_rect(at("page/later")).y1);
  ASSERT_GT(pop.y1, r.drawn_rect(at("page/later")).y0) << "it overlaps the later row";
  // The order of the fills: the later row (green), the pop-over (blue), the window layer (red).
  std::vector<char> fills;
  for (const render::Instance& i : r.draw_list()) {
    if (i.kind() != 0.0F || i.fill[3] == 0.0F) continue;
    if (i.fill == render::Vec4{0, 1, 0, 1}) fills.push_back('g');
    if (i.fill == render::Vec4{0, 0, 1, 1}) fills.push_back('b');
    if (i.fill == render::Vec4{1, 0, 0, 1}) fills.push_back('r');
  }
  EXPECT_EQ(std::string(fills.begin(), fills.end()), "gbr");
  const auto hit = [&](std::string_view path) {
    const types::NodeId id = r.arena().nodes[at(path)].id;
    return std::ranges::find_if(r.paint().display.hits, [&](const paint::Region& g) { return g.id == id; }) - r.paint().display.hits.begin();
  };
  EXPECT_GT(hit("page/card/pop"), hit("page/later")) << "presses where they overlap reach the pop-over";
  EXPECT_LT(hit("page/card/pop"), hit("modal"));
  const types::NodeId popped = r.arena().nodes[at("page/card/pop")].id;
  const auto region = std::ranges::find_if(r.paint().display.hits, [&](const paint::Region& g) { return g.id == popped; });
  ASSERT_NE(region, r.paint().display.hits.end());
  EXPECT_EQ(region->rect, pop);
}

TEST(PaintAnchors, AZoomedElementZoomsAboutTheMiddleOfTheEdgeThatFacesItsTarget) {
  struct Case {
    const char* what;
    std::uint8_t side, align;
    types::Rect placed;
    std::array<float, 2> origin;
  };
  const types::Rect target{100, 100, 160, 120};
  const Case cases[] = {
      {"below, centred", 1, 1, {80, 124, 180, 224}, {130, 124}},
      {"below, at the start", 1, 0, {100, 124, 200, 224}, {100, 124}},
      {"above, at the end", 0, 2, {60, 0, 160, 96}, {160, 96}},
      {"right, centred", 3, 1, {164, 60, 264, 160}, {164, 110}},
      {"left, at the start", 2, 0, {0, 100, 96, 200}, {96, 100}},
  };
  for (const Case& c : cases) {
    const el::Anchor spec{.key = "t", .gap = 4.0F, .align = c.align, .side = c.side};
    EXPECT_EQ(anchor::zoom_origin(spec, c.placed, target), c.origin) << c.what;
  }
}

// The ring a focused element shows: the window's own unless the element draws one of its own (or
// turns it off), edits text, is highlighted instead, or is a member of a list that draws its own
// selection; and none once the pointer took over.
TEST(PaintDecorations, TheFocusedElementTakesTheWindowsRingUnlessItOrItsCompositeDrawsItsOwn) {
  using Build = el::El (*)(el::El);
  struct Case {
    const char* what;
    Build button;
    const char* parent_role;  // the button's parent is a focus group of this role, when set
    bool keyboard;
    bool dark;
    std::optional<render::Vec4> ring;  // the ring's rectangle in device pixels
    std::optional<float> alpha;        // of the ring's colour
    float fill_green;                  // of the button's box: 1 under the highlight
  };
  const auto plain = [](el::El e) { return std::move(e).focusable(); };
  const Case cases[] = {
      {"a plain button", plain, nullptr, true, false, render::Vec4{7, 7, 46, 26}, 0.9F, 0},
      {"in the dark appearance", plain, nullptr, true, true, render::Vec4{7, 7, 46, 26}, 0.9F, 0},
      {"after a pointer press", plain, nullptr, false, false, std::nullopt, std::nullopt, 0},
      {"its own ring", [](el::El e) { return std::move(e).focusable().focus_ring({0, 0, 1, 0.5F}, 1, 4); }, nullptr,
       true, false, render::Vec4{5, 5, 50, 30}, 0.5F, 0},
      {"its own ring after a pointer press",
       [](el::El e) { return std::move(e).focusable().focus_ring({0, 0, 1, 0.5F}, 1, 4); }, nullptr, false, false,
       std::nullopt, std::nullopt, 0},
      {"the outline of a plain child, its button's ring drawn 0 wide",
       [](el::El e) {
         return std::move(e).focusable().focus_ring({0, 0, 1, 1}, 0, 0).child(
             el::group().size(20, 10).outline({0, 0, 1, 0.25F}, 2, 0));
       },
       nullptr, true, false, render::Vec4{8, 8, 24, 14}, 0.25F, 0},
      {"a ring of width 0 keeps the highlight",
       [](el::El e) { return std::move(e).focusable().focus_ring({0, 0, 1, 1}, 0, 0).focus_highlight({0, 1, 0, 1}); },
       nullptr, true, false, std::nullopt, std::nullopt, 1},
      {"a highlight in place of a ring", [](el::El e) { return std::move(e).focusable().focus_highlight({0, 1, 0, 1}); },
       nullptr, true, false, std::nullopt, std::nullopt, 1},
      {"its ring turned off", [](el::El e) { return std::move(e).focusable().no_focus_ring(); }, nullptr, true, false,
       std::nullopt, std::nullopt, 0},
      {"an item of a listbox", plain, "listbox", true, false, std::nullopt, std::nullopt, 0},
      {"a member of a toolbar", plain, "toolbar", true, false, render::Vec4{7, 7, 46, 26}, 0.9F, 0},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [c](Recording&) {
      el::El button = c.button(el::group().key("b").size(40, 20).bg({1, 0, 0, 1}));
      el::El parent = el::group().key("p").padding(10);
      if (c.parent_role != nullptr) parent = std::move(parent).role_text(c.parent_role).focus_group();
      return el::group().child(std::move(parent).child(std::move(button)));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    r.set_appearance(c.dark ? theme::Appearance::dark : theme::Appearance::light);
    r.set_focus("p/b", c.keyboard);
    r.build_paint();
    std::vector<const render::Instance*> rings;
    const render::Instance* box = nullptr;
    for (const render::Instance& d : r.draw_list()) {
      if (d.kind() != 0) continue;
      if (d.fill == render::Vec4{} && d.border[3] > 0.0F) rings.push_back(&d);
      if (d.fill[3] > 0.0F) box = &d;
    }
    ASSERT_NE(box, nullptr) << c.what;
    EXPECT_EQ(box->fill[1], c.fill_green) << c.what;
    ASSERT_EQ(rings.size(), c.ring ? 1U : 0U) << c.what;
    if (!c.ring) continue;
    EXPECT_EQ(rings[0]->rect, *c.ring) << c.what;
    EXPECT_FLOAT_EQ(rings[0]->border[3], *c.alpha) << c.what;
    const el::focus::FocusRing& window = test_access(r).focus().default_rings[c.dark ? 1 : 0];
    if (c.button == +plain) {
      EXPECT_FLOAT_EQ(rings[0]->border[2], window.color.b * window.color.a) << c.what;
    }
  }
}

}  // namespace
}  // namespace kivra::runtime

namespace kivra::runtime::pixel_snap {
namespace {

TEST(PixelSnap, StillBoxesRoundToWholePixelsAndCentredChildrenStayCentred) {
  struct Case {
    const char* what;
    float a, b, origin;
    std::array<float, 2> want;
  };
  const Case cases[] = {
      {"a 10.3-pixel box at 4.4", 4.4F, 14.7F, 0, {4, 15}},
      {"under half a pixel", 3.6F, 3.8F, 0, {3.6F, 3.8F}},
      {"never collapses", 2.4F, 2.95F, 0, {2, 3}},
      {"relative to a rounded origin", 0.3F, 5.3F, 10.6F, {11, 16}},
  };
  for (const Case& c : cases) EXPECT_EQ(round_axis(c.a, c.b, c.origin), c.want) << c.what;

  // A 7-pixel child centred in a parent of 20.6: the parent rounds to 21 wide and the child keeps
  // equal insets of 7 rather than rounding on its own.
  const SnapRecord parent = still({0.2F, 0, 20.8F, 10}, {0, 0}, nullptr);
  EXPECT_EQ(parent.painted, (Edges{0, 0, 21, 10}));
  const SnapRecord child = still({6.998F, 0, 13.998F, 10}, {0, 0}, &parent);
  EXPECT_EQ(child.painted[0] - parent.painted[0], parent.painted[2] - child.painted[2]);
  const SnapRecord alone = still({6.998F, 0, 13.998F, 10}, {0, 0}, nullptr);
  EXPECT_EQ(alone.painted[0], 7.0F);
}

}  // namespace
}  // namespace kivra::runtime::pixel_snap
