#include "kivra/runtime/motion/tracks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivra::runtime::tracks {
namespace {

TEST(Tracks, WordsStartAfterUnicodeWhiteSpaceAndAtTheFirstLetterScanned) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t from;
    std::vector<std::uint32_t> starts;
  };
  const Case cases[] = {
      {"from the start", "  hello  world", 0, {2, 9}},
      {"from inside a word, which starts one", "  hello  world", 4, {4, 9}},
      {"ASCII controls separate", "one\ttwo\nthree\x0b" "four", 0, {0, 4, 8, 14}},
      {"a no-break space separates", "one\xC2\xA0two", 0, {0, 5}},
      {"a zero-width space does not", "one\xE2\x80\x8Btwo", 0, {0}},
      {"an ideographic space separates", "\xE4\xB8\x80\xE3\x80\x80\xE4\xBA\x8C", 0, {0, 6}},
      {"nothing past the end", "one", 3, {}},
      {"only spaces", "   ", 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> out{99};
    word_starts(c.text, c.from, out);
    std::vector<std::uint32_t> expected{99};
    expected.insert(expected.end(), c.starts.begin(), c.starts.end());
    EXPECT_EQ(out, expected) << c.name << ": starts are appended";
  }
}

TEST(Tracks, EaseOutIsClampedAndCubic) {
  EXPECT_EQ(ease_out(-1.0F), 0.0F);
  EXPECT_EQ(ease_out(0.5F), 0.875F);
  EXPECT_EQ(ease_out(2.0F), 1.0F);
  EXPECT_EQ(ease_out(1.0F), 1.0F);
}

}  // namespace
}  // namespace kivra::runtime::tracks
