#include "kivra/runtime/layout/layout_pass.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"

namespace kivra::runtime::layout_pass {
namespace {

using kivra_layout::engine::AvailableSpace;
using kivra_layout::engine::MeasureArgs;
using kivra_layout::store::LayoutStore;
using kivra_layout::store::SlotId;
using kivra_layout::style::CompactStyle;
using kivra_layout::style::Length;

struct TestNode {
  std::optional<std::uint32_t> parent;
  CompactStyle style;
  std::string name;
  std::optional<el::text_spec::TextSpec> text;
  std::optional<el::Anchor> anchor;
  std::optional<FitSpec> fit;
  float scale = 1.0F;
  SlotId slot = 0;
  NodeLayout layout;
};

// A minimal node arena: nodes in pre-order, flattened into the store as the commit does.
class TestScene final : public LayoutScene {
 public:
  std::vector<TestNode> nodes;
  bool heights_changed = false;
  std::vector<std::pair<std::uint32_t, float>> relaid;

  std::uint32_t add(std::optional<std::uint32_t> parent, CompactStyle style, std::string name = {}) {
    nodes.push_back(TestNode{parent, std::move(style), std::move(name), {}, {}, {}, 1.0F, 0, {}});
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }

  SlotId commit(LayoutStore& store) {
    store.begin_pass();
    const SlotId root = visit(store, 0).first;
    if (store.needs_sweep()) store.sweep();
    return store.finish_pass([&](std::uint32_t n, SlotId s) { nodes[n].slot = s; }, root);
  }

  std::size_t node_count() const override { return nodes.size(); }
  std::optional<std::uint32_t> parent(std::uint32_t n) const override { return nodes.at(n).parent; }
  SlotId slot(std::uint32_t n) const override { return nodes.at(n).slot; }
  std::string_view name(std::uint32_t n) const override { return nodes.at(n).name; }
  const el::text_spec::TextSpec* text(std::uint32_t n) const override {
    return nodes.at(n).text ? &*nodes.at(n).text : nullptr;
  }
  const el::Anchor* anchor(std::uint32_t n) const override { return nodes.at(n).anchor ? &*nodes.at(n).anchor : nullptr; }
  const FitSpec* fitted(std::uint32_t n) const override { return nodes.at(n).fit ? &*nodes.at(n).fit : nullptr; }
  float node_scale(std::uint32_t n) const override { return nodes.at(n).scale; }
  NodeLayout& layout(std::uint32_t n) override { return nodes.at(n).layout; }
  void lay_out_text(std::uint32_t n, float width) override { relaid.emplace_back(n, width); }
  std::vector<ListWindow> lists;

  std::size_t list_count() const override { return lists.size(); }
  ListWindow list(std::size_t i) override { return lists.at(i); }
  bool record_row_heights() override { return heights_changed; }

