#include "kivra/text/text_system.hpp"

#include "base/file.hpp"
#include "kivra/text/language.hpp"
#include "kivra/text/measure.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>
#include <thread>

namespace kivra::text {
namespace {

namespace fs = std::filesystem;
using el::text_spec::OpticalSize;
using el::text_spec::TextFont;

const fonts::SystemFontIndex& no_system_fonts() {
  static const fonts::SystemFontIndex index;
  return index;
}

// A system font index over a scratch folder of links to the given package files.
struct LinkedFonts {
  support::TempDir dir;
  fonts::SystemFontIndex index;
  explicit LinkedFonts(std::initializer_list<testing::FontFile> files) {
    for (const auto& file : files) {
      const fs::path path = testing::need(file);
      fs::create_symlink(path, dir / path.filename().string());
    }
    const std::vector<std::string> roots{dir.path().string()};
    index = fonts::build_index(roots);
  }
};

span::Span span_over(std::uint32_t start, std::uint32_t end) {
  span::Span span;
  span.start = start;
  span.end = end;
  return span;
}

span::Span sized_span(std::uint32_t start, std::uint32_t end, float size) {
  span::Span span = span_over(start, end);
  span.size = size;
  return span;
}

span::Span mono_span(std::uint32_t start, std::uint32_t end) {
  span::Span span = span_over(start, end);
  span.mono = true;
  return span;
}

span::PillChip chip_over(std::uint32_t start, std::uint32_t end) {
  span::PillChip chip;
  chip.start = start;
  chip.end = end;
  return chip;
}

TextSystem inter_only() { return TextSystem({}, {"Inter", "Inter"}, no_system_fonts()); }

TextFont sized(float size) {
  TextFont font;
  font.size = size;
  return font;
}

// Restores the process-wide language after a test that changes it.
struct LanguageGuard {
  std::optional<std::string> saved = language::current();
  ~LanguageGuard() { language::set_language(saved); }
};

TEST(TextSystem, NewWidthReusesTheShapingAndAHitChangesNothing) {
  TextSystem system = inter_only();
  const TextFont font = sized(16);
  const auto first = system.layout_rich("Some words to wrap", {}, font, hash::WrapWidth::of(200), 1);
  const auto second = system.layout_rich("Some words to wrap", {}, font, hash::WrapWidth::of(300), 1);
  EXPECT_EQ(system.full_layouts(), 1u);
  EXPECT_EQ(system.relayouts(), 1u);
  EXPECT_NE(first, second);
  const auto third = system.layout_rich("Some words to wrap", {}, font, hash::WrapWidth::of(300), 1);
  EXPECT_EQ(third, second) << "a hit returns the same layout object";
  EXPECT_EQ(system.full_layouts(), 1u);
  EXPECT_EQ(system.relayouts(), 1u);
}

TEST(TextSystem, UncachedLayoutsLeaveTheCachesAlone) {
  TextSystem system = inter_only();
  const TextFont font = sized(16);
  const auto a = system.layout_spans(std::nullopt, "live", {}, {}, {}, font, {}, 0, false, false, 1);
  const auto b = system.layout_spans(std::nullopt, "live", {}, {}, {}, font, {}, 0, false, false, 1);
  EXPECT_NE(a, b);
  EXPECT_TRUE(system.layouts().empty());
  EXPECT_TRUE(system.text_index().empty());
}

TEST(TextSystem, SpanColourIsNotPartOfTheTextHash) {
  TextSystem system = inter_only();
  span::Span red = span_over(0, 4);
  red.color = color::Color{1, 0, 0, 1};
  span::Span blue = red;
  blue.color = color::Color{0, 0, 1, 1};
  const auto first = system.layout_rich("word", std::span(&red, 1), sized(16), {}, 1);
  const auto again = system.layout_rich("word", std::span(&blue, 1), sized(16), {}, 1);
  EXPECT_EQ(first, again);
  EXPECT_EQ(system.full_layouts(), 1u);
}

TEST(TextSystem, ASpecLaysOutItsPartsAndUsesItsHashOnlyAtItsScale) {
  TextSystem system = inter_only();
  el::text_spec::TextSpec spec;
  spec.text = "0123456789abcdefghij0123";
  spec.font = sized(16);
  spec.extras_mut().pills = {chip_over(10, 20)};
  const auto chips = system.layout_for_spec(spec, {}, 0, 1);
  EXPECT_EQ(chips->boxes().size(), 2u) << "the spec's pills get their boxes";
  ASSERT_EQ(system.text_index().size(), 1u);
  const std::uint64_t stored = system.text_index().begin()->first;

  // Another text carrying that hash stands for the laid-out one, but only at the hash's scale.
  el::text_spec::TextSpec other;
  other.text = "different";
  other.font = sized(16);
  other.cached_hash = el::text_spec::LayoutHash{.scale = 1, .hash = stored};
  EXPECT_EQ(system.layout_for_spec(other, {}, 0, 1), chips);
  other.cached_hash->scale = 2;
  EXPECT_NE(system.layout_for_spec(other, {}, 0, 1), chips);
  EXPECT_EQ(system.full_layouts(), 2u);

  // The spec's blocks key a new line breaking of the same shaping.
  spec.extras_mut().blocks = {{.kind = edit::model::Block::Bullet, .level = 1}};
  EXPECT_NE(system.layout_for_spec(spec, {}, 0, 1), chips);
  EXPECT_EQ(system.full_layouts(), 2u);
  EXPECT_EQ(system.relayouts(), 1u);

  // An uncached spec leaves the caches as they were.
  const auto layouts = system.layouts().size();
  el::text_spec::TextSpec uncached;
  uncached.text = "uncached";
  uncached.uncached = true;
  system.layout_for_spec(uncached, {}, 0, 1);
  EXPECT_EQ(system.layouts().size(), layouts);
}

TEST(TextSystem, EmptyTextMeasuresItsLineHeight) {
  TextSystem system = inter_only();
  const auto size = system.measure("", sized(16), 2);
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 20);
}

TEST(TextSystem, ANewLanguageClearsTheCachesBeforeTheNextLayout) {
  LanguageGuard guard;
  language::set_language("en");
  TextSystem system = inter_only();
  system.layout_rich("text", {}, sized(16), {}, 1);
  system.layout_rich("text", {}, sized(16), {}, 1);
  EXPECT_EQ(system.full_layouts(), 1u);
  language::set_language("ja");
  system.layout_rich("text", {}, sized(16), {}, 1);
  EXPECT_EQ(system.full_layouts(), 2u);
  EXPECT_EQ(system.layouts().size(), 1u);
}

ParagraphRequest request_for(TextSystem& system, std::string text, TextFont font, std::vector<span::Span> spans = {}) {
  ParagraphRequest request;
  request.text = std::move(text);
  request.font = std::move(font);
  request.base_stack = {"Inter"};
  request.code_families = {"Inter"};
  request.spans = std::move(spans);
  request.span_tracking.assign(request.spans.size(), std::nullopt);
  request.default_variations = std::make_shared<const std::vector<engine::Variation>>();
  request.span_variations.assign(request.spans.size(), request.default_variations);
  request.features_no_ligatures = {{engine::tag("liga"), 0}, {engine::tag("clig"), 0},
                                   {engine::tag("calt"), 0}, {engine::tag("dlig"), 0}};
  (void)system;
  return request;
}

TEST(ParagraphBuilding, DefaultsOnlyGiveInkZero) {
  TextSystem system = inter_only();
  const Layout layout = system.build_paragraph(request_for(system, "plain text", sized(16)), {}, {});
  ASSERT_EQ(layout.styles().size(), 1u);
  for (const auto& line : layout.lines()) {
    for (const auto& run : line.runs) EXPECT_EQ(run.brush, 0u);
  }
  EXPECT_FLOAT_EQ(layout.styles()[0].line_height, 20);
}

TEST(ParagraphBuilding, ChipBoxesSitAtTheLabelEnds) {
  TextSystem system = inter_only();
  ParagraphRequest request = request_for(system, "0123456789abcdefghij0123", sized(16));
  request.pills = {{.start = 10, .end = 20, .chip = 3, .leading_width = 8, .trailing_width = 8}};
  const Layout layout = system.build_paragraph(request, {}, {});
  ASSERT_EQ(layout.boxes().size(), 2u);
  EXPECT_EQ(layout.boxes()[0].id, (std::uint64_t{1} << 62) + 6);
  EXPECT_EQ(layout.boxes()[0].index, 10u);
  EXPECT_EQ(layout.boxes()[1].id, (std::uint64_t{1} << 62) + 7);
  EXPECT_EQ(layout.boxes()[1].index, 20u);
  for (const auto& box : layout.boxes()) {
    EXPECT_EQ(box.width, 8);
    EXPECT_EQ(box.height, 0);
  }
  // Through the text system, a pill over a line feed becomes plain text.
  const span::PillChip pill = chip_over(2, 8);
  const auto plain = system.layout_spans(std::nullopt, "ab\ncdefgh", {}, {}, std::span(&pill, 1), sized(16), {}, 0,
                                         false, true, 1);
  EXPECT_TRUE(plain->boxes().empty());
}

TEST(ParagraphBuilding, ALargerSpanKeepsTheLineHeightRatio) {
  TextSystem system = inter_only();
  const Layout layout =
      system.build_paragraph(request_for(system, "big", sized(16), {sized_span(0, 3, 24)}), {}, {});
  ASSERT_EQ(layout.lines().size(), 1u);
  EXPECT_FLOAT_EQ(layout.lines()[0].height, 30);
}

TEST(ParagraphBuilding, FeatureRules) {
  using engine::Feature;
  using engine::tag;
  struct Case {
    const char* name;
    float tracking;
    float letter_spacing;
    bool ligatures_off;
    std::vector<Feature> expected;
  };
  const std::vector<Feature> parsed{{tag("tnum"), 1}};
  const Case cases[] = {
      {"tracking alone keeps ligatures", 0.5f, 0, false, {{tag("liga"), 1}, {tag("clig"), 1}, {tag("tnum"), 1}}},
      {"own letter spacing adds none", 0.5f, 0.5f, false, parsed},
      {"ligatures off wins", 0.5f, 0, true,
       {{tag("tnum"), 1}, {tag("liga"), 0}, {tag("clig"), 0}, {tag("calt"), 0}, {tag("dlig"), 0}}},
  };
  TextSystem system = inter_only();
  for (const Case& c : cases) {
    TextFont font = sized(16);
    font.letter_spacing = c.letter_spacing;
    ParagraphRequest request = request_for(system, "office", font);
    request.tracking = c.tracking;
    request.parsed_features = parsed;
    request.use_parsed_features = true;
    request.ligatures_off = c.ligatures_off;
    request.features_no_ligatures.insert(request.features_no_ligatures.begin(), parsed.begin(), parsed.end());
    const Layout layout = system.build_paragraph(request, {}, {});
    ASSERT_TRUE(layout.styles()[0].feature_list) << c.name;
    EXPECT_EQ(*layout.styles()[0].feature_list, c.expected) << c.name;
  }
  // A monospace span gets the no-ligature list whatever the paragraph uses.
  ParagraphRequest request = request_for(system, "a == b", sized(16), {mono_span(2, 4)});
  request.tracking = 0.5f;
  const Layout layout = system.build_paragraph(request, {}, {});
  bool found = false;
  for (const auto& style : layout.styles()) {
    if (style.brush == 1) {
      found = true;
      EXPECT_EQ(style.feature_list, request.features_no_ligatures);
    }
  }
  EXPECT_TRUE(found);
}

TEST(ParagraphBuilding, OpticalSizeRules) {
  using engine::tag;
  struct Case {
    const char* name;
    const char* variations;
    OpticalSize optical;
    std::vector<engine::Variation> expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"auto adds the size", "'wght' 500", {}, {{tag("wght"), 500}, {tag("opsz"), 14}}},
      {"auto keeps a written opsz", "'opsz' 20", {}, {{tag("opsz"), 20}}},
      {"as written", "'opsz' 20", {OpticalSize::Kind::AsWritten, 0}, {{tag("opsz"), 20}}},
      {"fixed replaces", "'opsz' 20, 'wght' 300", {OpticalSize::Kind::Fixed, 9}, {{tag("wght"), 300}, {tag("opsz"), 9}}},
      {"fixed zero removes", "'opsz' 20, 'opsz' 30", {OpticalSize::Kind::Fixed, 0}, {}},
      {"fixed infinite removes", "'opsz' 20", {OpticalSize::Kind::Fixed, inf}, {}},
      {"malformed entries drop", "wght 5, 'wdth', 'slnt' x, 'wdth' 90", {OpticalSize::Kind::AsWritten, 0}, {{tag("wdth"), 90}}},
  };
  for (const Case& c : cases) {
    TextFont font = sized(14);
    font.variations = c.variations;
    font.optical_size = c.optical;
    EXPECT_EQ(style_variations(font, 14), c.expected) << c.name;
  }
}

