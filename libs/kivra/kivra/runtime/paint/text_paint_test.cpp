#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/file.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/input/canvas_input.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/paint/content.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/cursor.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using render::Vec4;
using testing::HarnessCore;
using testing::Recording;

TEST(TextPaint, OriginFollowsAlignmentAndSnapsFractions) {
  const float insets[3] = {0, 0, 0};
  struct Case {
    std::uint8_t align;
    bool wrap;
    float left;
    float x;
    float dx;
  };
  // 100 device pixels of inner width and a line 40 wide.
  for (const Case c : {Case{0, false, 10, 10, 0}, Case{1, false, 10, 40, 0}, Case{2, false, 10, 70, 0},
                       Case{2, true, 10, 10, 0}, Case{0, false, 10.25F, 10.25F, 0.25F},
                       Case{0, false, 10.01F, 10.01F, 0}}) {
    const Vec4 drawn{c.left, 5, c.left + 100, 25};
    const content::TextOrigin o =
        content::text_origin(drawn, drawn[0], drawn[1], drawn[2], insets, 1, 1, c.wrap, c.align, 40, 1, true);
    EXPECT_FLOAT_EQ(o.x, c.x) << int(c.align) << " from " << c.left;
    EXPECT_FLOAT_EQ(o.dx, c.dx) << c.left;
  }
}

TEST(TextPaint, ElidedRangesMapOntoTheEllipsis) {
  // Source bytes [5, 12) are shown as the ellipsis at [5, 8).
  using P = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(content::shown_selection(7, 14, 5, 12), (P{5, 10})) << "a start inside the cut starts at the ellipsis";
  EXPECT_EQ(content::shown_selection(2, 9, 5, 12), (P{2, 8})) << "an end inside the cut ends after it";
  EXPECT_EQ(content::shown_selection(1, 3, 5, 12), (P{1, 3}));
  EXPECT_EQ(content::shown_highlight(2, 9, 5, 12), (P{2, 8}));
  EXPECT_EQ(content::shown_highlight(6, 10, 5, 12), (P{8, 8}));
  EXPECT_EQ(content::shown_highlight(13, 15, 5, 12), (P{9, 11}));
  EXPECT_EQ(content::shown_highlight(6, 14, 5, 12), (P{8, 10}));

  const color::Color red{1, 0, 0, 1};
  const color::Color blue{0, 0, 1, 1};
  std::vector<text::span::TextHighlight> marks(2);
  marks[0] = {.start = 0, .end = 6, .border = std::nullopt, .foreground = red, .fill = {}};
  marks[1] = {.start = 3, .end = 9, .border = std::nullopt, .foreground = blue, .fill = {}};
  EXPECT_EQ(content::highlight_foreground(marks, 4, std::nullopt), blue) << "the later one colours the glyphs";
  EXPECT_EQ(content::highlight_foreground(marks, 1, std::nullopt), red);
  EXPECT_FALSE(content::highlight_foreground(marks, 9, std::nullopt));
  EXPECT_EQ(content::highlight_foreground(marks, 9, std::pair<std::uint64_t, std::uint64_t>{1, 2}), blue)
      << "shown offsets move with the cut";
}

// A window of one text on DejaVu Sans Mono, painted through the real text system.
struct TextWindow {
  static text::FontData font(const text::testing::FontFile& file) {
    static std::map<std::string, std::string> loaded;
    auto [at, fresh] = loaded.try_emplace(file.path);
    if (fresh) at->second = base::file::read_file(text::testing::need(file)).value_or("");
    return std::as_bytes(std::span(at->second));
  }
  text::fonts::SystemFontIndex none;
  std::vector<text::FontData> fonts;
  std::unique_ptr<Runtime<Recording>> runtime;

