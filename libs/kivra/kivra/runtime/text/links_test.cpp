// Links and marks in text through the headless harness: their boxes line by line, over a middle
// elision and in a centred label; the link under a point, the states a text's links show, the
// keyboard's link, and the rectangle of named marks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kivra/runtime/text/links.hpp"
#include "kivra/runtime/paint/paint.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Recording;

// A window of laid-out text on the harness's clock, with its first frame painted.
struct LinkWindow {
  explicit LinkWindow(Runtime<Recording>::View view, float width = 400, float height = 300)
      : runtime(std::make_unique<Runtime<Recording>>(Recording{}, testing::text_config(width, height), std::move(view))),
        h(*runtime) {
    h.advance(0.0);
    test_access(*runtime).frame().actions.take();
  }
  std::uint32_t node(std::string_view key) const { return *runtime->first_keyed(key); }
  std::vector<links::Box> boxes(std::string_view key) const {
    const std::uint32_t n = node(key);
    return runtime->link_boxes(n, runtime->drawn_rect(n));
  }
  std::unique_ptr<Runtime<Recording>> runtime;
  testing::HarnessCore h;
};

text::span::Link link(std::uint32_t start, std::uint32_t end, std::string target) {
  text::span::Link l;
  l.start = start;
  l.end = end;
  l.target = std::move(target);
  return l;
}

// A text with the links given, whose link handler records "link {target}".
el::El linked(el::El text, std::vector<text::span::Link> items) {
  for (auto& l : items) text = std::move(text).link(std::move(l));
  auto spec = std::make_shared<el::text_spec::TextSpec>(*text.text_part);
  spec->on_link = std::make_shared<const std::function<void(states::States&, std::string_view, el::tx::Tx&)>>(
      [](states::States& s, std::string_view target, el::tx::Tx&) { s.get<Recording>().lines.push_back("link " + std::string(target)); });
  text.text_part = spec;
  return text;
}

TEST(LinkSpans, DrawnRangesFollowAMiddleElision) {
  // "0123456789" shown as "012…789": the head ends at 3, the tail starts at 7.
  const links::Elided cut = text_layout::Elision{3, 7};
  struct Row {
    const char* name;
    links::Elided elision;
    std::uint32_t start, end, drawn_start, drawn_end;
  } rows[] = {
      {"not elided", std::nullopt, 4, 6, 4, 6},
      {"inside the head", cut, 0, 2, 0, 2},
      {"ending where the head ends", cut, 1, 3, 1, 3},
      {"wholly hidden: empty after the ellipsis", cut, 4, 6, 6, 6},
      {"across the middle: takes the ellipsis in", cut, 1, 9, 1, 8},
      {"from the middle into the tail: starts after the ellipsis", cut, 5, 9, 6, 8},
      {"from the head into the middle: stops at the head's end", cut, 2, 5, 2, 3},
      {"inside the tail", cut, 7, 10, 6, 9},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(links::drawn(row.elision, row.start, row.end), std::pair(row.drawn_start, row.drawn_end)) << row.name;
  }
  EXPECT_EQ(links::layout_len(cut, 10), 9U);
  EXPECT_EQ(links::layout_len(text_layout::Elision{3, 10}, 10), 6U) << "an end elision keeps no tail";
  EXPECT_EQ(links::layout_len(std::nullopt, 10), 10U);
}