TEST(ParagraphBuilding, SkippedSpansKeepTheirPlaceInTheInkCount) {
  TextSystem system = inter_only();
  const Layout layout = system.build_paragraph(
      request_for(system, "abcdef", sized(16), {span_over(6, 9), span_over(2, 4)}), {}, {});
  std::set<std::uint16_t> brushes;
  for (const auto& line : layout.lines()) {
    for (const auto& run : line.runs) brushes.insert(run.brush);
  }
  EXPECT_EQ(brushes, (std::set<std::uint16_t>{0, 2}));
}

TEST(ParagraphBuilding, ARouteWithNoStackGetsAnEmptyStack) {
  TextSystem system = inter_only();
  ParagraphRequest request = request_for(system, "abcdef", sized(16));
  request.routes = {{.start = 1, .end = 3, .route = 2}};
  const Layout layout = system.build_paragraph(request, {}, {});
  bool found = false;
  for (const auto& style : layout.styles()) found |= style.stack.empty();
  EXPECT_TRUE(found);
}

TEST(TextFamilies, ChoosingTheSamePairTwiceBumpsTheEpochOnce) {
  std::jthread([] {
    TextSystem system = TextSystem::for_window({}, {"Inter", "Inter"}, no_system_fonts());
    EXPECT_FALSE(system.families_behind());
    families::choose_families("Inter", "DejaVu Sans Mono");
    families::choose_families("Inter", "DejaVu Sans Mono");
    EXPECT_EQ(families::epoch(), 1u);
    EXPECT_TRUE(system.families_behind());
    EXPECT_TRUE(system.follow_chosen());
    EXPECT_FALSE(system.follow_chosen());
    EXPECT_EQ(system.families().secondary, "DejaVu Sans Mono");
  });
}