  explicit TextWindow(std::function<el::El(Recording&)> view, const text::testing::FontFile& file = text::testing::DEJAVU_MONO,
                      const char* family = "DejaVu Sans Mono", std::uint32_t height = 100, float scale = 1.0F) {
    fonts.push_back(font(file));
    Config config;
    config.width = 300;
    config.height = height;
    config.pixel_scale = scale;
    config.text = std::make_shared<text::TextSystem>(fonts, text::families::Pair{family, family}, none);
    runtime = std::make_unique<Runtime<Recording>>(Recording{}, std::move(config), std::move(view));
    HarnessCore(*runtime).advance(0.0);
  }
  // Paints the node at `path` alone into an empty draw list.
  std::vector<render::Instance> paint(std::string_view path, content::ContentArgs args) {
    RuntimeCore& r = *runtime;
    const auto at = r.find_path(path);
    EXPECT_TRUE(at) << path;
    const types::Rect b = r.arena().nodes[*at].box;
    args.drawn = {b.x0, b.y0, b.x1, b.y1};
    test_access(r).paint().display.draws.clear();
    test_access(r).paint().paint_scratch.glyph_count = 0;
    PaintSteps::paint_text(r, *at, args, color::Color{0, 0, 0, 1});
    return r.paint().display.draws;
  }
};

// A title whose help shows only when cut: none while its text fits, even half a device pixel
// short, and the help as soon as the text is cut to an ellipsis; plain help shows either way.
TEST(TextPaint, HelpShownOnlyWhenCutWaitsForTheTextToBeCut) {
  float width = 280;
  TextWindow w([&](Recording&) {
    return el::group().column().child(el::text("ABCDEFGHIJ").key("title").truncate().w(width).help_when_cut("the whole title"))
        .child(el::text("K").key("plain").help("always"));
  });
  RuntimeCore& r = *w.runtime;
  const auto title = *r.find_path("title");
  ASSERT_TRUE(r.layout().text_layouts[title]);
  const float full = r.layout().text_layouts[title]->width();
  ASSERT_GT(full, 20.0F);
  const auto helps = [&] {
    std::vector<std::string> out;
    for (const paint::HelpRegion& region : r.paint().display.help) out.push_back(region.text);
    return out;
  };
  EXPECT_EQ(helps(), (std::vector<std::string>{"always"})) << "a title with room to spare";
  struct Case {
    float short_by;
    bool cut;
  };
  for (const Case c : {Case{0.0F, false}, Case{0.4F, false}, Case{1.0F, true}, Case{10.0F, true}}) {
    width = full - c.short_by;
    r.request_rebuild();
    HarnessCore(r).advance(0.016);
    EXPECT_EQ(r.layout().text_elisions[*r.find_path("title")].has_value(), c.cut) << c.short_by;
    const auto want = c.cut ? std::vector<std::string>{"the whole title", "always"} : std::vector<std::string>{"always"};
    EXPECT_EQ(helps(), want) << "a box short of the text by " << c.short_by;
  }
}

TEST(TextPaint, GlyphsTouchingTheClipAreDrawnAndCounted) {
  TextWindow w([](Recording&) { return el::group().child(el::text("Hello").key("label")); });
  const auto all = w.paint("label", {});
  ASSERT_EQ(all.size(), 5U);
  const float top = std::ranges::min(all, {}, [](const render::Instance& i) { return i.rect[1]; }).rect[1];
  content::ContentArgs on_edge;
  on_edge.clip = {-1000, -1000, 1000, top};
  const auto touching = w.paint("label", on_edge);
  EXPECT_FALSE(touching.empty());
  EXPECT_EQ(w.runtime->paint().paint_scratch.glyph_count, touching.size());
  content::ContentArgs below;
  below.clip = {-1000, -1000, 1000, top - 1};
  const std::size_t over = std::ranges::count_if(all, [&](const auto& i) { return i.rect[1] <= top - 1; });
  EXPECT_EQ(w.paint("label", below).size(), over);
  EXPECT_EQ(w.runtime->paint().paint_scratch.glyph_count, over);
}

