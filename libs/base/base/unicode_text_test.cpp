#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

namespace base::unicode {
namespace {

TEST(UnicodeText, WhiteSpaceIsUnicodes) {
  EXPECT_EQ(trim(" \t\u00A0New York\u3000\n"), "New York");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xFF "), "\xFF");  // a stray byte is not white space
  const std::vector<std::string_view> pieces{"New", "York", "x"};
  EXPECT_EQ(split_white_space("  New \u2003\t York x "), pieces);
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

TEST(UnicodeText, FullCaseMapping) {
  EXPECT_EQ(to_upper("straße ä я v"), "STRASSE Ä Я V");
  EXPECT_EQ(to_upper("\uFB01"), "FI");  // a ligature expands
  EXPECT_EQ(to_lower("PAGE Down ÄÖ"), "page down äö");
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");
  EXPECT_EQ(to_lower("\xFF" "A"), "\xFF" "a");
}

TEST(UnicodeText, CountsScalarValues) {
  EXPECT_EQ(char_count("äbc€𝄞"), 5u);
  EXPECT_EQ(first_chars("äbc€𝄞", 4), "äbc€");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(char_count("\xE2\x82"), 2u);  // a cut sequence counts byte by byte
}

}  // namespace
}  // namespace base::unicode
