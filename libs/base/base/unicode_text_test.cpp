#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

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

TEST(UnicodeText, SplitsLinesAsAStreamReadsThem) {
  using Lines = std::vector<std::string_view>;
  const std::vector<std::pair<std::string_view, Lines>> cases{
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"\n\nthree\n", {"", "", "three"}},
      {"a\r\nb", {"a\r", "b"}},  // a carriage return stays the line's
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_lines(text), lines) << debug_quoted(text);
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

TEST(UnicodeText, Utf8ValidityAndLossyForms) {
  struct Case {
    const char* name;
    std::string_view text;
    bool valid;
    std::string per_byte;  // utf8_lossy
    std::string subparts;  // utf8_lossy_subparts
  };
  const std::string a = "a", x = "x", r = "\xEF\xBF\xBD";  // r: U+FFFD
  const Case cases[] = {
      {"ascii", "abc", true, "abc", "abc"},
      {"two to four bytes", "é€😀", true, "é€😀", "é€😀"},
      {"stray byte", "a\xFF" "x", false, a + r + x, a + r + x},
      {"cut at the end", "a\xC3", false, a + r, a + r},
      {"cut three-byte sequence", "\xE2\x82" "x", false, r + r + x, r + x},
      {"cut four-byte sequence", "\xF0\x9F\x98" "x", false, r + r + r + x, r + x},
      {"overlong form", "\xC0\xAF", false, r + r, r + r},
      {"overlong three bytes", "\xE0\x80\xAF", false, r + r + r, r + r + r},
      {"surrogate", "\xED\xA0\x80", false, r + r + r, r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r, r + r + r + r},
      {"empty", "", true, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.name;
    EXPECT_EQ(utf8_lossy(c.text), c.per_byte) << c.name;
    EXPECT_EQ(utf8_lossy_subparts(c.text), c.subparts) << c.name;
  }
}

TEST(UnicodeText, CharsGiveOffsetsAndLengths) {
  std::vector<std::tuple<char32_t, std::size_t, std::size_t, bool>> got;
  for (const Char& ch : chars("a\xC3\xA9\xFF\xE2\x82\xAC")) got.emplace_back(ch.c, ch.offset, ch.length, ch.valid);
  const std::vector<std::tuple<char32_t, std::size_t, std::size_t, bool>> want = {
      {U'a', 0, 1, true}, {U'é', 1, 2, true}, {0xFF, 3, 1, false}, {U'€', 4, 3, true}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(chars("").begin(), chars("").end());
}

TEST(UnicodeText, CharBoundariesAndTheFloorBeforeThem) {
  // "a€b": 'a' at 0, the euro sign's three bytes at 1 to 3, 'b' at 4, the end at 5.
  const std::string_view euro = "a\xE2\x82\xAC" "b";
  const std::string_view stray = "\x80\x80\x80\x80\x80x";  // continuation bytes with no lead
  struct Row {
    const char* name;
    std::string_view text;
    std::size_t at;
    bool boundary;
    std::size_t floor;
    std::size_t ceil;
  };
  const Row rows[] = {
      {"the start", euro, 0, true, 0, 0},
      {"a lead byte", euro, 1, true, 1, 1},
      {"inside a character", euro, 2, false, 1, 4},
      {"its last byte", euro, 3, false, 1, 4},
      {"after it", euro, 4, true, 4, 4},
      {"the end", euro, 5, true, 5, 5},
      {"past the end", euro, 6, false, 5, 5},
      {"empty text", "", 0, true, 0, 0},
      {"a stray continuation byte at the start", stray, 0, false, 0, 3},
      {"a long run of them stops three back", stray, 4, false, 1, 5},
      {"the byte after the run", stray, 5, true, 5, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_char_boundary(row.text, row.at), row.boundary);
    EXPECT_EQ(floor_char_boundary(row.text, row.at), row.floor);
    EXPECT_EQ(ceil_char_boundary(row.text, row.at), row.ceil);
  }
}

TEST(UnicodeText, AsciiCaseLeavesOtherBytes) {
  EXPECT_EQ(ascii_lower("Content-Type ÄÖ"), "content-type ÄÖ");
  EXPECT_EQ(ascii_upper("since_ms ä"), "SINCE_MS ä");
  EXPECT_EQ(ascii_upper('q'), 'Q');
  EXPECT_EQ(ascii_upper('{'), '{');
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_lower(U'Q'), U'q');
  EXPECT_EQ(ascii_lower(U'Ä'), U'Ä');
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {{"Content-Length", "content-length", true}, {"inf", "INF", true},
                        {"Ä", "ä", false},                        {"ab", "abc", false},
                        {"a\xFF", "A\xFF", true},                 {"[", "{", false}};
  for (const Case& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(UnicodeText, AsciiTrimsTakeOnlyTheirBytes) {
  EXPECT_EQ(trim_ascii(" \t\v\f\r\nword \n"), "word");
  EXPECT_EQ(trim_ascii("\u00A0word"), "\u00A0word");  // no-break space is not ASCII
  EXPECT_EQ(trim_ascii("\vinfo\t", " \t"), "\vinfo");
  EXPECT_EQ(trim_ascii(" \t ", " \t"), "");
  EXPECT_EQ(trim_ascii_end(" out \n\n", "\n "), " out");
  EXPECT_EQ(trim_ascii_start(" \tkey: value \t", " \t"), "key: value \t");
  EXPECT_EQ(trim_ascii_start("\n\n", "\n"), "");
}

TEST(UnicodeText, DebugQuotingAsRustWritesIt) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"plain", "soon", R"("soon")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"single quote kept", "it's", R"("it's")"},
      {"short escapes", std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"other controls", "\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"C1 control", "a\u0085b", R"("a\u{85}b")"},
      {"combining mark", "e\u0301", R"("e\u{301}")"},
      {"other letters kept", "я €", R"("я €")"},
      {"stray byte kept", "a\xFF", "\"a\xFF\""},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.name;

  EXPECT_EQ(escape_controls("a\nb\"\\"), "a\\nb\"\\");
  EXPECT_EQ(escape_controls(std::string_view("\0\x7f\u0085\u0301", 6)), R"(\0\u{7f}\u{85})" "\u0301");
  EXPECT_EQ(escape_controls("a\u202Eb\u2066c\u200Fd\u2069\u00E9"), R"(a\u{202e}b\u{2066}c\u{200f}d\u{2069})" "\u00E9");
  // Lines keep their breaks; a carriage return, which would overwrite the line, does not.
  EXPECT_EQ(escape_controls_keeping_lines("a\nb\r\tc\x1b]0;t\x07\u202E\n"),
            "a\nb\\r\\tc\\u{1b}]0;t\\u{7}\\u{202e}\n");
}

}  // namespace
}  // namespace base::unicode