TEST(TextFamilies, MonoTextUnderTheDefaultPairStaysMonospace) {
  LinkedFonts linked{testing::DEJAVU_SANS, testing::DEJAVU_MONO};
  TextSystem system({}, {"Inter", families::DEFAULT_SECONDARY}, linked.index);
  TextFont font = sized(16);
  font.family.kind = tok::Family::Kind::Mono;
  const auto layout = system.layout_rich("code", {}, font, {}, 1);
  ASSERT_FALSE(layout->lines().empty());
  ASSERT_FALSE(layout->lines()[0].runs.empty());
  const auto* face = layout->lines()[0].runs[0].face;
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(system.fonts().family_name(face->family), "DejaVu Sans Mono");
}

// The x at which the glyph of a byte starts, across the lines.
float x_of(const Layout& layout, std::uint32_t byte) {
  for (const auto& line : layout.lines()) {
    for (const auto& run : line.runs) {
      for (const auto& g : run.glyphs) {
        if (g.cluster == byte) return line.start_x + line.offset + run.x + g.x;
      }
    }
  }
  return -1;
}

TEST(TextPreparation, TabsExpandToStopsOfFourColumnsInMonospaceText) {
  LinkedFonts linked{testing::DEJAVU_SANS, testing::DEJAVU_MONO};
  TextSystem system({}, {"DejaVu Sans", "DejaVu Sans Mono"}, linked.index);
  TextFont mono;
  mono.family = tok::Family{tok::Family::Kind::Mono, {}};
  mono.size = 10;
  const float cell = x_of(*system.layout_rich("ab", {}, mono, hash::WrapWidth::none(), 1), 1);
  ASSERT_GT(cell, 0);
  struct Case {
    const char* text;
    std::uint32_t byte;  // of the character after the tabs
    float columns;
  };
  for (const Case& c : {Case{"a\tb", 2, 4}, Case{"abc\td", 4, 4}, Case{"\t\tx", 2, 8}, Case{"ab\n\tc", 4, 4},
                        Case{"abcde\tf", 6, 8}}) {
    const auto layout = system.layout_rich(c.text, {}, mono, hash::WrapWidth::none(), 1);
    EXPECT_NEAR(x_of(*layout, c.byte), c.columns * cell, 0.01) << c.text;
  }
  // In Sans text a tab outside monospace spans is one space; inside one it reaches the stop.
  TextFont sans;
  sans.size = 10;
  const auto plain = system.layout_rich("a\tb", {}, sans, hash::WrapWidth::none(), 1);
  const auto spaced = system.layout_rich("a b", {}, sans, hash::WrapWidth::none(), 1);
  EXPECT_NEAR(x_of(*plain, 2), x_of(*spaced, 2), 0.01);
  const span::Span code[] = {mono_span(0, 3)};
  const auto in_code = system.layout_rich("a\tb", code, sans, hash::WrapWidth::none(), 1);
  EXPECT_NEAR(x_of(*in_code, 2), 4 * cell, 0.01);
}

