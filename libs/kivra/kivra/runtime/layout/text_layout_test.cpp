#include <gtest/gtest.h>

#include <algorithm>

#include "base/file.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/runtime/nodes/prepare.hpp"
#include "kivra/runtime/commit/release_layouts.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra/text/grapheme.hpp"
#include "kivra/text/testing/font_files.hpp"

namespace kivra::runtime::text_layout {
namespace {

using el::text_spec::TextSpec;

// The bytes stay for the process: a text system keeps the fonts it was made with.
text::FontData font_bytes(const text::testing::FontFile& file) {
  static std::map<std::string, std::string> loaded;
  auto [at, fresh] = loaded.try_emplace(file.path);
  if (fresh) at->second = base::file::read_file(text::testing::need(file)).value_or("");
  return std::as_bytes(std::span(at->second));
}

// DejaVu Sans Mono: every cluster, the ellipsis too, has one advance, so cuts are exact.
struct Mono {
  text::fonts::SystemFontIndex none;
  std::vector<text::FontData> fonts{font_bytes(text::testing::DEJAVU_MONO)};
  text::TextSystem system{fonts, {"DejaVu Sans Mono", "DejaVu Sans Mono"}, none};
  float advance = system.measure("0123456789", font(), 1).width / 10;

  static el::text_spec::TextFont font() {
    el::text_spec::TextFont f;
    f.size = 16;
    return f;
  }
  static TextSpec spec(std::string text, std::uint8_t elide = 0) {
    TextSpec s;
    s.text = std::move(text);
    s.font = font();
    s.truncate = true;
    s.layout_flag = false;
    s.elide = elide;
    return s;
  }
  // The width of `clusters` advances, with less than a pixel to spare.
  float room(int clusters) const { return advance * static_cast<float>(clusters) + 0.2F; }
};

std::string shown(const ElidedLayout& e) { return std::string(e.layout->text()); }

TEST(TextElision, SingleLineCutsOnClustersAndDropsBlanks) {
  Mono m;
  struct Case {
    const char* text;
    std::uint8_t elide;
    int room;
    const char* shown;
    Elision elision;
  };
  const Case cases[] = {
      // "Hello w…" needs 8: the cut after the space drops it.
      {"Hello world", 0, 7, "Hello\u2026", {5, 11}},
      // An odd kept count keeps one more at the start; the tail never starts with a blank.
      {"abcdefg hij", 1, 9, "abcde\u2026hij", {5, 8}},
      {"abcdefghij", 2, 4, "\u2026hij", {0, 7}},
      // Narrower than the ellipsis: the ellipsis alone.
      {"abcdefghij", 0, 0, "\u2026", {0, 10}},
  };
  for (const Case& c : cases) {
    const ElidedLayout e = truncated(m.system, Mono::spec(c.text, c.elide), 1, m.room(c.room));
    EXPECT_EQ(shown(e), c.shown) << c.text;
    EXPECT_EQ(e.elision, c.elision) << c.text;
  }
}

TEST(TextElision, GraphemeClustersAreNeverCut) {
  std::vector<std::uint32_t> b;
  // A combining acute after e, and a family emoji joined by ZWJs, are one cluster each.
  const std::string text = "ae\u0301b\U0001F468\u200D\U0001F469\u200D\U0001F467c";
  text::grapheme::boundaries(text, 0, text.size(), b);
  EXPECT_EQ(b, (std::vector<std::uint32_t>{0, 1, 4, 5, 23, 24}));
  b.clear();
  text::grapheme::boundaries(text, 1, 5, b);
  EXPECT_EQ(b, (std::vector<std::uint32_t>{1, 4, 5})) << "a window's offsets are into the whole text";
  EXPECT_TRUE(text::grapheme::blank(" \t\u00A0\u3000"));
  EXPECT_FALSE(text::grapheme::blank(" \u200B"));

  // Through the search: every cut of a text of combining pairs lands between pairs.
  text::fonts::SystemFontIndex none;
  std::vector<text::FontData> fonts{font_bytes(text::testing::DEJAVU_SANS)};
  text::TextSystem sans{fonts, {"DejaVu Sans", "DejaVu Sans"}, none};
  TextSpec spec = Mono::spec("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");
  const float full = sans.layout_for_spec(spec, text::hash::WrapWidth::none(), 0, 1)->width();
  for (const float fraction : {0.3F, 0.5F, 0.8F}) {
    const ElidedLayout e = truncated(sans, spec, 1, full * fraction);
    EXPECT_EQ(e.elision.prefix_end % 3, 0U) << fraction;
    EXPECT_LT(e.elision.prefix_end, spec.text.size()) << fraction;
  }
}

TEST(TextElision, LineLimitEndsTheLastLine) {
  Mono m;
  TextSpec spec = Mono::spec("aaaa bbbb cccc");
  spec.truncate = false;
  spec.wrap = true;
  spec.max_lines = 2;
  const float width = m.room(5);
  auto full = m.system.layout_for_spec(spec, text::hash::WrapWidth::of(width), 0, 1);
  ASSERT_EQ(full->lines().size(), 3U);
  const auto two = limit_lines(m.system, spec, *full, 1, width);
  ASSERT_TRUE(two);
  EXPECT_EQ(shown(*two), "aaaa bbbb\u2026");
  EXPECT_EQ(two->elision, (Elision{9, 14})) << "no suffix is kept";

  spec.max_lines = 3;
  EXPECT_FALSE(limit_lines(m.system, spec, *full, 1, width)) << "within the limit";

  TextSpec blank = spec;
  blank.text = "   \nbbbb\ncccc";
  blank.max_lines = 1;
  full = m.system.layout_for_spec(blank, text::hash::WrapWidth::of(width), 0, 1);
  const auto one = limit_lines(m.system, blank, *full, 1, width);
  ASSERT_TRUE(one);
  EXPECT_EQ(shown(*one), "\u2026");
  EXPECT_EQ(one->elision, (Elision{0, blank.text.size()}));
}

TEST(TextElision, RangesFollowTheShownText) {
  const Elision e{5, 12};
  struct Case {
    std::uint32_t start, end, mapped_start, mapped_end;
  };
  for (const Case c : {Case{2, 9, 2, 8}, Case{6, 10, 8, 8}, Case{13, 15, 9, 11}, Case{1, 4, 1, 4}, Case{5, 14, 5, 10},
                       Case{7, 14, 8, 10}}) {
    const auto r = e.map(c.start, c.end);
    EXPECT_EQ(r, (el::text_spec::ByteRange{c.mapped_start, c.mapped_end})) << c.start << ".." << c.end;
  }
  const std::vector<text::span::Span> spans{{.start = 6, .end = 10}, {.start = 13, .end = 15}};
  EXPECT_EQ(e.spans(spans).size(), 2U) << "a removed span stays, empty";
  std::vector<text::span::TextHighlight> marks(2);
  marks[0].start = 6;
  marks[0].end = 10;
  marks[1].start = 2;
  marks[1].end = 9;
  const auto kept = e.highlights(marks);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0].end, 8U);
  EXPECT_TRUE(e.rings(std::vector<el::text_spec::ByteRange>{{7, 11}}).empty());
}