 private:
  std::pair<SlotId, bool> visit(LayoutStore& store, std::uint32_t n) {
    const std::size_t mark = store.pending_mark();
    bool dirty = false;
    for (std::uint32_t k = 0; k < nodes.size(); ++k) {
      if (nodes[k].parent != n) continue;
      const auto [slot, d] = visit(store, k);
      store.push_child(slot);
      dirty = dirty || d;
    }
    const bool leaf = nodes[n].text.has_value();
    const auto r = store.upsert(n + 1, n, nodes[n].style, leaf, leaf ? 1 : 0, false, mark, dirty);
    nodes[n].slot = r.first;
    return r;
  }
};

std::vector<std::byte> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> out(chars.size());
  std::transform(chars.begin(), chars.end(), out.begin(), [](char c) { return static_cast<std::byte>(c); });
  return out;
}

// The font bytes live as long as the process: text systems record the fonts they were made
// with for measuring without a window.
const std::vector<std::byte>& dejavu_bytes() {
  static const std::vector<std::byte> bytes = read_bytes(text::testing::need(text::testing::DEJAVU_SANS));
  return bytes;
}

// DejaVu Sans alone, registered by path.
struct DejaVu {
  text::fonts::SystemFontIndex none;
  std::vector<text::FontData> fonts{text::FontData(dejavu_bytes())};
  text::TextSystem system{fonts, {"DejaVu Sans", "DejaVu Sans"}, none};
};

el::text_spec::TextSpec words(std::string s, bool wrap = false) {
  el::text_spec::TextSpec spec;
  spec.text = std::move(s);
  spec.font.size = 16;
  spec.wrap = wrap;
  return spec;
}

CompactStyle sized(float w, float h) {
  CompactStyle s;
  s.set_width(Length::points(w));
  s.set_height(Length::points(h));
  return s;
}

CompactStyle at(float x, float y, float w, float h) {
  CompactStyle s = sized(w, h);
  s.set_absolute_inset(kivra_layout::style::Sides{Length::points(x), Length{}, Length::points(y), Length{}});
  return s;
}

TEST(TextLeafMeasure, WidthsRoundUpToWholeDevicePixels) {
  struct Case {
    float device;
    float scale;
    float points;
  };
  for (const Case c : {Case{100.0004F, 1, 100}, Case{100.002F, 1, 101}, Case{200.0008F, 2, 100}, Case{201.5F, 2, 101}}) {
    EXPECT_FLOAT_EQ(text_layout::rounded_width(c.device, c.scale), c.points) << c.device << " at " << c.scale;
  }
  EXPECT_FLOAT_EQ(text_layout::rounded_height(10.2F, 20, 1), 20) << "at least one line";
  EXPECT_FLOAT_EQ(text_layout::rounded_height(40.2F, 20, 2), 20.5F);
}

TEST(TextLeafMeasure, MeasuresWithTheTextSystem) {
  DejaVu dv;
  const el::text_spec::TextSpec plain = words("Hello layout world", false);
  const el::text_spec::TextSpec wrapping = words("Hello layout world", true);
  MeasureArgs max;
  max.available_width = AvailableSpace::max_content();
  const auto wide = text_layout::measure_leaf(&plain, max, dv.system, 1);
  const auto paragraph = dv.system.layout_for_spec(plain, text::hash::WrapWidth::none(), 0, 1);
  EXPECT_FLOAT_EQ(wide.width, std::ceil(paragraph->width() - 0.001F));
  EXPECT_FLOAT_EQ(wide.height, 20) << "one line of 1.25 x 16";
  EXPECT_GT(wide.width, 100);

  MeasureArgs min;
  min.available_width = AvailableSpace::min_content();
  const auto narrow = text_layout::measure_leaf(&wrapping, min, dv.system, 1);
  EXPECT_LT(narrow.width, wide.width / 2) << "the longest word";
  EXPECT_GE(narrow.height, 60) << "a line a word";
  EXPECT_EQ(text_layout::measure_leaf(&plain, min, dv.system, 1).width, wide.width) << "text that does not wrap";

  // Device pixels at scale 2 come back in points.
  const auto doubled = text_layout::measure_leaf(&plain, max, dv.system, 2);
  EXPECT_NEAR(doubled.width, wide.width, 1.0F);
  EXPECT_FLOAT_EQ(doubled.height, 20);

  el::text_spec::TextSpec truncated = plain;
  truncated.truncate = true;
  MeasureArgs room;
  room.available_width = AvailableSpace::definite(40);
  EXPECT_EQ(text_layout::measure_leaf(&truncated, room, dv.system, 1).width, 40);
  MeasureArgs known = room;
  known.known_width = 77;
  EXPECT_EQ(text_layout::measure_leaf(&plain, known, dv.system, 1).width, 77) << "a known width wins";
}

TEST(TextLeafMeasure, FixedMetricsWithoutATextSystem) {
  // 8 points a character, lines of 1.25 x 16; wrapping text breaks at whole characters.
  struct Case {
    const char* what;
    std::string text;
    bool wrap;
    std::uint32_t max_lines;
    AvailableSpace room;
    std::optional<float> known_width;
    float width;
    float height;
  };
  const Case cases[] = {
      {"one line", "abcd", false, 0, AvailableSpace::max_content(), {}, 32, 20},
      {"no wrap ignores the room", "abcdefgh", false, 0, AvailableSpace::definite(24), {}, 64, 20},
      {"wraps to the room", "abcdefgh", true, 0, AvailableSpace::definite(24), {}, 24, 60},
      {"wraps to a known width", "abcdefgh", true, 0, AvailableSpace::max_content(), 30.0F, 30, 60},
      {"capped by max lines", "abcdefgh", true, 2, AvailableSpace::definite(24), {}, 24, 40},
      {"min-content: a character a line", "abc", true, 0, AvailableSpace::min_content(), {}, 8, 60},
      {"fits unwrapped", "ab", true, 0, AvailableSpace::definite(100), {}, 16, 20},
  };
  for (const Case& c : cases) {
    el::text_spec::TextSpec spec = words(c.text, c.wrap);
    spec.max_lines = c.max_lines;
    MeasureArgs args;
    args.available_width = c.room;
    args.known_width = c.known_width;
    const auto m = text_layout::measure_leaf(&spec, args, nullptr, 1);
    EXPECT_FLOAT_EQ(m.width, c.width) << c.what;
    EXPECT_FLOAT_EQ(m.height, c.height) << c.what;
  }
}

TEST(TextLeafMeasureDeath, AMeasuredLeafWithoutTextStops) {
  DejaVu dv;
  MeasureArgs args;
  EXPECT_EXIT((void)text_layout::measure_leaf(nullptr, args, dv.system, 1), ::testing::ExitedWithCode(101),
              "no text specification");
}

// A target near the window's bottom and a pop-over below it that fits neither below nor above.
struct PopoverScene {
  TestScene scene;
  std::uint32_t popover = 0;
  PopoverScene(float target_y, float popover_height, float zoom) {
    const std::uint32_t root = scene.add(std::nullopt, CompactStyle{});
    const std::uint32_t holder = scene.add(root, at(0, 0, 400, 300));
    scene.nodes[holder].scale = zoom;
    scene.add(holder, at(10, target_y, 80, 20), "target");
    popover = scene.add(root, at(10, 0, 120, popover_height), "menu");
    scene.nodes[popover].anchor = el::Anchor{.key = "target", .gap = 4, .fit = true, .side = 1};
  }
};

TEST(LayoutPass, APopoverThatFitsNeitherSideIsClampedAndLaidOutAgain) {
  DejaVu dv;
  PopoverScene p(250, 260, 1);
  LayoutStore store = LayoutStore::new_();
  const SlotId root = p.scene.commit(store);
  const auto m = measure(store, root, p.scene, Window{400, 300, false, 1}, dv.system);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pass.clamped, 1U);
  EXPECT_EQ(m->pass.engine_runs, 2);
  // Above: 250 - 4 - 8 = 238; below: 300 - 8 - 4 - 270 = 18.
  EXPECT_EQ(store.slot(p.scene.nodes[p.popover].slot).style.max_height, Length::points(237));
  EXPECT_EQ(p.scene.nodes[p.popover].layout.size[1], 237);
  EXPECT_EQ(p.scene.nodes[0].layout.size[0], 400);