// The family of the face that draws the first glyph.
std::string first_family(TextSystem& system, std::string_view text, TextFont font = {}) {
  const auto layout = system.layout_rich(text, {}, font, hash::WrapWidth::none(), 1);
  if (layout->lines().empty() || layout->lines()[0].runs.empty() || layout->lines()[0].runs[0].face == nullptr) return {};
  return std::string(system.fonts().family_name(layout->lines()[0].runs[0].face->family));
}

TEST(TextPreparation, ScriptAndSymbolFontsLoadOnFirstNeedAndOnce) {
  TextSystem bare({}, {"Inter", "Inter"}, no_system_fonts());
  first_family(bare, "\u05E9\u05DC\u05D5\u05DD");
  EXPECT_EQ(bare.loaded_scripts() & 1U, 1U);
  first_family(bare, "\u05E2\u05D1\u05E8\u05D9\u05EA");
  EXPECT_EQ(bare.script_loads(), 1U) << "looked for once, also when nothing was found";

  LinkedFonts linked{testing::NOTO_HEBREW, testing::NOTO_MATH};
  TextSystem system({}, {"Inter", "Inter"}, linked.index);
  EXPECT_EQ(first_family(system, "\u05E9\u05DC\u05D5\u05DD"), "Noto Sans Hebrew");
  EXPECT_FALSE(system.symbol_families());
  EXPECT_EQ(first_family(system, "\U0001D400"), "Noto Sans Math") << "a mathematical bold A";
  ASSERT_TRUE(system.symbol_families());
  EXPECT_EQ(*system.symbol_families(), std::vector<std::string>{"Noto Sans Math"});
}