// A streaming text's words show from their times on: with no fade a word whose time lies ahead
// draws nothing and wakes the window for it; with a fade it shows partly, then whole.
TEST(TextPaint, RevealedWordsShowFromTheirTimes) {
  TextWindow w([](Recording&) {
    el::El label = el::text("Hello world").key("label");
    auto spec = std::make_shared<el::text_spec::TextSpec>(*label.text_part);
    text::span::TextHighlight ring;
    ring.start = 6;
    ring.end = 11;
    ring.fill = color::Color{1, 0, 0, 1};
    ring.border = color::Color{0, 0, 1, 1};
    spec->extras_mut().highlights = {ring};
    label.text_part = spec;
    return el::group().child(std::move(label));
  });
  RuntimeCore& r = *w.runtime;
  ASSERT_EQ(w.paint("label", {}).size(), 11U) << "the ringed highlight, then ten glyphs";
  const types::NodeId id = r.arena().nodes[*r.find_path("label")].id;
  word_reveal::RevealState& reveal = test_access(r).motion().reveal_states[id];
  reveal.words = {{0, r.clock().now - 10.0}, {6, r.clock().now + 2.0}};
  test_access(r).clock().wakes.clear();
  const auto waiting = w.paint("label", {});
  ASSERT_EQ(waiting.size(), 6U) << "\"world\" waits for its time";
  EXPECT_EQ(r.paint().paint_scratch.glyph_count, 5U) << "hidden glyphs are not counted";
  EXPECT_EQ(waiting.front().fill[3], 0.0F) << "its ring is drawn at opacity 0";
  EXPECT_EQ(waiting.front().border[3], 0.0F);
  EXPECT_TRUE(std::ranges::find(r.clock().wakes, r.clock().now + 2.0) != r.clock().wakes.end());
  reveal.fade = 4.0F;
  reveal.words[1].second = r.clock().now - 1.0;
  const auto fading = w.paint("label", {});
  ASSERT_EQ(fading.size(), 11U);
  // A quarter into its fade, eased out: 1 - 0.75^3.
  EXPECT_NEAR(fading.front().border[3], 0.578125F, 1e-4F);
  EXPECT_NEAR(fading.back().fill[3], 0.578125F, 1e-4F);
  EXPECT_EQ(fading[1].fill[3], 1.0F) << "\"Hello\" shows whole";
  reveal.words[1].second = r.clock().now - 5.0;
  EXPECT_EQ(w.paint("label", {}).back().fill[3], 1.0F);
}

TEST(TextPaint, EmptyFocusedInputShowsPlaceholderAndCaret) {
  TextWindow w([](Recording&) {
    return el::group().child(el::text_input(edit::TextEdit(""), el::text_spec::TextFont{}).key("field").placeholder("Name"));
  });
  content::ContentArgs args;
  args.caret = Vec4{20, 20, 1, 16};
  EXPECT_EQ(w.paint("field", args).size(), 4U) << "the placeholder alone while unfocused";
  test_access(*w.runtime).focus().focused_path = "field";
  const auto focused = w.paint("field", args);
  ASSERT_EQ(focused.size(), 5U);
  EXPECT_EQ(focused.back().rect, (Vec4{20, 20, 1, 16})) << "the caret comes last";
  // A text flying away from the field takes the placeholder and the caret along while it shows.
  test_access(*w.runtime).flight().text_flights.push_back(flight::TextFlight::new_("field", "sent", {}, {}, {}, 1.0F, 0.0));
  EXPECT_TRUE(w.paint("field", args).empty()) << "neither while the text departs";
  test_access(*w.runtime).flight().text_flights.back().depart_alpha = 0.0F;
  EXPECT_EQ(w.paint("field", args).size(), 5U) << "both once the departing copy has faded";
}