  // A pop-over that fits above stays as it is.
  PopoverScene fits(250, 200, 1);
  LayoutStore other = LayoutStore::new_();
  const SlotId other_root = fits.scene.commit(other);
  const auto kept = measure(other, other_root, fits.scene, Window{400, 300, false, 1}, dv.system);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pass.clamped, 0U);
  EXPECT_EQ(kept->pass.engine_runs, 1);
  EXPECT_EQ(fits.scene.nodes[fits.popover].layout.size[1], 200);
}

TEST(LayoutPass, UnderZoomTheClampIsInUnzoomedUnits) {
  DejaVu dv;
  PopoverScene p(100, 150, 2);
  LayoutStore store = LayoutStore::new_();
  const SlotId root = p.scene.commit(store);
  const auto m = measure(store, root, p.scene, Window{400, 300, false, 1}, dv.system);
  ASSERT_TRUE(m);
  // The holder zooms 2 about its centre (200, 150): the target shows at 50..90, gap 8. Above
  // 50 - 8 - 8 = 34, below 300 - 8 - (8 + 90) = 194; 2 x 150 fits neither, so floor(194 - 0.5) / 2.
  EXPECT_EQ(m->pass.clamped, 1U);
  EXPECT_EQ(p.scene.nodes[p.popover].layout.size[1], 96.5F);
}