TEST(TextPreparation, KeycapsWithTheEmojiSelectorTakeTheEmojiFont) {
  LinkedFonts linked{testing::NOTO_EMOJI};
  TextSystem system({}, {"Inter", "Inter"}, linked.index);
  ASSERT_EQ(system.emoji_family(), "Noto Color Emoji");
  EXPECT_EQ(first_family(system, "1\uFE0F\u20E3"), "Noto Color Emoji");
  EXPECT_EQ(first_family(system, "1\u20E3"), "Inter") << "without U+FE0F the digit stays in the text's font";
}

TEST(TextPreparation, UiMonospaceAloneWithoutSystemMonospaceFallsBackToThePrimaryList) {
  TextSystem system({}, {"Inter", "ui-monospace"}, no_system_fonts());
  TextFont mono;
  mono.family.kind = tok::Family::Kind::Mono;
  EXPECT_EQ(first_family(system, "code", mono), "Inter");
}

TEST(TextFamilies, SystemFamiliesAndEmoji) {
  LinkedFonts linked{testing::NOTO_SANS, testing::DEJAVU_SANS, testing::NOTO_EMOJI};
  TextSystem system({}, {"Inter", "Inter"}, linked.index);
  EXPECT_EQ(std::vector<std::string>(system.system_families().begin(), system.system_families().end()),
            (std::vector<std::string>{"Noto Sans", "DejaVu Sans", "Noto Color Emoji"}));
  EXPECT_EQ(system.emoji_family(), "Noto Color Emoji");
}