// The old boxes ran a link over two lines as one box the width of the text, so the start of its
// first line, left of the link, was taken for it.
TEST(LinkBoxes, ALinkSplitOverTwoLinesGivesTwoBoxesAndThePlaceBesideThemHitsNothing) {
  LinkWindow w([](Recording&) {
    return el::group().size(400, 300).child(
        linked(el::text("first words then a long link runs on").key("t").wrap().size(140, 80), {link(17, 36, "far")}));
  });
  RuntimeCore& r = *w.runtime;
  const auto boxes = w.boxes("t");
  ASSERT_EQ(boxes.size(), 2U) << "one box for each line the link is on";
  EXPECT_EQ(boxes[0].first, 0U);
  EXPECT_EQ(boxes[1].first, 0U);
  const Rect a = boxes[0].second;
  const Rect b = boxes[1].second;
  EXPECT_LE(a.y1, b.y0 + 0.01F) << "the second box is on the next line";
  ASSERT_GT(a.x0, b.x1) << "the fixture's link starts right of where it ends on the next line";
  const std::uint32_t t = w.node("t");
  EXPECT_EQ(TextSteps::link_at(r, t, (a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2), 0U);
  EXPECT_EQ(TextSteps::link_at(r, t, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2), 0U);
  const float between = (b.x1 + a.x0) / 2;
  EXPECT_FALSE(TextSteps::link_at(r, t, between, (a.y0 + a.y1) / 2)) << "left of the link on its first line";
  EXPECT_FALSE(TextSteps::link_at(r, t, between, (b.y0 + b.y1) / 2)) << "right of it on the second";
}

// A plain label with a link answers the pointer on the link alone; a selectable one takes it on
// its whole box, so that a drag may start anywhere on its words.
TEST(LinkBoxes, APlainLabelTakesHitsOnItsLinksBoxesAndASelectableOneOnItsWholeBox) {
  for (const bool selectable : {false, true}) {
    SCOPED_TRACE(selectable ? "selectable" : "plain");
    LinkWindow w([selectable](Recording&) {
      el::El label = el::text("first words then a long link runs on").key("t").wrap().size(140, 80).selectable(selectable);
      return el::group().size(400, 300).child(linked(std::move(label), {link(17, 36, "far")}));
    });
    RuntimeCore& r = *w.runtime;
    const std::uint32_t t = w.node("t");
    std::vector<Rect> hits;
    for (const paint::Region& region : r.paint().display.hits) {
      if (region.id == r.arena().nodes[t].id) hits.push_back(region.rect);
    }
    const Rect whole = r.drawn_rect(t);
    if (selectable) {
      ASSERT_EQ(hits.size(), 1U);
      EXPECT_EQ(hits[0], whole) << "the whole box, the words left of the link among it";
    } else {
      const auto boxes = w.boxes("t");
      ASSERT_EQ(boxes.size(), 2U) << "the link runs over two lines";
      ASSERT_EQ(hits.size(), 2U) << "one region for each of the link's boxes";
      for (std::size_t k = 0; k < 2; ++k) {
        const Rect& b = boxes[k].second;
        EXPECT_EQ(hits[k], (Rect{std::max(b.x0, whole.x0), std::max(b.y0, whole.y0), std::min(b.x1, whole.x1),
                                 std::min(b.y1, whole.y1)}))
            << "box " << k << ", cut by the label's own";
      }
      EXPECT_GT(boxes[0].second.x0, whole.x0) << "the words left of the link take no hits";
    }
  }
}

// A label turned half around shows its first link at its right end: the point is taken back
// through the turn before it meets the link's box.
TEST(LinkBoxes, ALinkInATurnedLabelIsHitWhereItShows) {
  LinkWindow w([](Recording&) {
    el::El label = linked(el::text("go and on and on").key("t").size(200, 20).absolute(100, 100), {link(0, 2, "go")});
    label.visual.rotation = static_cast<float>(M_PI);
    return el::group().size(400, 300).child(std::move(label));
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t t = w.node("t");
  const auto [rect, unmoved] = TextSteps::point_in_node(r, t, 150, 110);
  EXPECT_NEAR(rect.x0, 100, 0.01F) << "the label's own box, before its turn";
  EXPECT_NEAR(rect.x1, 300, 0.01F);
  const auto boxes = r.link_boxes(t, rect);
  ASSERT_EQ(boxes.size(), 1U);
  const Rect b = boxes[0].second;
  const float cx = (b.x0 + b.x1) / 2;
  const float cy = (b.y0 + b.y1) / 2;
  ASSERT_LT(b.x1, 200) << "the link is on the label's left half before the turn";
  EXPECT_FALSE(TextSteps::link_at(r, t, cx, cy)) << "where the link would be unturned, the turned label shows other text";
  EXPECT_EQ(TextSteps::link_at(r, t, 400 - cx, 220 - cy), 0U) << "mirrored about the label's centre (200, 110)";
}

TEST(LinkBoxes, AMiddleElidedTextHasNoBoxForAHiddenLinkAndCoversTheEllipsisWithOneAcrossIt) {
  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  LinkWindow w([&](Recording&) {
    return el::group().size(400, 300).child(
        linked(el::text(source).key("t").truncate_with(1).size(120, 20), {link(30, 32, "hidden"), link(2, 60, "across")}));
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t t = w.node("t");
  ASSERT_TRUE(r.layout().text_elisions[t]);
  const text_layout::Elision cut = *r.layout().text_elisions[t];
  ASSERT_LE(cut.prefix_end, 30U);
  ASSERT_GE(cut.suffix_start, 32U);
  ASSERT_GT(cut.prefix_end, 2U);
  ASSERT_LT(cut.suffix_start, 60U);
  const auto boxes = w.boxes("t");
  ASSERT_EQ(boxes.size(), 1U) << "the hidden link has no box";
  EXPECT_EQ(boxes[0].first, 1U);
  // The ellipsis in window points: its carets in the drawn layout.
  const text::Layout& layout = *test_access(r).layout().text_layouts[t];
  const float s = r.window().pixel_scale;
  const Rect drawn = r.drawn_rect(t);
  const float e0 = drawn.x0 + layout.caret(static_cast<std::uint32_t>(cut.prefix_end)).x / s;
  const float e1 = drawn.x0 + layout.caret(static_cast<std::uint32_t>(cut.prefix_end + 3)).x / s;
  EXPECT_LE(boxes[0].second.x0, e0 + 0.01F);
  EXPECT_GE(boxes[0].second.x1, e1 - 0.01F);
  EXPECT_FALSE(TextSteps::link_at(r, t, (e0 + e1) / 2 - 1000, (boxes[0].second.y0 + boxes[0].second.y1) / 2));
  EXPECT_EQ(TextSteps::link_at(r, t, (e0 + e1) / 2, (boxes[0].second.y0 + boxes[0].second.y1) / 2), 1U) << "the ellipsis is the link's";
}

TEST(LinkBoxes, ACentredLabelThatDoesNotWrapShiftsItsLinksByHalfTheFreeWidth) {
  const auto label = [](std::uint8_t align, bool wrap) {
    return linked(el::text("see docs or mail").align(align).wrap(wrap).size(300, 20), {link(4, 8, "docs"), link(12, 16, "mail")});
  };
  LinkWindow w([&](Recording&) {
    return el::group().column().size(400, 300)
        .child(label(0, false).key("start"))
        .child(label(1, false).key("centre"))
        .child(label(1, true).key("wrapped"));
  });
  RuntimeCore& r = *w.runtime;
  const auto start = w.boxes("start");
  const auto centre = w.boxes("centre");
  const auto wrapped = w.boxes("wrapped");
  ASSERT_EQ(start.size(), 2U);
  ASSERT_EQ(centre.size(), 2U);
  ASSERT_EQ(wrapped.size(), 2U);
  const float text_width = std::ceil(r.layout().text_layouts[w.node("start")]->width()) / r.window().pixel_scale;
  const float free = 300 - text_width;
  ASSERT_GT(free, 50);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(centre[i].second.x0 - start[i].second.x0, free / 2, 0.01) << i;
    // A wrapping text is centred by its layout: its boxes are where its glyphs are.
    EXPECT_NEAR(wrapped[i].second.x0 - (start[i].second.x0 - r.drawn_rect(w.node("start")).x0 + r.drawn_rect(w.node("wrapped")).x0),
                free / 2, 1.0)
        << i;
  }
  // The second link's centre is hit where it is drawn, not where an uncentred text would have it.
  const Rect second = centre[1].second;
  EXPECT_EQ(TextSteps::link_at(r, w.node("centre"), (second.x0 + second.x1) / 2, (second.y0 + second.y1) / 2), 1U);
  const Rect unshifted = start[1].second;
  EXPECT_FALSE(TextSteps::link_at(r, w.node("centre"), (unshifted.x0 + unshifted.x1) / 2, (second.y0 + second.y1) / 2));
}

el::El two_links() {
  return el::group().size(400, 300).child(linked(el::text("see docs or mail").key("t").size(200, 20), {link(4, 8, "docs"), link(12, 16, "mail")}));
}

TEST(LinkStates, APressedLinkShowsOnlyWhileThePointerStaysInsideItsElementOverThatLink) {
  LinkWindow w([](Recording&) { return two_links(); });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t t = w.node("t");
  const auto boxes = w.boxes("t");
  ASSERT_EQ(boxes.size(), 2U);
  const auto centre = [](const Rect& b) { return std::pair{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2}; };
  const auto [dx, dy] = centre(boxes[0].second);
  const auto [mx, my] = centre(boxes[1].second);

  w.h.move(mx, my);
  w.h.advance(0.01);
  EXPECT_EQ(TextSteps::link_states(r, t), (links::LinkStates{1, std::nullopt, std::nullopt})) << "hovering the second link";
  w.h.press_at(dx, dy);
  EXPECT_EQ(TextSteps::link_states(r, t), (links::LinkStates{0, 0, std::nullopt})) << "pressed on the first";
  w.h.move(mx, my);
  EXPECT_EQ(TextSteps::link_states(r, t).pressed, std::nullopt) << "over the other link";
  w.h.move(300, 200);
  EXPECT_EQ(TextSteps::link_states(r, t), links::LinkStates{}) << "outside the element";
  w.h.move(dx, dy);
  EXPECT_EQ(TextSteps::link_states(r, t).pressed, 0U) << "back over the pressed link";
  w.h.release_at(dx, dy);
  w.h.advance(0.01);
  EXPECT_EQ(TextSteps::link_states(r, t).pressed, std::nullopt) << "released";
  EXPECT_EQ(TextSteps::link_states(r, t).hovered, 0U);
}

TEST(LinkStates, TheKeyboardsLinkShowsWhileFocusShowsAndActivatesOnlyWhenItExists) {
  LinkWindow w([](Recording&) { return two_links(); });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t t = w.node("t");
  test_access(r).focus().focused_path = "t";
  test_access(r).focus().focused_link = 1;
  test_access(r).focus().focus_visible = false;
  EXPECT_EQ(TextSteps::link_states(r, t).focused, std::nullopt) << "focus moved by the pointer shows no link";
  test_access(r).focus().focus_visible = true;
  EXPECT_EQ(TextSteps::link_states(r, t).focused, 1U);

  el::tx::Tx tx;
  test_access(r).focus().focused_link = 2;
  EXPECT_FALSE(TextSteps::activate_focused_link(r, t, tx)) << "a stale index past the text's two links";
  test_access(r).focus().focused_link.reset();
  EXPECT_FALSE(TextSteps::activate_focused_link(r, t, tx));
  EXPECT_TRUE(w.runtime->state().lines.empty());
  test_access(r).focus().focused_link = 1;
  EXPECT_TRUE(TextSteps::activate_focused_link(r, t, tx));
  EXPECT_EQ(w.runtime->state().lines, (std::vector<std::string>{"link mail"}));
}

TEST(LinkEffects, AHoveredLinksFillRingAndUnderlineAreAddedOnceAndRecolourWhatAlreadyStandsThere) {
  LinkWindow w([](Recording&) { return two_links(); });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t t = w.node("t");
  const text::Layout& layout = *test_access(r).layout().text_layouts[t];
  const el::text_spec::TextSpec& spec = *test_access(r).arena().nodes[t].text;
  const float s = r.window().pixel_scale;
  text::span::LinkPaint paint;
  paint.fill = color::Color{1, 0.9F, 0.2F, 1};
  paint.ring = text::span::LinkRing{color::Color{0, 0, 1, 1}, 1.5F};
  paint.underline = true;
  paint.underline_color = color::Color{0, 0.5F, 0, 1};
  el::text_spec::TextSpec painted = spec;
  painted.links[1].hover = paint;
  const links::LinkFx fx = links::LinkFx::build(painted, {1, std::nullopt, std::nullopt}, std::nullopt);
  const links::Point origin{10, 20};
  std::vector<text::decorations::PaintedDeco> out;
  fx.decos(layout, layout.text().size(), origin, s, out);
  ASSERT_EQ(out.size(), 2U) << "one box and one underline for a link on one line";
  const auto box = links::boxes(layout, layout.text().size(), 12, 16).front();
  const text::decorations::PaintedDeco& fill = out[0];
  EXPECT_FLOAT_EQ(fill.x, origin.x + static_cast<float>(box.x0) - 2.0F * s) << "outset by the default pad";
  EXPECT_FLOAT_EQ(fill.w, static_cast<float>(box.x1 - box.x0) + 4.0F * s);
  EXPECT_EQ(fill.fill, *paint.fill);
  EXPECT_EQ(fill.has_ring, 1U);
  EXPECT_FLOAT_EQ(fill.ring_width, 1.5F * s);
  EXPECT_FLOAT_EQ(fill.radius, 4.0F * s);
  EXPECT_EQ(fill.last_byte, 15U);
  const text::decorations::PaintedDeco& line = out[1];
  EXPECT_EQ(line.radius, 0.0F);
  EXPECT_EQ(line.fill, paint.underline_color);
  EXPECT_GT(line.y, fill.y);
  EXPECT_LT(line.y, fill.y + fill.h + 2.0F * s);

  // A second pass over the same decorations recolours them in place.
  painted.links[1].hover.fill = color::Color{0, 1, 0, 1};
  painted.links[1].hover.underline_color = color::Color{1, 0, 0, 1};
  links::LinkFx::build(painted, {1, std::nullopt, std::nullopt}, std::nullopt).decos(layout, layout.text().size(), origin, s, out);
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out[0].fill, (color::Color{0, 1, 0, 1}));
  EXPECT_EQ(out[1].fill, (color::Color{1, 0, 0, 1}));
}

// The frame shows the hovered link's fill behind it and its glyphs in the hover's glyph colour,
// and neither while no link is hovered.
TEST(LinkEffects, TheFrameDrawsTheHoveredLinksFillBehindItAndItsGlyphsInTheirColour) {
  LinkWindow w([](Recording&) {
    el::El t = linked(el::text("see docs or mail").key("t").size(200, 20), {link(4, 8, "docs"), link(12, 16, "mail")});
    auto spec = std::make_shared<el::text_spec::TextSpec>(*t.text_part);
    spec->links[1].hover.fill = color::Color{1, 0, 1, 1};
    spec->links[1].hover.glyph = color::Color{0, 1, 0, 1};
    t.text_part = spec;
    return el::group().size(400, 300).child(std::move(t));
  });
  const auto boxes = w.boxes("t");
  ASSERT_EQ(boxes.size(), 2U);
  const std::string before = w.h.display_text();
  const Rect b = boxes[1].second;
  w.h.move((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
  w.h.advance(0.01);
  const std::string hovered = w.h.display_text();
  EXPECT_NE(before, hovered);
  // Green glyphs: a premultiplied fill with no red and full green.
  const auto green_glyphs = [&] {
    return std::ranges::count_if(w.runtime->draw_list(), [](const render::Instance& i) {
      return i.kind() == 2.0F && i.fill[0] == 0.0F && i.fill[1] > 0.99F;
    });
  };
  EXPECT_EQ(green_glyphs(), 4) << "the four glyphs of \"mail\", and no others";
  w.h.move(300, 250);
  w.h.advance(0.01);
  EXPECT_EQ(w.h.display_text(), before) << "the fill goes with the hover";
  EXPECT_EQ(green_glyphs(), 0);
}

// A text keyed `key` whose bytes [0, 4) carry the mark `name`.
el::El marked(const char* key, const char* name) {
  return el::text("mark here").key(key).size(100, 20).highlight(text::span::TextHighlight{.start = 0, .end = 4, .name = name});
}

TEST(Marks, ASelectorPathPicksMarksOnlyUnderTheKeysItNamesAndAPlainNamePicksEvery) {
  LinkWindow w([](Recording&) {
    return el::group().column().size(400, 300)
        .child(el::group().key("a").child(el::group().child(marked("b", "m"))))
        .child(el::group().key("c").child(marked("b", "m")))
        .child(el::group().key("a").child(marked("d", "other")));
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t first = *r.find_path("a/#0/b");
  const std::uint32_t second = *r.find_path("c/b");
  const auto under_a = TextSteps::mark_rect(r, "a/b/m", std::nullopt);
  ASSERT_TRUE(under_a) << "the unkeyed group between a and b is passed over";
  EXPECT_EQ(under_a->first, first);
  const Rect a = under_a->second;
  EXPECT_GT(a.x1, a.x0);
  EXPECT_GE(a.y0, r.arena().nodes[first].box.y0 - 0.01F);
  EXPECT_LE(a.y1, r.arena().nodes[first].box.y1 + 0.01F);

  const auto every = TextSteps::mark_rect(r, "m", std::nullopt);
  ASSERT_TRUE(every);
  EXPECT_EQ(every->first, first);
  EXPECT_EQ(every->second.y0, a.y0);
  EXPECT_GE(every->second.y1, r.arena().nodes[second].box.y0) << "the union reaches the second mark";

  EXPECT_FALSE(TextSteps::mark_rect(r, "x/b/m", std::nullopt));
  EXPECT_FALSE(TextSteps::mark_rect(r, "b", std::nullopt)) << "a key is not a mark name";
  EXPECT_FALSE(TextSteps::mark_rect(r, "m", std::string_view("z"))) << "outside the scope";
}

// A 100-point list of ten 60-point rows, then the text "t" with the mark "spot", then one more row;
// the list keeps `margin` around a revealed target.
el::El list_with_mark(float margin) {
  const auto fixed = [](el::El e) {
    e.style.set_flex_shrink(0.0F);
    return e;
  };
  el::El list = el::group().key("list").size(200, 100).column().scroll_y().reveal_margin(margin);
  for (int i = 0; i < 10; ++i) list = std::move(list).child(fixed(el::group().key("r" + std::to_string(i)).size(200, 60)));
  list = std::move(list).child(fixed(marked("t", "spot"))).child(fixed(el::group().size(200, 60)));
  return el::group().size(400, 300).child(std::move(list));
}

// A reveal of a name that no element answers to finds the mark of that name and brings it into
// its scroll view with the view's margin, leaving the record that keeps it there.
TEST(Marks, ARevealOfAMarksNameScrollsItsTextIntoViewWithTheMargin) {
  LinkWindow w([](Recording&) {
    return list_with_mark(8);
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t list = *r.find_path("list");
  const auto mark = TextSteps::mark_rect(r, "spot", std::nullopt);
  ASSERT_TRUE(mark);
  FrameSteps::run_scroll_reveal(r, el::tx::ScrollReveal{"spot"}, false);
  const types::ScrollState& state = test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[list].id);
  EXPECT_NEAR(state.y, double(mark->second.y1) - r.arena().nodes[list].box.y0 + 8 - 100, 0.01) << "its bottom and margin on the view's";
  ASSERT_EQ(r.scrolling().reveals.size(), 1U);
  EXPECT_EQ(r.scrolling().reveals[0].key, "spot");
  EXPECT_EQ(r.scrolling().reveals[0].container, "list");
}

// A reveal kept after layout brings a mark into view as it does an element: from where its text
// paints it.
TEST(Marks, ARevealKeptAfterLayoutBringsAMarkIntoItsScrollView) {
  LinkWindow w([](Recording&) {
    return list_with_mark(0);
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t list = *r.find_path("list");
  const auto mark = TextSteps::mark_rect(r, "spot", std::nullopt);
  ASSERT_TRUE(mark);
  test_access(r).scrolling().reveals.push_back(sticky::Reveal{.key = "spot", .container = "list"});
  w.h.advance(0.016);
  EXPECT_GT(r.scrolling().scrolls.at(r.arena().nodes[list].id).y, 500.0);
  // Where the text was painted, and the mark in it.
  const std::uint32_t text = mark->first;
  const auto& screen = test_access(r).paint().paint_scratch.screen;
  const float bottom = screen[text][1] + (mark->second.y1 - r.arena().nodes[text].box.y0);
  // Text is painted on whole pixels, so the mark lands within one of the view's bottom.
  EXPECT_NEAR(bottom, screen[list][1] + screen[list][3], 1.0F) << "the mark's bottom on the view's";
}

// A mark is a named highlight wherever the runtime looks one up: through the frame's key index,
// for the scroll view it scrolls in, and for a reveal kept while its content moves.
TEST(Marks, AMarkIsFoundThroughTheKeyIndexAndNamesTheScrollViewItScrollsIn) {
  LinkWindow w([](Recording&) {
    el::El list = el::group().key("list").size(200, 100).column().scroll_y();
    el::El text = el::group().key("t").child(marked("inner", "spot")).child(marked("other", "elsewhere"));
    return el::group().size(400, 300).child(std::move(list).child(std::move(text)));
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t inner = *r.find_path("list/t/inner");
  test_access(r).arena().keys.prepare(test_access(r).arena().nodes, test_access(r).arena().arena_generation, 100);
  ASSERT_TRUE(r.arena().keys.valid_for(r.arena().nodes, r.arena().arena_generation));
  EXPECT_EQ(r.arena().keys.marked("spot"), std::vector<std::uint32_t>{inner});
  const auto indexed = TextSteps::mark_rect(r, "t/inner/spot", std::nullopt);
  ASSERT_TRUE(indexed) << "the index's candidate passes the full check";
  EXPECT_EQ(indexed->first, inner);
  EXPECT_FALSE(TextSteps::mark_rect(r, "t/spot", std::nullopt)) << "a candidate whose key path does not end with t is refused";
  EXPECT_LT(indexed->second.x1, r.arena().nodes[inner].box.x1) << "the mark's own box, not its text's";
  EXPECT_EQ(FrameSteps::scroll_container_of(r, "spot", false, true), r.find_path("list"));
  EXPECT_EQ(FrameSteps::scroll_container_of(r, "spot", true, false), std::nullopt) << "the list scrolls vertically only";
  EXPECT_TRUE(FrameSteps::reveal_target_in_container(r, sticky::Reveal{.key = "spot", .container = "list"}));
  EXPECT_FALSE(FrameSteps::reveal_target_in_container(r, sticky::Reveal{.key = "spot", .container = "list", .scope = "elsewhere"}));
}

// The regions one window's texts give tooling: each link and mark with a box, by id, with its
// names, texts and state; the focused link's region only while its element holds focus.
TEST(TextRegions, EachLinkAndMarkWithABoxIsARegionOfItsOwn) {
  LinkWindow w([](Recording&) {
    el::El labelled = linked(el::text("see docs or mail").key("t").size(200, 20), {link(4, 8, "docs"), link(12, 16, "mail")});
    auto spec = std::make_shared<el::text_spec::TextSpec>(*labelled.text_part);
    spec->links[1].label = "Write to us";
    spec->links[1].note = "opens the mailer";
    labelled.text_part = spec;
    return el::group().column().size(400, 300).child(std::move(labelled)).child(marked("m", "here"));
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t t = w.node("t");
  const std::uint32_t m = w.node("m");
  struct Row {
    const char* id;
    std::optional<std::uint32_t> node;
    const char* role;
    std::optional<std::string> name, label, text, note;
  };
  const Row rows[] = {
      {"t#link-0", t, "link", "docs", "docs", "docs", std::nullopt},
      {"t#link-1", t, "link", "mail", "Write to us", "mail", "opens the mailer"},
      {"m#mark-0", m, "mark", "here", "mark", "mark", std::nullopt},
  };
  const std::vector<TextRegion> regions = r.text_regions();
  ASSERT_EQ(regions.size(), std::size(rows));
  const auto boxes = w.boxes("t");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const TextRegion& region = regions[i];
    EXPECT_EQ(region.id, row.id);
    EXPECT_EQ(region.node, row.node) << row.id;
    EXPECT_EQ(region.role, row.role) << row.id;
    EXPECT_EQ(region.name, row.name) << row.id;
    EXPECT_EQ(region.label, row.label) << row.id;
    EXPECT_EQ(region.text, row.text) << row.id;
    EXPECT_EQ(region.note, row.note) << row.id;
    EXPECT_EQ(region.visible_rect, region.rect) << row.id << ": nothing clips the window's texts";
    EXPECT_FALSE(region.focused) << row.id;
  }
  EXPECT_EQ(regions[0].rect, boxes[0].second);
  EXPECT_EQ(regions[1].rect, boxes[1].second);
  EXPECT_EQ(regions[2].radius, 4.0F);

  // The keyboard's link: focused only while its element holds focus.
  test_access(r).focus().focused_link = 1;
  test_access(r).focus().focus_visible = true;
  EXPECT_FALSE(r.text_regions()[1].focused) << "the element does not hold focus";
  test_access(r).focus().focused_path = "t";
  const std::vector<TextRegion> focused = r.text_regions();
  EXPECT_FALSE(focused[0].focused);
  EXPECT_TRUE(focused[1].focused);
  EXPECT_TRUE(focused[1].focus_visible);
  test_access(r).focus().focused_path = "m";
  EXPECT_FALSE(r.text_regions()[1].focused) << "focus moved to another element";
}

TEST(TextRegions, ALinkOverTwoLinesIsOneRegionAndOneElidedAwayIsNone) {
  LinkWindow wrapped([](Recording&) {
    return el::group().size(400, 300).child(
        linked(el::text("first words then a long link runs on").key("t").wrap().size(140, 80), {link(17, 36, "far")}));
  });
  const auto boxes = wrapped.boxes("t");
  ASSERT_EQ(boxes.size(), 2U);
  const std::vector<TextRegion> regions = wrapped.runtime->text_regions();
  ASSERT_EQ(regions.size(), 1U);
  const Rect& covered = regions[0].rect;
  for (const auto& [index, box] : boxes) {
    EXPECT_LE(covered.x0, box.x0);
    EXPECT_LE(covered.y0, box.y0);
    EXPECT_GE(covered.x1, box.x1);
    EXPECT_GE(covered.y1, box.y1);
  }

  const std::string source = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  LinkWindow elided([&](Recording&) {
    return el::group().size(400, 300).child(
        linked(el::text(source).key("t").truncate_with(1).size(120, 20), {link(30, 32, "hidden"), link(2, 60, "across")}));
  });
  const std::vector<TextRegion> shown = elided.runtime->text_regions();
  ASSERT_EQ(shown.size(), 1U) << "the link the ellipsis hides has no region";
  EXPECT_EQ(shown[0].id, "t#link-1");
}

// Of two links with one target the first is aimed at; a name no element takes reaches a link's
// target, then a mark's name.
TEST(NamedTargets, TheFirstLinkWithTheTargetThenAMarkIsAimedAt) {
  LinkWindow w([](Recording&) {
    return el::group().column().size(400, 300)
        .child(linked(el::text("one two three").key("t").size(200, 20), {link(4, 7, "same"), link(8, 13, "same")}))
        .child(marked("m", "here"));
  });
  RuntimeCore& r = *w.runtime;
  const auto boxes = w.boxes("t");
  ASSERT_EQ(boxes.size(), 2U);
  const Rect first = boxes[0].second;
  EXPECT_EQ(r.target_center("same"), (action::Point{(first.x0 + first.x1) * 0.5F, (first.y0 + first.y1) * 0.5F}));
  const std::optional<action::Point> mark = r.target_center("here");
  ASSERT_TRUE(mark);
  const Rect m = r.arena().nodes[w.node("m")].box;
  EXPECT_TRUE(mark->x >= m.x0 && mark->x <= m.x1 && mark->y >= m.y0 && mark->y <= m.y1);
  EXPECT_FALSE(r.target_center("elsewhere"));
}

}  // namespace
}  // namespace kivra::runtime