TEST(LayoutPass, FittedImagesAndClampsMakeAtMostThreeRuns) {
  DejaVu dv;
  PopoverScene p(250, 260, 1);
  const std::uint32_t image = p.scene.add(0, at(200, 0, 100, 100));
  p.scene.nodes[image].fit = FitSpec{200, 100};
  LayoutStore store = LayoutStore::new_();
  const SlotId root = p.scene.commit(store);
  const auto m = measure(store, root, p.scene, Window{400, 300, false, 1}, dv.system);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pass.fitted, 1U);
  EXPECT_EQ(m->pass.clamped, 1U);
  EXPECT_EQ(m->pass.engine_runs, 3);
  EXPECT_EQ(p.scene.nodes[image].layout.size[0], 100);
  EXPECT_EQ(p.scene.nodes[image].layout.size[1], 50);
  // The next pass finds the fitted style in place and runs the engine once more only for the
  // clamp it keeps finding.
  const auto again = measure(store, root, p.scene, Window{400, 300, false, 1}, dv.system);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pass.fitted, 0U);
}

TEST(LayoutPass, AutoHeightGivesTheEngineMaxContent) {
  DejaVu dv;
  TestScene scene;
  CompactStyle column;
  column.set_direction(kivra_layout::style::Direction::Column);
  const std::uint32_t root = scene.add(std::nullopt, column);
  scene.add(root, sized(50, 50));
  const std::uint32_t label = scene.add(root, CompactStyle{});
  scene.nodes[label].text = words("Hello");
  LayoutStore store = LayoutStore::new_();
  const SlotId slot = scene.commit(store);
  const auto m = measure(store, slot, scene, Window{400, 300, true, 1}, dv.system);
  ASSERT_TRUE(m);
  EXPECT_EQ(store.slot(slot).style.height, Length{}) << "auto height";
  EXPECT_EQ(store.slot(slot).style.width, Length::points(400));
  EXPECT_EQ(scene.nodes[0].layout.size[1], 70) << "the content's height, not the window's";
  EXPECT_EQ(m->pass.measured_leaves > 0, true);
  // Text is laid out again at its final width.
  ASSERT_EQ(scene.relaid.size(), 1U);
  EXPECT_EQ(scene.relaid[0].first, label);
  EXPECT_EQ(scene.relaid[0].second, 400);
}

TEST(LayoutPass, ChangedRowHeightsAbandonTheMeasurementAndPutEverythingBack) {
  DejaVu dv;
  TestScene scene;
  const std::uint32_t root = scene.add(std::nullopt, CompactStyle{});
  scene.add(root, sized(50, 50));
  LayoutStore store = LayoutStore::new_();
  const SlotId slot = scene.commit(store);
  ASSERT_TRUE(measure(store, slot, scene, Window{400, 300, false, 1}, dv.system));
  const auto layouts = scene.nodes;
  const CompactStyle root_style = store.slot(slot).style;
  const float size[2] = {store.slot(slot).size[0], store.slot(slot).size[1]};

  scene.heights_changed = true;
  EXPECT_FALSE(measure(store, slot, scene, Window{500, 200, false, 1}, dv.system));
  for (std::size_t i = 0; i < layouts.size(); ++i) EXPECT_EQ(scene.nodes[i].layout, layouts[i].layout) << i;
  EXPECT_TRUE(store.slot(slot).style == root_style);
  EXPECT_EQ(store.slot(slot).size[0], size[0]);
  EXPECT_EQ(store.slot(slot).size[1], size[1]);
  EXPECT_TRUE(store.slot(slot).cache.empty()) << "its results were for the abandoned size";

  scene.heights_changed = false;
  ASSERT_TRUE(measure(store, slot, scene, Window{500, 200, false, 1}, dv.system));
  EXPECT_EQ(scene.nodes[0].layout.size[0], 500);
}