TEST(TextElision, CacheKeepsPlainTextsAndNeverSecretOnes) {
  Mono m;
  TextSpec plain = Mono::spec("a label that does not fit");
  const ElidedLayout first = truncated(m.system, plain, 1, m.room(8));
  const std::uint64_t layouts = m.system.full_layouts();
  const ElidedLayout second = truncated(m.system, plain, 1, m.room(8));
  EXPECT_EQ(m.system.full_layouts(), layouts) << "the second is a hit";
  EXPECT_EQ(second.layout, first.layout);
  ASSERT_EQ(m.system.elision_cache.size(), 1U);

  // An edited text's elisions go at the end of the commit.
  m.system.release_text(m.system.elision_cache.begin()->second.text_hash);
  m.system.end_commit();
  EXPECT_TRUE(m.system.elision_cache.empty());

  TextSpec secret = Mono::spec("hunter2 hunter2 hunter2");
  secret.conceal();
  secret.truncate = true;
  ElisionScratch scratch;
  const ElidedLayout hidden = truncated(m.system, secret, 1, m.room(4), scratch);
  EXPECT_EQ(hidden.elision.prefix_end, 3 * 3U) << "three bullets and the ellipsis";
  EXPECT_TRUE(m.system.elision_cache.empty());
  ASSERT_FALSE(scratch.text.empty());
  EXPECT_TRUE(std::all_of(scratch.text.begin(), scratch.text.end(), [](char c) { return c == 0; }));
}