// The CJK files are the largest a system has: a text system opens them for the first text with a
// CJK character (or a family only they bring), maps each once for every system, and the faces then
// shape and draw as if they had been there from the start.
TEST(TextFamilies, CjkFilesOpenOnTheFirstTextThatNeedsThemAndMapOnceForTwoSystems) {
  LinkedFonts linked{testing::NOTO_CJK};
  const std::size_t before = engine::mapped_files();
  TextSystem one({}, {"Inter", "Inter"}, linked.index);
  TextSystem two({}, {"Inter", "Inter"}, linked.index);
  EXPECT_EQ(engine::mapped_files(), before) << "made without opening the CJK file";
  EXPECT_EQ(first_family(one, "Caf\u00E9 \u2014 ok"), "Inter");
  EXPECT_FALSE(one.cjk_loaded()) << "Latin text needs no CJK face";

  // The rows follow the locale, as they did when the files were read at the start.
  LanguageGuard guard;
  struct Case {
    const char* locale;
    const char* text;
    const char* family;
  };
  for (const Case& c : {Case{"", "\u4F60\u597D", "Noto Sans CJK SC"}, Case{"ja", "\u76F4", "Noto Sans CJK JP"},
                        Case{"ko", "\uD55C\uAD6D\uC5B4", "Noto Sans CJK KR"}, Case{"", "\u3072\u3089\u304C\u306A", "Noto Sans CJK JP"}}) {
    language::set_language(*c.locale ? std::optional<std::string>(c.locale) : std::nullopt);
    EXPECT_EQ(first_family(one, c.text, sized(16)), c.family) << c.text << " in " << c.locale;
  }
  EXPECT_TRUE(one.cjk_loaded());
  EXPECT_EQ(engine::mapped_files(), before + 1);

  // The lazily opened face draws: every glyph of the string is inked in the atlas.
  const auto layout = one.layout_rich("\u65E5\u672C\u8A9E", {}, sized(16), hash::WrapWidth::none(), 1);
  one.set_glyph_inks({1, 1, 1, 1}, {});
  std::vector<atlas::GlyphQuad> quads;
  one.glyphs_for_layout_scaled(*layout, 10, 20, false, quads, 1);
  ASSERT_EQ(quads.size(), 3U);
  const auto& page = one.glyph_atlas().resources().glyph_pages[0];
  for (const auto& q : quads) {
    std::uint32_t inked = 0;
    for (std::uint32_t row = 0; row < q.h; ++row) {
      for (std::uint32_t col = 0; col < q.w; ++col) {
        inked += page.pixels[(static_cast<std::size_t>(q.v) + row) * atlas::kPageSize + static_cast<std::size_t>(q.u) + col] > 128;
      }
    }
    EXPECT_GT(inked, 10U);
  }

  // A family that only a CJK file brings opens the files too, in the other system, over the same mapping.
  TextFont named = sized(16);
  named.family.kind = tok::Family::Kind::Named;
  named.family.name = "Noto Sans CJK KR";
  EXPECT_EQ(first_family(two, "abc", named), "Noto Sans CJK KR");
  EXPECT_TRUE(two.cjk_loaded());
  EXPECT_EQ(engine::mapped_files(), before + 1);
  // One that no file has, as the default "IBM Plex Mono" on Debian, leaves them shut.
  TextSystem three({}, {"Inter", "IBM Plex Mono, DejaVu Sans Mono"}, linked.index);
  TextFont mono = sized(16);
  mono.family.kind = tok::Family::Kind::Mono;
  first_family(three, "code", mono);
  EXPECT_FALSE(three.cjk_loaded());
}

TEST(TextMeasure, AdvanceUsesTheBuiltInInterAndEndsACommitEvery512Calls) {
  fonts::set_system_roots({});
  std::jthread([] {
    TextSystem reference = inter_only();
    const float expected = reference.layout_rich("Hello", {}, sized(16), {}, 1)->width();
    EXPECT_GT(expected, 0);
    EXPECT_FLOAT_EQ(measure::advance("Hello", sized(16)), expected);
    EXPECT_NE(measure::font_epoch(), 0u);
    const std::uint32_t start = measure::measuring_commit();
    for (int i = 1; i < 512; ++i) measure::advance("Hello", sized(16));
    EXPECT_EQ(measure::measuring_commit(), start + 1);
  });
}