TEST(LayoutPass, AVirtualListScrolledPastItsWindowAbandonsTheMeasurement) {
  DejaVu dv;
  // 100 rows of 20 points with a gap of 4 in a 200-point viewport, the window chosen at 480.
  el::virtual_list::VirtualList rows;
  rows.gap = 4;
  rows.viewport_height = 200;
  rows.set_estimate(20);
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("r" + std::to_string(i));
  rows.set_keys(keys, 1, false, 0);
  rows.select(false, nullptr, 480);

  TestScene scene;
  scene.add(std::nullopt, CompactStyle{});
  LayoutStore store = LayoutStore::new_();
  const SlotId slot = scene.commit(store);
  struct Case {
    float scroll;
    float spare_limit;
    bool measured;
  };
  for (const Case c : {Case{490, 1000, true}, Case{620, 1000, false}, Case{490, 10, false}, Case{10, 1000, false}}) {
    scene.lists = {ListWindow{&rows, 10, c.scroll, false, false, c.spare_limit, 1}};
    const auto m = measure(store, slot, scene, Window{400, 300, false, 1}, dv.system);
    EXPECT_EQ(m.has_value(), c.measured) << c.scroll << " " << c.spare_limit;
    if (m) {
      ASSERT_EQ(m->first_rows.size(), 1U);
      ASSERT_TRUE(m->first_rows[0]);
      EXPECT_EQ(m->first_rows[0]->index, 20U) << "the row at 480";
    }
  }
  // A list marked to skip gets no window and is not checked.
  scene.lists = {ListWindow{&rows, 10, 2000.0F, true, false, 0, 1}};
  const auto skipped = measure(store, slot, scene, Window{400, 300, false, 1}, dv.system);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->first_rows[0]);
}

// Wrapping text in a row of the 400-point window, through the whole runtime on the fixed metrics
// (8 points a character, lines of 16.25): the text takes the width its sibling leaves and the
// row the height of the text's lines at that width, however the text is wrapped in columns.
el::El beside_a_box(el::El first) {
  return el::group().row().key("row").child(std::move(first)).child(el::group().key("box").w(100).min_w(100).h(20));
}
el::El in_a_column(el::El text) { return el::group().key("copy").column().child(std::move(text)); }