TEST(TextElision, IdleElisionsAreTrimmedToTheirBudget) {
  Mono m;
  for (int i = 0; i < 3; ++i) m.system.end_commit();
  const std::uint32_t now = m.system.commit();
  // Two idle entries of 2 MiB each exceed the 3 MiB budget: the older one goes. One used in the
  // previous commit stays whatever its size.
  m.system.elision_cache[1] = text::KeptElision{.last_used = now - 3, .cost = 2U << 20};
  m.system.elision_cache[2] = text::KeptElision{.last_used = now - 2, .cost = 2U << 20};
  m.system.elision_cache[3] = text::KeptElision{.last_used = now - 1, .cost = 8U << 20};
  m.system.end_commit();
  EXPECT_FALSE(m.system.elision_cache.contains(1));
  EXPECT_TRUE(m.system.elision_cache.contains(2));
  EXPECT_TRUE(m.system.elision_cache.contains(3));
}

TEST(TextRelayout, TruncatingTextIsElidedOnlyPastHalfAPixel) {
  Mono m;
  const TextSpec spec = Mono::spec("0123456789");
  ElisionScratch scratch;
  const float full = m.system.layout_for_spec(spec, text::hash::WrapWidth::none(), 0, 2)->width();
  const auto fits = relayout::lay_out_text(m.system, spec, (full - 0.5F) / 2, 2, scratch);
  EXPECT_FALSE(fits.elision);
  EXPECT_EQ(fits.layout->text(), "0123456789");
  const auto over = relayout::lay_out_text(m.system, spec, (full - 1.0F) / 2, 2, scratch);
  ASSERT_TRUE(over.elision);
  EXPECT_LE(over.layout->width(), full - 1.0F);
  const auto empty = relayout::lay_out_text(m.system, Mono::spec(""), 0, 1, scratch);
  EXPECT_FALSE(empty.elision) << "an empty text never elides";
}

TEST(TextExtent, UnwrappedLinesArePlacedByTheirBox) {
  Mono m;
  TextSpec spec = Mono::spec("0123");
  spec.truncate = false;
  const auto layout = m.system.layout_for_spec(spec, text::hash::WrapWidth::none(), 0, 1);
  const float w = layout->width();
  const types::Rect box{10, 20, 10 + w + 60 + 8, 60};
  const std::array<float, 4> padding{4, 2, 4, 2};
  struct Case {
    std::uint8_t align;
    bool wrap;
    float ink_x;
  };
  for (const Case c : {Case{0, false, 14}, Case{1, false, 14 + 30}, Case{2, false, 14 + 60}, Case{1, true, 14}}) {
    spec.align = c.align;
    spec.wrap = c.wrap;
    const Extent e = text_extent(spec, *layout, box, padding, 1);
    EXPECT_FLOAT_EQ(e.x, c.ink_x) << int(c.align) << c.wrap;
    EXPECT_FLOAT_EQ(e.width, w);
    EXPECT_FLOAT_EQ(e.y, 22);
    EXPECT_FLOAT_EQ(e.height, 20) << "one line of 1.25 x 16";
  }
  // Without lines the layout's width stands for the ink, limited by the box.
  const auto empty = m.system.layout_for_spec(Mono::spec(""), text::hash::WrapWidth::none(), 0, 1);
  spec.align = 0;
  const Extent none = text_extent(spec, *empty, box, padding, 1);
  EXPECT_FLOAT_EQ(none.width, std::min(empty->width(), box.width() - 8));
  EXPECT_EQ(none.height, std::min(20.0F, box.height() - 4));

  SingleLineOffsets offsets{{"field", 12.0F}};
  EXPECT_EQ(single_line_scroll(offsets, "field", false, nullptr, *layout, 1, 100), 0.0F);
  EXPECT_FALSE(offsets.contains("field")) << "a multi-line input forgets its offset";
}

