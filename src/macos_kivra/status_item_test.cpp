#include "macos_kivra/status_item.hpp"

#include <gtest/gtest.h>

#include "base/unicode_text.hpp"

namespace tavrin::macos_kivra::status_item {
namespace {

std::string times(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(StatusMenuLabels, ShortenForMenu) {
  const std::string x48 = times("x", 48);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"48 characters stay", x48, x48},
      {"49 become 47 and the ellipsis", times("x", 49), times("x", 47) + "\u2026"},
      {"white space at the ends does not count", " " + x48 + "\t\n", x48},
      {"Unicode white space is trimmed too", "\u3000Standup\u00A0", "Standup"},
      {"spaces before the cut are dropped", times("x", 45) + "   " + times("y", 10), times("x", 45) + "\u2026"},
      {"a space right after the cut is no concern", times("x", 47) + " yz", times("x", 47) + "\u2026"},
      {"multi-byte characters count once", times("\u00E9", 48), times("\u00E9", 48)},
      {"a cut keeps whole characters", times("\U0001F600", 50), times("\U0001F600", 47) + "\u2026"},
      {"blank text", " \t ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shortened = shorten_for_menu(c.text);
    EXPECT_EQ(shortened, c.expected);
    EXPECT_TRUE(base::unicode::is_valid_utf8(shortened));
    EXPECT_LE(base::unicode::char_count(shortened), kMenuLabelChars);
  }
}

TEST(StatusMenuLabels, ChapterItemTitles) {
  struct Case {
    const char* name;
    std::vector<meeting::Chapter> chapters;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"no chapters", {}, {}},
      {"the start", {{"Welcome", 0}}, {"00:00 \u00B7 Welcome"}},
      {"seconds are cut, not rounded", {{"Budget", 61'999}}, {"01:01 \u00B7 Budget"}},
      {"minutes past two digits", {{"Wrap-up", 7'504'000}}, {"125:04 \u00B7 Wrap-up"}},
      {"an empty title", {{"", 59'000}}, {"00:59 \u00B7 "}},
      {"the title is shortened", {{"  " + times("a", 49), 1'000}}, {"00:01 \u00B7 " + times("a", 47) + "\u2026"}},
      {"in the chapters' order", {{"B", 120'000}, {"A", 60'000}}, {"02:00 \u00B7 B", "01:00 \u00B7 A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chapter_item_titles(c.chapters), c.expected);
  }
}

}  // namespace
}  // namespace tavrin::macos_kivra::status_item