// A box off the pixel grid by a quarter draws its glyphs a quarter further inside their images,
// which stay on whole pixels, and moves the text's decorations by the same quarter, so that a
// background or an underline stays under its letters.
TEST(TextPaint, DecorationsFollowTheGlyphsOffTheGrid) {
  TextWindow w([](Recording&) {
    el::El label = el::text("Marked").key("label");
    text::span::Span marked;
    marked.start = 0;
    marked.end = 3;
    marked.background = color::Color{1, 1, 0, 1};
    make_mut(label.text_part).spans.push_back(marked);
    return el::group().child(std::move(label));
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t at = *r.find_path("label");
  // The x of the first glyph and of the first decoration, painted from a box at `left`.
  const auto firsts = [&](float left) {
    content::ContentArgs args;
    args.drawn = {left, 10, left + 200, 30};
    test_access(r).paint().display.draws.clear();
    PaintSteps::paint_text(r, at, args, color::Color{0, 0, 0, 1});
    std::optional<float> glyph;
    std::optional<float> band;
    for (const render::Instance& i : r.paint().display.draws) {
      std::optional<float>& first = i.kind() == 2.0F ? glyph : band;
      if (!first) first = i.rect[0];
    }
    EXPECT_TRUE(glyph && band) << left;
    return std::pair{glyph.value_or(0), band.value_or(0)};
  };
  const auto [glyph, band] = firsts(10);
  const auto [moved_glyph, moved_band] = firsts(10.25F);
  EXPECT_FLOAT_EQ(moved_glyph, glyph);
  EXPECT_FLOAT_EQ(moved_band - band, 0.25F);
}

// An empty editor whose first line is a list item shows its placeholder past the item's marker,
// where typed text would start.
TEST(TextPaint, APlaceholderStandsPastTheFirstBlocksIndent) {
  const auto first_x = [](bool bullet) {
    edit::TextEdit editor = edit::TextEdit::from_parts("", {}, {bullet ? edit::model::Block::bullet(0) : edit::model::Block{}});
    TextWindow w([editor](Recording&) {
      return el::group().child(el::text_input(editor, el::text_spec::TextFont{}).key("field").placeholder("Name"));
    }, text::testing::DEJAVU_MONO, "DejaVu Sans Mono", 100, 2.0F);
    const auto drawn = w.paint("field", {});
    // The list's marker, then the placeholder's four glyphs.
    EXPECT_EQ(drawn.size(), bullet ? 5U : 4U);
    return drawn.size() < 4 ? 0.0F : drawn[drawn.size() - 4].rect[0];
  };
  const float size = el::text_spec::TextFont{}.size;
  EXPECT_FLOAT_EQ(first_x(true) - first_x(false), std::round(edit::model::Block::bullet(0).indent_pt(size) * 2.0F));
}

// An emoji in a placeholder is drawn in its own colours from the image atlas, like one typed.
TEST(TextPaint, APlaceholdersEmojiIsDrawnInItsColours) {
  TextWindow w([](Recording&) {
    return el::group().child(
        el::text_input(edit::TextEdit(""), el::text_spec::TextFont{}).key("field").placeholder("\U0001F600"));
  }, text::testing::NOTO_EMOJI, "Noto Color Emoji");
  const auto drawn = w.paint("field", {});
  ASSERT_EQ(drawn.size(), 1U);
  EXPECT_EQ(drawn[0].kind(), 7.0F) << "an image, not a tinted mask";
}

// A label that leaves with an exit shows its text, cut as it was, until the exit ends.
struct LeavingLabels {
  bool second = true;
};

el::El leaving_labels_view(LeavingLabels& labels) {
  el::El list = el::group().key("list").column();
  list.rare.get_or_make().exit_children.get_or_make().exit_pose.opacity = 0.0F;
  std::move(list).child(el::text("First").key("a"));
  if (labels.second) std::move(list).child(el::text("A second label too long for it").key("b").truncate().w(60).px(4));
  return el::group().column().child(std::move(list));
}

TEST(TextPaint, ALeavingLabelShowsItsTextUntilItsExitEnds) {
  Runtime<LeavingLabels> rt(LeavingLabels{}, testing::text_config(), leaving_labels_view);
  HarnessCore h(rt);
  h.advance(0.0);
  RuntimeCore& r = rt;
  const auto glyphs = [&] {
    std::size_t n = 0;
    for (const render::Instance& i : r.draw_list()) n += i.kind() == 2.0F;
    return n;
  };
  const auto label = r.find_path("list/b");
  ASSERT_TRUE(label);
  const std::size_t both = glyphs();
  ASSERT_TRUE(r.layout().text_elisions.at(*label)) << "the label is cut";
  const float first_x = [&] {
    float x = 1e9F;
    for (const render::Instance& i : r.draw_list()) {
      if (i.kind() == 2.0F && i.rect[1] > r.arena().nodes[*label].box.y0 - 1) x = std::min(x, i.rect[0]);
    }
    return x;
  }();
  rt.run_with_tx([](states::States& s, el::tx::Tx&) {
    s.get<LeavingLabels>().second = false;
    return true;
  });
  h.advance(0.01);
  ASSERT_TRUE(r.arena().nodes.back().leaving) << "the label leaves";
  EXPECT_EQ(glyphs(), both) << "its glyphs, ellipsis and all, are still drawn";
  float leaving_x = 1e9F;
  for (const render::Instance& i : r.draw_list()) {
    if (i.kind() == 2.0F && i.rect[1] > r.arena().nodes.back().box.y0 - 1) leaving_x = std::min(leaving_x, i.rect[0]);
  }
  EXPECT_FLOAT_EQ(leaving_x, first_x) << "inside its padding, where it was";
  // A commit while it leaves keeps its text with it.
  const auto commits = r.arena().commit_count;
  rt.run_with_tx([](states::States&, el::tx::Tx&) { return true; });
  h.advance(0.01);
  ASSERT_GT(r.arena().commit_count, commits);
  ASSERT_TRUE(r.arena().nodes.back().leaving);
  EXPECT_EQ(glyphs(), both) << "after another commit";
  for (int i = 0; i < 200 && r.arena().nodes.size() > 3; ++i) h.advance(0.05);
  EXPECT_EQ(r.arena().nodes.size(), 3U) << "the exit ends";
  EXPECT_LT(glyphs(), both);
}

// A text kept out of the layout cache paints like any other but leaves the glyph cache alone.
TEST(TextPaint, AnUncachedTextKeepsItsGlyphsOutOfTheGlyphCache) {
  for (const bool uncached : {false, true}) {
    TextWindow w([uncached](Recording&) {
      el::El label = el::text("Counting").key("label");
      if (uncached) make_mut(label.text_part).uncached = true;
      return el::group().child(std::move(label));
    });
    // The window's first frame painted the label already.
    RuntimeCore& r = *w.runtime;
    EXPECT_EQ(r.layout().text->glyph_cache().entries.empty(), uncached) << uncached;
    EXPECT_EQ(w.paint("label", {}).size(), 8U);
  }
}

// A focused input shows its selection behind the selected characters, and while a composition is
// under way a one-point line at the bottom of the composed text instead; unfocused, neither.
TEST(TextPaint, AFocusedInputShowsItsSelectionOrItsCompositionsUnderline) {
  const color::Color band{0.2F, 0.4F, 0.8F, 1};
  const auto window = [&](bool composing) {
    return std::make_unique<TextWindow>(
        [=](Recording&) {
          edit::TextEdit editor("abcdef");
          editor.set_selection(1, 4);
          if (composing) editor.set_preedit("xy", std::nullopt);
          el::El field = el::text_input(editor, el::text_spec::TextFont{}).key("field");
          field.input_record->selection_color = band;
          return el::group().child(std::move(field));
        },
        text::testing::DEJAVU_MONO, "DejaVu Sans Mono", 100, 2.0F);
  };
  // DejaVu Sans Mono at 13 points: 7.8 points a character, 15.6 device pixels at scale 2.
  constexpr float kAdvance = 15.6F;
  const auto of_colour = [](const std::vector<render::Instance>& draws, const render::Vec4& fill) {
    std::vector<render::Instance> out;
    for (const render::Instance& i : draws) {
      if (i.fill == fill) out.push_back(i);
    }
    return out;
  };
  const Vec4 selected = blend::premul({band.r, band.g, band.b, band.a}, false, 1.0F);
  {
    auto w = window(false);
    const types::Rect box = w->runtime->arena().nodes[*w->runtime->find_path("field")].box;
    EXPECT_TRUE(of_colour(w->paint("field", {}), selected).empty()) << "no selection without the focus";
    test_access(*w->runtime).focus().focused_path = "field";
    const auto bands = of_colour(w->paint("field", {}), selected);
    ASSERT_EQ(bands.size(), 1U);
    EXPECT_NEAR(bands[0].rect[0], box.x0 * 2 + kAdvance, 0.5F) << "from the second character";
    EXPECT_NEAR(bands[0].rect[2], 3 * kAdvance, 0.5F) << "over three";
  }
  {
    auto w = window(true);
    test_access(*w->runtime).focus().focused_path = "field";
    const auto draws = w->paint("field", {});
    EXPECT_TRUE(of_colour(draws, selected).empty()) << "a composition hides the selection";
    std::vector<render::Instance> lines;
    for (const render::Instance& i : draws) {
      if (i.rect[3] == 2.0F) lines.push_back(i);
    }
    ASSERT_EQ(lines.size(), 1U) << "one point thick at scale 2";
    const text::Layout& layout = *test_access(*w->runtime).layout().text_layouts[*w->runtime->find_path("field")];
    ASSERT_FALSE(layout.lines().empty());
    EXPECT_NEAR(lines[0].rect[2], 2 * kAdvance, 0.5F) << "under the two composed characters";
    // The composition takes the selection's place, shown as "axyef"; the line's bottom is the box's.
    const auto boxes = text::cursor::range_boxes(layout, 1, 3, false);
    ASSERT_EQ(boxes.size(), 1U);
    const types::Rect box = w->runtime->arena().nodes[*w->runtime->find_path("field")].box;
    EXPECT_NEAR(lines[0].rect[0], box.x0 * 2 + kAdvance, 0.5F);
    EXPECT_NEAR(lines[0].rect[1] + lines[0].rect[3], box.y0 * 2 + static_cast<float>(boxes[0].bottom), 0.5F);
  }
}

TEST(TextPaint, TheFocusedInputsCaretIsDrawnAndToldToTheInputMethod) {
  struct Case {
    std::size_t cursor;
    float advances;  // DejaVu Sans Mono: 0.6 of the font size per character
    bool secure;
  };
  for (const Case c : {Case{0, 0, false}, Case{2, 2, false}, Case{4, 4, false}, Case{2, 2, true}}) {
    TextWindow w([&](Recording&) {
      edit::TextEdit editor("abcd");
      editor.set_secure(c.secure);
      editor.set_caret(c.cursor);
      return el::group().child(el::text_input(editor, el::text_spec::TextFont{}).key("field"));
    });
    RuntimeCore& r = *w.runtime;
    r.build_paint();
    EXPECT_FALSE(r.paint().display.caret) << "no focus, no caret";
    test_access(r).focus().focused_path = "field";
    r.build_paint();
    const types::Rect box = r.arena().nodes[*r.find_path("field")].box;
    // The drawn caret is the last thing the input drew: a whole pixel wide bar within the line,
    // after as many characters (bullets, when secure) as precede the cursor.
    const render::Instance& bar = test_access(r).paint().display.draws.back();
    EXPECT_FLOAT_EQ(bar.rect[2], 2.0F) << "1.5 device pixels, rounded";
    EXPECT_NEAR(bar.rect[0], std::round(box.x0 + c.advances * 0.6F * 13.0F), 0.51F) << c.cursor;
    if (c.secure) {
      EXPECT_FALSE(r.paint().display.caret) << "a secure input tells the input method nothing";
      continue;
    }
    ASSERT_TRUE(r.paint().display.caret) << c.cursor;
    EXPECT_NEAR(r.paint().display.caret->x0, box.x0 + c.advances * 0.6F * 13.0F, 0.05F) << c.cursor;
    EXPECT_GT(r.paint().display.caret->height(), 10.0F);
    EXPECT_LT(bar.rect[3], r.paint().display.caret->height()) << "the middle of the line box";
  }
}

// A text elided at its start in a 120-point box: its decorations follow the text it shows. A
// highlight over the cut-away head draws nothing (not a band over the ellipsis), and a background
// over the tail ends where the shown text ends.
TEST(TextPaint, DecorationsOfAnElidedTextFollowTheShownText) {
  constexpr std::string_view kText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const color::Color red{1, 0, 0, 1};
  const color::Color green{0, 1, 0, 1};
  TextWindow w([&](Recording&) {
    el::El label = el::text(std::string(kText)).key("label").truncate_with(2);
    auto spec = std::make_shared<el::text_spec::TextSpec>(*label.text_part);
    text::span::Span tail;
    tail.start = 31;
    tail.end = 36;
    tail.background = green;
    spec->spans = {tail};
    text::span::TextHighlight head;
    head.start = 0;
    head.end = 5;
    head.fill = red;
    spec->extras_mut().highlights = {head};
    label.text_part = spec;
    return el::group().row().child(el::group().key("box").w(120).h(40).child(std::move(label)));
  });
  RuntimeCore& r = *w.runtime;
  const auto label = *r.find_path("box/label");
  ASSERT_TRUE(r.layout().text_elisions[label]);
  ASSERT_EQ(r.layout().text_elisions[label]->prefix_end, 0U) << "elided at the start";
  const types::Rect box = r.arena().nodes[label].box;
  const auto draws = w.paint("box/label", {});
  const auto filled = [&](const color::Color& c) {
    std::vector<render::Instance> out;
    for (const render::Instance& i : draws) {
      if (i.fill[0] == c.r && i.fill[1] == c.g && i.fill[2] == c.b && i.fill[3] == 1.0F) out.push_back(i);
    }
    return out;
  };
  EXPECT_TRUE(filled(red).empty()) << "the highlight was cut away with its text";
  const auto band = filled(green);
  ASSERT_EQ(band.size(), 1U) << "the tail's background is drawn";
  // DejaVu Sans Mono at 13 points: 7.8 points a character.
  EXPECT_NEAR(band[0].rect[0] + band[0].rect[2], box.x0 + r.layout().text_layouts[label]->width(), 0.5F);
  EXPECT_NEAR(band[0].rect[2], 5 * 7.8F, 0.5F);
}

// A truncating label in a 120-point box, rendered on the GPU: nothing past the box's right edge,
// and the ellipsis inside its last 10 points.
TEST(TextPaint, ATruncatedLabelEndsInsideItsBox) {
  TextWindow w(
      [](Recording&) {
        return el::group().row().child(
            el::group().key("box").w(120).h(40).child(el::text(std::string(40, 'W')).key("label").truncate()));
      },
      text::testing::DEJAVU_SANS, "DejaVu Sans");
  RuntimeCore& r = *w.runtime;
  const types::Rect box = r.arena().nodes[*r.find_path("box")].box;
  ASSERT_EQ(box.x1, 120.0F);
  const auto label = *r.find_path("box/label");
  ASSERT_TRUE(r.layout().text_elisions[label]) << "the label is shortened";
  EXPECT_LE(r.layout().text_layouts[label]->width(), 120.0F + 0.5F);

  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  constexpr std::uint32_t kWidth = 300;
  constexpr std::uint32_t kHeight = 100;
  const auto& device = (*gpu)->device;
  const auto format = gpu::TextureFormat::Rgba8Unorm;
  auto target = render::Offscreen::with_format(device, kWidth, kHeight, format);
  render::Renderer renderer(device, format);
  renderer.prepare(device, (*gpu)->queue, r.paint_resources(), r.draw_list(), kWidth, kHeight);
  auto encoder = device.create_command_encoder("truncated label");
  renderer.draw(encoder, target.view, {1, 1, 1, 1});
  target.copy(encoder);
  renderer.submit((*gpu)->queue, std::move(encoder));
  const auto rgba = target.read(device);
  const auto inked = [&](std::uint32_t x0, std::uint32_t x1) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < 40; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        const auto* p = &rgba[(std::size_t{y} * kWidth + x) * 4];
        n += p[0] != 255 || p[1] != 255 || p[2] != 255;
      }
    }
    return n;
  };
  EXPECT_EQ(inked(120, 140), 0U) << "no glyph runs past the box";
  EXPECT_GT(inked(110, 120), 0U) << "the ellipsis ends the box";
}