TEST(CaretIndex, CompositionsBulletsAndMasks) {
  edit::TextEdit plain("abcde");
  plain.set_caret(1);
  plain.set_preedit("xyz", std::nullopt);
  EXPECT_EQ(caret_index(plain, plain.display().text.view()), 4U) << "after the composition";
  plain.set_preedit("xyz", std::pair<std::size_t, std::size_t>{1, 1});
  EXPECT_EQ(caret_index(plain, plain.display().text.view()), 2U) << "at the composition's own cursor";
  struct Case {
    edit::LineMode mode;
    bool revealed;
    std::size_t caret;
  };
  for (const Case c : {Case{edit::LineMode::SingleLine, false, 15}, Case{edit::LineMode::MultiLine, false, 36},
                       Case{edit::LineMode::SingleLine, true, 5}}) {
    edit::TextEdit secret("abcde");
    secret.set_line_mode(c.mode);
    secret.set_secure(true);
    secret.set_revealed(c.revealed);
    secret.set_caret(5);
    EXPECT_EQ(caret_index(secret, secret.display().text.view()), c.caret) << int(c.mode) << c.revealed;
    EXPECT_EQ(caret_index(secret, "ab"), 2U) << "never past the displayed text";
  }
}

TEST(SingleLineOffset, FollowsTheCaretAndNeverScrollsAShortText) {
  Mono m;
  const auto layout = m.system.layout_for_spec(Mono::spec("0123456789"), text::hash::WrapWidth::none(), 0, 2);
  const float wide = layout->width();
  edit::TextEdit editor("0123456789");
  editor.set_caret(10);
  EXPECT_EQ(single_line_offset(editor, editor.text(), *layout, 0, 2, wide + 100), 0.0F) << "the text fits";
  // Half the text in view: the caret at the end sits at the right edge, its width inside.
  const float half = wide / 2;
  const float end = single_line_offset(editor, editor.text(), *layout, 0, 2, half);
  EXPECT_NEAR(end, wide - half + 3, 0.01);
  editor.set_caret(0);
  EXPECT_EQ(single_line_offset(editor, editor.text(), *layout, end / 2, 2, half), 0.0F) << "the caret is never left";
  editor.set_caret(7);
  EXPECT_NEAR(single_line_offset(editor, editor.text(), *layout, end / 2, 2, half), end, 0.01)
      << "a caret in view keeps the offset";
  SingleLineOffsets offsets;
  editor.set_caret(10);
  EXPECT_NEAR(single_line_scroll(offsets, "field", true, &editor, *layout, 2, half), end, 0.01);
  EXPECT_NEAR(offsets["field"], end / 2, 0.01) << "kept in points";
}