TEST(LayoutPass, WrappingTextInARowTakesTheRowsWidth) {
  using el::El;
  const std::string sentence(45, 'w');  // 360 points unwrapped, 37 characters a line in 300
  struct Case {
    const char* name;
    El (*tree)(El text);
    std::vector<std::pair<const char*, types::Rect>> boxes;  // by key: x0, y0, x1, y1 in the window
  };
  const types::Rect row{0, 0, 400, 32.5F};
  const types::Rect two_lines{0, 0, 300, 32.5F};
  const Case cases[] = {
      {"the text itself in the row", [](El text) { return beside_a_box(std::move(text)); },
       {{"row", row}, {"text", two_lines}, {"box", {300, 0, 400, 20}}}},
      {"in a column", [](El text) { return beside_a_box(in_a_column(std::move(text))); },
       {{"row", row}, {"copy", two_lines}, {"text", two_lines}}},
      {"in a growing column", [](El text) { return beside_a_box(in_a_column(std::move(text)).grow(1)); },
       {{"row", row}, {"copy", two_lines}, {"text", two_lines}}},
      {"in a growing column of a popover without a width",
       [](El text) { return el::group().absolute(0, 0).column().child(beside_a_box(in_a_column(std::move(text)).grow(1))); },
       {{"row", row}, {"copy", two_lines}, {"text", two_lines}}},
      {"in a padded row with a gap", [](El text) { return beside_a_box(std::move(text)).px(10).gap(20); },
       {{"row", row}, {"text", {10, 0, 270, 32.5F}}, {"box", {290, 0, 390, 20}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Tree {
      const Case* c;
      std::string text;
    };
    testing::Harness<Tree> h{Tree{&c, sentence}, [](Tree& t) {
                               return el::group().column().child(t.c->tree(el::text(t.text).wrap().key("text")));
                             }};
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    for (const auto& [key, want] : c.boxes) {
      const auto node = r.first_keyed(key);
      ASSERT_TRUE(node) << key;
      const types::Rect& got = r.arena().nodes[*node].box;
      EXPECT_NEAR(got.x0, want.x0, 0.01F) << key;
      EXPECT_NEAR(got.y0, want.y0, 0.01F) << key;
      EXPECT_NEAR(got.x1, want.x1, 0.01F) << key;
      EXPECT_NEAR(got.y1, want.y1, 0.01F) << key;
    }
  }
}

TEST(AnchorPlacement, FlipsAndClampsAtTheAreasEdges) {
  struct Case {
    const char* what;
    el::Anchor spec;
    Rect anchor;
    float w, h;
    std::array<float, 2> at;
  };
  // A 400 x 300 area; the margin is 8 points.
  const Case cases[] = {
      {"above, room below: flips below", {.gap = 4, .side = 0}, {100, 20, 160, 40}, 80, 50, {100, 44}},
      {"above, room nowhere: stays, floored at 8", {.gap = 4, .side = 0}, {100, 20, 160, 40}, 80, 280, {100, 8}},
      {"above, room above", {.gap = 4, .side = 0}, {100, 200, 160, 220}, 80, 50, {100, 146}},
      {"below, near the bottom: flips above", {.gap = 4, .side = 1}, {100, 250, 160, 270}, 80, 50, {100, 196}},
      {"below, no room above either: stays below", {.gap = 4, .side = 1}, {100, 30, 160, 50}, 80, 260, {100, 54}},
      {"left, near the left edge: flips right", {.gap = 4, .side = 2}, {20, 100, 60, 120}, 50, 30, {64, 100}},
      {"right, near the right edge: flips left", {.gap = 4, .side = 3}, {340, 100, 380, 120}, 50, 30, {286, 100}},
      {"start near the right edge: end-aligned", {.align = 0, .side = 1}, {340, 100, 380, 120}, 100, 30, {280, 120}},
      {"start, no room for end either: clamped", {.align = 0, .side = 1}, {50, 100, 70, 120}, 350, 30, {42, 120}},
      {"end near the left edge: start-aligned", {.align = 2, .side = 1}, {20, 100, 60, 120}, 100, 30, {20, 120}},
      {"centred, wider than the area less 16", {.align = 1, .side = 1}, {180, 100, 220, 120}, 390, 30, {8, 120}},
      {"centred on the anchor", {.align = 1, .side = 3}, {100, 100, 140, 120}, 50, 40, {140, 90}},
      {"exactly fitting counts as fitting", {.side = 1}, {100, 100, 160, 120}, 80, 172, {100, 120}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(anchor::anchor_position(c.spec, c.anchor, c.w, c.h, 400, 300), c.at) << c.what;
  }
}

TEST(AnchorPlacement, OnlyAnEarlierNodeIsAnAnchorAndAnchoredNodesStepUpToIt) {
  TestScene scene;
  const std::uint32_t root = scene.add(std::nullopt, CompactStyle{}, "root");
  const std::uint32_t holder = scene.add(root, at(0, 0, 400, 300), "holder");
  const std::uint32_t button = scene.add(holder, at(100, 260, 60, 20), "button");
  const std::uint32_t pop = scene.add(root, at(0, 0, 80, 40), "pop");
  const std::uint32_t inside = scene.add(pop, at(5, 6, 10, 10), "inside");
  const std::uint32_t early = scene.add(root, at(10, 10, 20, 20), "early");
  scene.nodes[pop].anchor = el::Anchor{.key = "button", .gap = 4, .side = 1};
  scene.nodes[early].anchor = el::Anchor{.key = "late", .side = 1};
  const std::uint32_t late = scene.add(root, at(200, 200, 20, 20), "late");
  scene.nodes[root].anchor = el::Anchor{.key = "root"};

  EXPECT_FALSE(anchor::anchor_index(scene, root, *scene.nodes[root].anchor)) << "the first node never anchors";
  EXPECT_EQ(anchor::anchor_index(scene, pop, *scene.nodes[pop].anchor), button);
  EXPECT_FALSE(anchor::anchor_index(scene, early, *scene.nodes[early].anchor)) << "a later node is no anchor";
  EXPECT_EQ(anchor::step_up(scene, pop), button);
  EXPECT_EQ(anchor::step_up(scene, early), root);
  EXPECT_EQ(anchor::step_up(scene, inside), pop);
  EXPECT_FALSE(anchor::step_up(scene, root));

  LayoutStore store = LayoutStore::new_();
  const SlotId top = scene.commit(store);
  compute_layout(store, top, scene, Window{400, 300, false, 1}, nullptr);
  // Below the button (260..280) there is no room for 40 points: it flips above, 4 points off.
  EXPECT_EQ(scene.nodes[pop].layout.absolute, (Rect{100, 216, 180, 256}));
  EXPECT_EQ(scene.nodes[pop].layout.location[0], 100.0F) << "its place in its parent is stored back";
  EXPECT_EQ(scene.nodes[pop].layout.location[1], 216.0F);
  EXPECT_EQ(scene.nodes[inside].layout.absolute, (Rect{105, 222, 115, 232})) << "the subtree moves with it";
  EXPECT_EQ(scene.nodes[early].layout.absolute, (Rect{10, 10, 30, 30})) << "placed by its parent";
  EXPECT_EQ(scene.nodes[late].layout.absolute, (Rect{200, 200, 220, 220}));
}

TEST(AnchorZoom, AnAnchoredNodeTakesTheZoomAboveItsAnchorUnlessItOptsOut) {
  struct Case {
    const char* what;
    float own = 1.0F;
    bool unzoomed = false;
    float grandparent = 2.0F;
    float want = 1.0F;
  };
  const Case cases[] = {
      {"the anchor's grandparent zooms", 1.0F, false, 2.0F, 2.0F},
      {"unzoomed", 1.0F, true, 2.0F, 1.0F},
      {"zoomed itself", 1.5F, false, 2.0F, 1.0F},
  };
  for (const Case& c : cases) {
    TestScene scene;
    const std::uint32_t root = scene.add(std::nullopt, CompactStyle{});
    const std::uint32_t grand = scene.add(root, at(0, 0, 400, 300));
    const std::uint32_t parent = scene.add(grand, at(0, 0, 200, 100));
    scene.add(parent, at(10, 10, 40, 20), "anchor");
    const std::uint32_t pop = scene.add(root, at(0, 0, 50, 50));
    scene.nodes[grand].scale = c.grandparent;
    scene.nodes[pop].scale = c.own;
    scene.nodes[pop].anchor = el::Anchor{.key = "anchor", .unzoomed = c.unzoomed};
    EXPECT_EQ(anchor::inherited_zoom(scene, pop), c.want) << c.what;
  }
}

TEST(AnchorZoom, BoxesScaleAboutTheZoomedAncestorsCentre) {
  const auto zoomed = [](float zoom, bool own = false) {
    TestScene scene;
    const std::uint32_t root = scene.add(std::nullopt, CompactStyle{});
    const std::uint32_t holder = scene.add(root, at(100, 50, 200, 100));
    const std::uint32_t box = scene.add(holder, at(20, 30, 40, 20));
    scene.nodes[own ? box : holder].scale = zoom;
    LayoutStore store = LayoutStore::new_();
    const SlotId top = scene.commit(store);
    compute_layout(store, top, scene, Window{400, 300, false, 1}, nullptr);
    return anchor::zoomed_rect(scene, box, scene.nodes[box].layout.absolute, 400, 300);
  };
  EXPECT_EQ(zoomed(0.99999F), (Rect{120, 80, 160, 100})) << "so close to 1 nothing moves";
  // The holder's centre (200, 100) stays put; the box doubles away from it.
  EXPECT_EQ(zoomed(2.0F), (Rect{40, 60, 120, 100}));
  EXPECT_EQ(zoomed(2.0F, true), (Rect{100, 70, 180, 110})) << "a box zoomed itself keeps its centre";
}

}  // namespace
}  // namespace kivra::runtime::layout_pass
