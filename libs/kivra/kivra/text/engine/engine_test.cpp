#include "kivra/text/engine/engine.hpp"

#include "kivra/text/testing/font_files.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kivra::text::engine {
namespace {

using testing::need;

struct Fonts {
  FontCollection collection;
  void add(const testing::FontFile& file) {
    ASSERT_FALSE(collection.register_blob(map_file(need(file))).empty()) << file.path;
  }
};

std::string family_of(const FontCollection& fonts, const engine::Run& run) {
  return run.face ? std::string(fonts.family_name(run.face->family)) : std::string("(none)");
}

Paragraph lay_out(const FontCollection& fonts, std::string_view text, std::vector<std::string> stack,
                  float scale, std::optional<float> width, bool anywhere = false, std::string locale = "") {
  ParagraphBuilder builder(fonts, text, scale);
  builder.defaults().stack = std::move(stack);
  builder.defaults().locale = std::move(locale);
  builder.defaults().break_anywhere = anywhere;
  Paragraph paragraph = builder.build();
  paragraph.begin_lines();
  while (paragraph.next_line(0, width)) {
  }
  return paragraph;
}

TEST(TextEngine, MixedScriptsFallBackThroughTheStackInVisualOrder) {
  Fonts fonts;
  fonts.add(testing::INTER_REGULAR);
  fonts.add(testing::NOTO_HEBREW);
  fonts.add(testing::NOTO_EMOJI);
  // "Hello שלום 😀": Latin, Hebrew, emoji.
  const std::string text = "Hello \u05E9\u05DC\u05D5\u05DD \U0001F600";
  const Paragraph p = lay_out(fonts.collection, text, {"Inter", "Noto Sans Hebrew", "Noto Color Emoji"}, 2, {});
  ASSERT_EQ(p.lines().size(), 1u);
  std::set<std::string> families;
  for (const engine::Run& run : p.lines()[0].runs) {
    families.insert(family_of(fonts.collection, run));
    if (run.level & 1) {
      EXPECT_EQ(family_of(fonts.collection, run), "Noto Sans Hebrew");
      ASSERT_GE(run.glyphs.size(), 4u);
      for (std::size_t g = 1; g < run.glyphs.size(); ++g) {
        EXPECT_GT(run.glyphs[g - 1].cluster, run.glyphs[g].cluster) << "right to left, drawn left to right";
      }
    }
  }
  EXPECT_EQ(families, (std::set<std::string>{"Inter", "Noto Sans Hebrew", "Noto Color Emoji"}));
  EXPECT_GT(p.width(), 0);
  EXPECT_FLOAT_EQ(p.height(), 1.25f * 16 * 2);
}

TEST(TextEngine, LineEndsAreReportedByKind) {
  Fonts fonts;
  fonts.add(testing::INTER_REGULAR);
  {
    const Paragraph p = lay_out(fonts.collection, "one\ntwo", {"Inter"}, 1, {});
    ASSERT_EQ(p.lines().size(), 2u);
    EXPECT_EQ(p.lines()[0].ends_by, LineEnd::Explicit);
    EXPECT_EQ(p.lines()[1].ends_by, LineEnd::End);
    EXPECT_EQ(p.lines()[1].start, 4u);
  }
  {
    const Paragraph p = lay_out(fonts.collection, "one two three", {"Inter"}, 1, 40.0f);
    ASSERT_GE(p.lines().size(), 2u);
    EXPECT_EQ(p.lines()[0].ends_by, LineEnd::Wrap);
    for (const Line& line : p.lines()) EXPECT_LE(line.width, 40.0f) << line.start;
  }
  struct Case {
    const char* name;
    bool anywhere;
    bool breaks_inside;
  };
  for (const Case c : {Case{"overflow-wrap anywhere", true, true}, Case{"normal", false, false}}) {
    const Paragraph p = lay_out(fonts.collection, "supercalifragilistic", {"Inter"}, 1, 30.0f, c.anywhere);
    EXPECT_EQ(p.lines().size() > 1, c.breaks_inside) << c.name;
    if (c.breaks_inside) {
      for (const Line& line : p.lines()) EXPECT_LE(line.width, 30.0f) << c.name;
    }
  }
}

TEST(TextEngine, HanFollowsTheParagraphLocale) {
  Fonts fonts;
  fonts.add(testing::INTER_REGULAR);
  fonts.add(testing::NOTO_CJK);
  const auto id = [&](const char* name) {
    auto found = fonts.collection.family_id(name);
    EXPECT_TRUE(found) << name;
    return found.value_or(0);
  };
  const FamilyId jp = id("Noto Sans CJK JP"), sc = id("Noto Sans CJK SC"), tc = id("Noto Sans CJK TC");
  fonts.collection.set_fallbacks({"Hani", ""}, {sc, jp, tc});
  fonts.collection.set_fallbacks({"Hani", "ja"}, {jp, sc, tc});
  fonts.collection.set_fallbacks({"Hani", "zh-TW"}, {tc, sc, jp});
  struct Case {
    const char* locale;
    const char* family;
  };
  for (const Case c : {Case{"ja", "Noto Sans CJK JP"}, Case{"zh-Hant", "Noto Sans CJK TC"},
                       Case{"", "Noto Sans CJK SC"}, Case{"zh-Hans", "Noto Sans CJK SC"}}) {
    const Paragraph p = lay_out(fonts.collection, "\u76F4", {"Inter"}, 1, {}, false, c.locale);
    ASSERT_EQ(p.lines().size(), 1u);
    ASSERT_EQ(p.lines()[0].runs.size(), 1u) << c.locale;
    EXPECT_EQ(family_of(fonts.collection, p.lines()[0].runs[0]), c.family) << c.locale;
  }
}

TEST(TextEngine, EmptyTextHasOneLineOfTheLineHeight) {
  Fonts fonts;
  fonts.add(testing::INTER_REGULAR);
  const Paragraph p = lay_out(fonts.collection, "", {"Inter"}, 2, {});
  ASSERT_EQ(p.lines().size(), 1u);
  EXPECT_EQ(p.width(), 0);
  EXPECT_FLOAT_EQ(p.height(), 40);
}

TEST(TextEngine, ALayoutKeepsItsFacesAfterTheCollectionGoes) {
  std::optional<Paragraph> kept;
  {
    Fonts fonts;
    fonts.add(testing::INTER_REGULAR);
    kept.emplace(lay_out(fonts.collection, "kept", {"Inter"}, 1, {}));
  }
  ASSERT_FALSE(kept->lines()[0].runs.empty());
  const Face* face = kept->lines()[0].runs[0].face;
  ASSERT_NE(face, nullptr);
  EXPECT_FALSE(face->blob->bytes().empty()) << "the face and its data are still there";
}

TEST(TextEngine, UnreadableDataAddsNoFamily) {
  static const std::byte junk[64] = {};
  FontCollection fonts;
  EXPECT_TRUE(fonts.register_blob(static_blob(junk)).empty());
  EXPECT_TRUE(fonts.register_blob(map_file("/nonexistent/font.ttf")).empty());
}

// Every window and overlay registers the same mapped system fonts: a blob's faces are read once
// for the process, and a collection that registers it again gets the same families and faces
// without FreeType opening any. Other data, even of the same bytes, is read for itself.
TEST(TextEngine, ABlobsFacesAreReadOnceForEveryCollectionThatRegistersIt) {
  const auto blob = map_file(need(testing::NOTO_CJK));
  ASSERT_NE(blob, nullptr);
  FontCollection first;
  const auto families = first.register_blob(blob);
  ASSERT_GT(families.size(), 1u) << "a collection file of several families";
  const auto opened = FontCollection::faces_opened();

  FontCollection second;
  EXPECT_EQ(second.register_blob(map_file(testing::NOTO_CJK.path)), families);
  EXPECT_EQ(FontCollection::faces_opened(), opened) << "the mapped file's faces were read again";
  FontCollection copy;
  EXPECT_EQ(copy.register_blob(static_blob(blob->bytes())), families);
  EXPECT_GT(FontCollection::faces_opened(), opened) << "another blob is read for itself";

  for (const FontCollection* again : {&second, &copy}) {
    for (const FamilyId family : families) {
      EXPECT_EQ(again->family_name(family), first.family_name(family));
      for (const auto& [weight, italic] : {std::pair{400.0F, false}, std::pair{700.0F, false}, std::pair{100.0F, true}}) {
        const Face* expected = first.query(family, weight, italic);
        const Face* got = again->query(family, weight, italic);
        ASSERT_EQ(got == nullptr, expected == nullptr) << first.family_name(family);
        if (expected == nullptr) continue;
        EXPECT_EQ(got->index, expected->index) << first.family_name(family) << " " << weight;
        EXPECT_EQ(got->weight, expected->weight);
        EXPECT_EQ(got->italic, expected->italic);
      }
    }
  }
}

TEST(TextEngine, FeatureTextParsesAndSkipsWhatItCannotRead) {
  EXPECT_EQ(parse_features("'liga' 0, \"tnum\", bogus!!, 'ss01' 2"),
            (std::vector<Feature>{{tag("liga"), 0}, {tag("tnum"), 1}, {tag("ss01"), 2}}));
}

}  // namespace
}  // namespace kivra::text::engine

namespace kivra::text::engine {
namespace {

TEST(TextEngine, CaretsAndHitsAgree) {
  Fonts fonts;
  fonts.add(testing::INTER_REGULAR);
  const Paragraph p = lay_out(fonts.collection, "abc def", {"Inter"}, 1, 30.0f);
  ASSERT_GE(p.lines().size(), 2u);
  EXPECT_EQ(p.caret(0).x, 0);
  EXPECT_GT(p.caret(2).x, p.caret(1).x);
  EXPECT_EQ(p.caret(4).top, p.lines()[1].top) << "the second word starts the second line";
  for (std::uint32_t byte : {0u, 1u, 2u, 4u, 5u, 6u}) {
    const auto caret = p.caret(byte);
    EXPECT_EQ(p.hit_test(caret.x + 0.1f, caret.top + 1), byte) << byte;
  }
  EXPECT_EQ(p.hit_test(1000, p.height() + 50), 7u) << "past the end of the last line";
}

}  // namespace
}  // namespace kivra::text::engine