TEST(TextMeasure, ALeafNoNodeClaimedMeasuresNothing) {
  Mono m;
  struct NoNodes final : layout_pass::LayoutScene {
    std::size_t node_count() const override { return 0; }
    std::optional<std::uint32_t> parent(std::uint32_t) const override { return std::nullopt; }
    kivra_layout::store::SlotId slot(std::uint32_t) const override { return 0; }
    std::string_view name(std::uint32_t) const override { return {}; }
    const TextSpec* text(std::uint32_t) const override { return nullptr; }
    const el::Anchor* anchor(std::uint32_t) const override { return nullptr; }
    const layout_pass::FitSpec* fitted(std::uint32_t) const override { return nullptr; }
    float node_scale(std::uint32_t) const override { return 1; }
    layout_pass::NodeLayout& layout(std::uint32_t) override { return box; }
    void lay_out_text(std::uint32_t, float) override {}
    std::size_t list_count() const override { return 0; }
    layout_pass::ListWindow list(std::size_t) override { return {}; }
    bool record_row_heights() override { return false; }
    layout_pass::NodeLayout box;
  } scene;
  kivra_layout::store::LayoutStore store = kivra_layout::store::LayoutStore::new_();
  store.begin_pass();
  const auto [leaf, dirty] = store.upsert(1, types::none_position, kivra_layout::style::CompactStyle{}, true, 1, false,
                                          store.pending_mark(), false);
  (void)dirty;
  const auto root = store.finish_pass([](std::uint32_t, kivra_layout::store::SlotId) {}, leaf);
  const auto measured = compute_layout(store, root, kivra_layout::engine::AvailableSpace::definite(100),
                                       kivra_layout::engine::AvailableSpace::definite(100), scene, &m.system, 1);
  EXPECT_EQ(measured, 1U);
  EXPECT_EQ(store.slot(root).size[0], 0.0F);
  EXPECT_EQ(store.slot(root).size[1], 0.0F);
}

TEST(TextMeasure, LimitedTextsKeepToTheirRoom) {
  Mono m;
  kivra_layout::engine::MeasureArgs args;
  args.available_width = kivra_layout::engine::AvailableSpace::definite(80);
  TextSpec spec = Mono::spec(std::string(40, 'x'));
  const auto truncating = measure_leaf(&spec, args, m.system, 1);
  EXPECT_EQ(truncating.width, 80) << "a truncating text never measures wider than it is offered";
  spec.truncate = false;
  spec.overflow_second = true;
  EXPECT_EQ(measure_leaf(&spec, args, m.system, 1).width, 80);
}

TEST(TextRelayout, EditsSupersedeTheirOldLayouts) {
  struct Case {
    const char* before;
    const char* after;
    bool superseded;
  };
  for (const Case c : {Case{"abcdef", "abcxef", true}, Case{"abcdef", "uvwxyz", false}, Case{"abcdef", "abcdef", false},
                       Case{"abc", "abcdef", true}, Case{"", "a", false}, Case{"aaaa", "aa", true}}) {
    EXPECT_EQ(supersedes(c.before, c.after), c.superseded) << c.before << " -> " << c.after;
  }

  // Through the release: the edited text's hash goes to the superseded set, the replaced one's
  // does not, and every paired old node lets go of its layout.
  Mono m;
  auto built = [](std::initializer_list<const char*> texts) {
    std::vector<BuiltNode> out;
    for (const char* t : texts) {
      el::El e = el::text(t);
      flatten::prepare_text(e.text_part, nullptr, 1);
      out.push_back(BuiltNode{0, 0, types::none_position, std::move(e)});
    }
    return out;
  };
  const std::vector<BuiltNode> before = built({"abcdef", "abcdef"});
  const std::vector<BuiltNode> after = built({"abcxef", "uvwxyz"});
  std::vector<types::Node> ids(2);
  ids[0].id = types::NodeId{7};
  ids[1].id = types::NodeId{8};
  const auto laid = m.system.layout_for_spec(*before[0].element().text_part, text::hash::WrapWidth::none(), 0, 1);
  std::vector<text::SharedLayout> layouts{laid, laid};
  const NewPositions positions{{types::NodeId{7}, 0}, {types::NodeId{8}, 1}};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> scratch;
  release_kept_layouts(layouts, {ids, before}, {ids, after}, positions, {}, m.system, scratch);
  EXPECT_EQ(layouts[0], nullptr);
  EXPECT_EQ(layouts[1], nullptr);
  EXPECT_EQ(m.system.released().size(), 1U);
  EXPECT_TRUE(m.system.released().contains(before[0].element().text_part->cached_hash->hash));
}