// Rows of text in a scroll container 60 points high below a band of 40, scrolled by the wheel and
// rendered on the GPU for each way a container clips: rows scrolled out of it draw no ink outside.
TEST(TextPaint, TextScrolledOutOfAListIsClippedToTheList) {
  constexpr std::uint32_t kWidth = 300;
  constexpr std::uint32_t kHeight = 140;
  struct Case {
    const char* name;
    el::El (*clip)(el::El);
    float scale = 1.0F;
  };
  const Case cases[] = {
      {"faded edges", [](el::El e) { return std::move(e).clip_fade(0, 12, 0, 12); }},
      {"rounded corners", [](el::El e) { return std::move(e).clip_rounded(6); }},
      {"rounded and faded", [](el::El e) { return std::move(e).clip_rounded(6).clip_fade(0, 12, 0, 12); }},
      {"soft edge", [](el::El e) { return std::move(e).clip_rounded(6).clip_soft(3); }},
      {"translucent", [](el::El e) { return std::move(e).clip_fade(0, 12, 0, 12).opacity(0.8F); }},
      {"cached", [](el::El e) {
         el::El out = std::move(e).clip_fade(0, 12, 0, 12);
         out.visual.cached_root = true;
         return out;
       }},
      {"faded edges at twice the pixels", [](el::El e) { return std::move(e).clip_fade(0, 12, 0, 12); }, 2.0F},
  };
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto& device = (*gpu)->device;
  for (const Case& c : cases) {
    TextWindow w(
        [&c](Recording&) {
          std::vector<el::El> rows;
          for (int i = 0; i < 30; ++i) {
            el::El row = el::group().key("r" + std::to_string(i)).size(300, 20).child(el::text("Row WWWW " + std::to_string(i)));
            row.style.set_flex_shrink(0.0F);
            rows.push_back(std::move(row));
          }
          el::El list = c.clip(el::group().key("list").size(300, 60).column().scroll_y().children(std::move(rows)));
          list.style.set_flex_shrink(0.0F);
          el::El above = el::group().size(300, 40);
          above.style.set_flex_shrink(0.0F);
          return el::group().column().child(std::move(above)).child(std::move(list));
        },
        text::testing::DEJAVU_SANS, "DejaVu Sans", kHeight, c.scale);
    RuntimeCore& r = *w.runtime;
    const auto k = static_cast<std::uint32_t>(c.scale);
    const std::uint32_t width = kWidth * k;
    const std::uint32_t height = kHeight * k;
    // Two steps, so that the glyphs painted at one scroll are painted again at another.
    r.wheel_input(input::canvas_input::WheelEvent{0, -30, 150, 70});
    HarnessCore(r).advance(1.0 / 60.0);
    r.wheel_input(input::canvas_input::WheelEvent{0, -20, 150, 70});
    HarnessCore(r).advance(2.0 / 60.0);
    const std::uint32_t list = *r.find_path("list");
    ASSERT_EQ(r.arena().nodes[list].box.y0, 40.0F) << c.name;
    ASSERT_EQ(r.arena().nodes[list].box.y1, 100.0F) << c.name;
    ASSERT_EQ(r.scrolling().scrolls.at(r.arena().nodes[list].id).y, 50.0) << c.name << ": rows 0 and 1 are above the list, row 2 half";

    const auto format = gpu::TextureFormat::Rgba8Unorm;
    auto target = render::Offscreen::with_format(device, width, height, format);
    render::Renderer renderer(device, format);
    renderer.prepare(device, (*gpu)->queue, r.paint_resources(), r.draw_list(), width, height);
    auto encoder = device.create_command_encoder("scrolled text");
    renderer.draw(encoder, target.view, {1, 1, 1, 1});
    target.copy(encoder);
    renderer.submit((*gpu)->queue, std::move(encoder));
    const auto rgba = target.read(device);
    // KIVRA_TEXT_CLIP_PNG=prefix writes each case's frame for a look.
    if (const char* out = std::getenv("KIVRA_TEXT_CLIP_PNG")) {
      (void)render::write_png(std::string(out) + c.name + ".png", width, height, rgba);
    }
    const auto inked = [&](std::uint32_t y0, std::uint32_t y1) {
      std::size_t n = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const auto* p = &rgba[(std::size_t{y} * width + x) * 4];
          n += p[0] != 255 || p[1] != 255 || p[2] != 255;
        }
      }
      return n;
    };
    EXPECT_EQ(inked(0, 40 * k), 0U) << c.name << ": rows scrolled above the list draw nothing above it";
    EXPECT_EQ(inked(100 * k, height), 0U) << c.name << ": rows past the list's end draw nothing below it";
    EXPECT_GT(inked(50 * k, 90 * k), 0U) << c.name << ": the rows inside the list show";
  }
}

}  // namespace
}  // namespace kivra::runtime