// A text system made from bytes its caller later overwrites and frees: the font configuration
// still measures with those fonts, and equal bytes elsewhere still compare equal to them.
TEST(TextMeasure, FontsWhoseCallerFreesThemStillMeasureAndCompare) {
  fonts::set_system_roots({});
  const std::string file = base::file::read_file(testing::need(testing::DEJAVU_MONO)).value_or("");
  const auto bytes_of_file = [&] {
    const auto bytes = std::as_bytes(std::span(file));
    return std::vector<std::byte>(bytes.begin(), bytes.end());
  };
  const families::Pair mono{"DejaVu Sans Mono", "DejaVu Sans Mono"};
  { TextSystem other = inter_only(); }
  float expected = 0;
  std::uint64_t epoch = 0;
  {
    std::vector<std::byte> bytes = bytes_of_file();
    {
      const FontData data(bytes);
      TextSystem system(std::span(&data, 1), mono, no_system_fonts());
      expected = system.layout_rich("Hello", {}, sized(16), {}, 1)->width();
      epoch = measure::font_epoch();
    }
    std::fill(bytes.begin(), bytes.end(), std::byte{0});
  }
  EXPECT_GT(expected, 0);
  // A new thread builds its measuring system from the configuration.
  std::jthread([&] { EXPECT_FLOAT_EQ(measure::advance("Hello", sized(16)), expected); });
  const std::vector<std::byte> again = bytes_of_file();
  const FontData data(again);
  TextSystem system(std::span(&data, 1), mono, no_system_fonts());
  EXPECT_EQ(measure::font_epoch(), epoch) << "the same bytes at another address are the same fonts";
}

TEST(TextLayoutCache, ReleasedTextGoesOnlyWhenUnusedThisCommit) {
  TextSystem system = inter_only();
  const auto kept = system.layout_rich("kept", {}, sized(16), {}, 1);
  const auto gone = system.layout_rich("gone", {}, sized(16), {}, 1);
  system.end_commit();
  system.layout_rich("kept", {}, sized(16), {}, 1);  // used in commit 1
  system.release_text(hash::text_hash("kept", {}, sized(16), 0, 1));
  system.release_text(hash::text_hash("gone", {}, sized(16), 0, 1));
  system.end_commit();
  EXPECT_TRUE(system.released().empty());
  EXPECT_TRUE(system.layouts().contains(hash::text_hash("kept", {}, sized(16), 0, 1)));
  EXPECT_FALSE(system.layouts().contains(hash::text_hash("gone", {}, sized(16), 0, 1)));
  EXPECT_EQ(system.text_index().size(), 1u);
}

TEST(TextLayoutCache, UsedInThePreviousCommitSurvivesOverBudget) {
  TextSystem system = inter_only();
  system.layout_rich("recent", {}, sized(16), {}, 1);
  system.end_commit();
  for (auto& [key, entry] : system.layouts_for_test()) entry.size = 64 * 1048576;
  system.end_commit();
  EXPECT_EQ(system.layouts().size(), 1u);
  system.end_commit();
  EXPECT_TRUE(system.layouts().empty()) << "idle at age 2 and over budget";
  EXPECT_TRUE(system.text_index().empty());
}

TEST(TextLayoutCache, LiveTextLeavesNoTrace) {
  TextSystem system = inter_only();
  system.layout_rich("other", {}, sized(16), hash::WrapWidth::of(100), 1);
  const auto layouts = system.layouts().size();
  const auto index = system.text_index();
  const auto a = system.layout_live("12:01", sized(16), 1);
  const auto b = system.layout_live("12:01", sized(16), 1);
  EXPECT_EQ(a->width(), b->width());
  EXPECT_EQ(system.layouts().size(), layouts);
  EXPECT_EQ(system.text_index(), index);
}

}  // namespace
}  // namespace kivra::text