TEST(TextRelayout, RelayoutSpansSplitAlongVirtualLists) {
  // A chain 0 - 1 - 2 - 3 - 4 with 5 and 6 below 4, all taken by the layout-only pass.
  const std::vector<std::uint32_t> parents{types::none_position, 0, 1, 2, 3, 4, 4};
  const std::vector<std::uint8_t> taken(parents.size(), 1);
  std::vector<std::uint8_t> marks;
  std::vector<memo_reuse::ReusedSpan> spans;
  auto starts = [&] {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& s : spans) {
      EXPECT_TRUE(s.same_path && s.moved && s.new_start == s.old_start);
      out.emplace_back(s.new_start, s.count);
    }
    return out;
  };
  using Spans = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  relayout::build_relayout_spans(taken, parents, {}, marks, spans);
  EXPECT_EQ(starts(), (Spans{{0, 1}, {1, 1}, {2, 1}, {3, 4}})) << "below the top three levels, one span";
  const std::vector<std::uint32_t> list{5};
  relayout::build_relayout_spans(taken, parents, list, marks, spans);
  EXPECT_EQ(starts(), (Spans{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}));
  std::vector<std::uint8_t> kept = taken;
  kept[6] = 0;
  relayout::build_relayout_spans(kept, parents, {}, marks, spans);
  EXPECT_EQ(starts(), (Spans{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}})) << "a kept node marks its path";
}

TEST(TextRelayout, WrappedTextIsAlignedInsideItsLayout) {
  Mono m;
  TextSpec spec = Mono::spec("ab");
  spec.truncate = false;
  spec.wrap = true;
  ElisionScratch scratch;
  struct Case {
    std::uint8_t align;
    float offset;  // in advances, of a 2-advance line in a 10-advance width
  };
  for (const Case c : {Case{0, 0}, Case{1, 4}, Case{2, 8}}) {
    spec.align = c.align;
    const auto laid = relayout::lay_out_text(m.system, spec, m.advance * 10, 1, scratch);
    ASSERT_EQ(laid.layout->lines().size(), 1U);
    EXPECT_NEAR(laid.layout->lines()[0].offset, c.offset * m.advance, 0.5F) << "align " << int(c.align);
  }
}

TEST(TextRelayout, InPlaceWidthNeverBelowZero) {
  Mono m;
  struct OneText final : layout_pass::LayoutScene {
    TextSpec spec = Mono::spec("0123456789");
    layout_pass::NodeLayout box;
    std::optional<float> laid_at;
    std::size_t node_count() const override { return 1; }
    std::optional<std::uint32_t> parent(std::uint32_t) const override { return std::nullopt; }
    kivra_layout::store::SlotId slot(std::uint32_t) const override { return 0; }
    std::string_view name(std::uint32_t) const override { return {}; }
    const TextSpec* text(std::uint32_t) const override { return &spec; }
    const el::Anchor* anchor(std::uint32_t) const override { return nullptr; }
    const layout_pass::FitSpec* fitted(std::uint32_t) const override { return nullptr; }
    float node_scale(std::uint32_t) const override { return 1; }
    layout_pass::NodeLayout& layout(std::uint32_t) override { return box; }
    void lay_out_text(std::uint32_t, float width) override { laid_at = width; }
    std::size_t list_count() const override { return 0; }
    layout_pass::ListWindow list(std::size_t) override { return {}; }
    bool record_row_heights() override { return false; }
  } scene;
  scene.box.size[0] = 10;
  scene.box.insets[0] = 8;
  scene.box.insets[2] = 8;
  relayout::lay_out_text_in_place(scene, 0);
  EXPECT_EQ(scene.laid_at, 0.0F);
  scene.box.size[0] = 50;
  relayout::lay_out_text_in_place(scene, 0);
  EXPECT_EQ(scene.laid_at, 34.0F);
}

}  // namespace
}  // namespace kivra::runtime::text_layout
