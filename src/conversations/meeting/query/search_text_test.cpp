#include "meeting/query/search_text.hpp"

#include <gtest/gtest.h>

namespace tavrin::meeting::query {
namespace {

TEST(SearchText, TokensKeepTheirPlaceInTheSource) {
  const std::string text = "It's don\u2019t 'tis rock'n'roll mp3 v2.0";
  const std::vector<Token> expected = {{"its", 0, 4},        {"dont", 5, 12}, {"tis", 14, 17}, {"rocknroll", 18, 29},
                                       {"mp3", 30, 33},      {"v2", 34, 36},  {"0", 37, 38}};
  EXPECT_EQ(tokenize(text), expected);
  for (const Token& t : tokenize("Meeting ROCK'n'Roll")) EXPECT_FALSE(text.substr(t.start, t.end - t.start).empty());
  EXPECT_EQ(tokenize("Rock'n'Roll").front().end, 11U);
  // Words with capitals, apostrophes or other scripts after plain ones are read from their place.
  const std::vector<Token> mixed = {{"the", 0, 3}, {"brix", 4, 8}, {"pric", 9, 16}, {"dont", 17, 22}, {"\u00e4rg", 23, 28},
                                    {"ok", 29, 31}};
  EXPECT_EQ(tokenize("the Brix pricing don't \u00c4rge ok"), mixed);
  EXPECT_TRUE(tokenize("").empty());
  EXPECT_TRUE(tokenize(" ?!- … ").empty());
  // Every script's letters and digits are word characters; Σ lower-cases without context.
  const auto greek = tokenize("ΟΔΟΣ Привет");
  ASSERT_EQ(greek.size(), 2U);
  EXPECT_EQ(greek[0].stem, "οδοσ");
  EXPECT_EQ(lowercase_word("\u0130"), "i\u0307");
}

TEST(SearchText, Stems) {
  struct Case {
    const char* word;
    const char* stem;
  };
  const Case cases[] = {{"meetings", "meet"}, {"meeting", "meet"}, {"running", "run"},  {"studies", "study"},
                        {"tried", "try"},     {"weekly", "week"},   {"boss", "boss"},    {"status", "status"},
                        {"this", "thi"},      {"uses", "use"},      {"used", "used"},    {"agree", "agre"},
                        {"agreed", "agr"},    {"2024s", "2024s"},   {"was", "was"},      {"bricks", "brick"},
                        {"happily", "happi"}, {"jumpedly", "jump"}, {"fizz", "fizz"},   {"stopped", "stop"}};
  for (const Case& c : cases) EXPECT_EQ(stem(c.word), c.stem) << c.word;
}

TEST(SearchText, Queries) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<std::string> terms;
    std::vector<std::vector<std::string>> phrases;
  };
  const Case cases[] = {
      {"only stop words still search", "the of", {"the", "of"}, {}},
      {"a phrase leaves the stop words out", "the \"weekly sync\"", {}, {{"week", "sync"}}},
      {"an unmatched quote opens a phrase", "budget \"q3 plan", {"budget"}, {{"q3", "plan"}}},
      {"repeats are one term", "Meetings meeting MEETING", {"meet"}, {}},
      {"stems of stop words stay", "have there this were where them", {"hav", "ther", "thi", "wer", "wher"}, {}},
      {"empty quotes add nothing", "plan \"\" \"?!\"", {"plan"}, {}},
      {"phrases keep their repeats", "\"ha ha\"", {}, {{"ha", "ha"}}},
  };
  for (const Case& c : cases) {
    const ParsedQuery q = parse_query(c.query);
    EXPECT_EQ(q.terms, c.terms) << c.name;
    EXPECT_EQ(q.phrases, c.phrases) << c.name;
  }
  EXPECT_TRUE(parse_query("?! --").empty());
}

TEST(SearchText, SoundCodes) {
  struct Case {
    const char* word;
    std::optional<std::string> code;
    std::optional<std::string> key;
  };
  const Case cases[] = {{"robert", "r163", "r163"},   {"rupert", "r163", "r163"}, {"ashcraft", "a2613", "a261"},
                        {"tymczak", "t522", "t522"},  {"pfister", "p236", "p236"}, {"lee", "l", "l000"},
                        {"rubin", "r15", "r150"},     {"2024", std::nullopt, std::nullopt},
                        {"brick", "b62", "b620"},     {"brix", "b62", "b620"}};
  for (const Case& c : cases) {
    EXPECT_EQ(soundex(c.word), c.code) << c.word;
    EXPECT_EQ(soundex_key(c.word), c.key) << c.word;
  }
}

TEST(SearchText, EditDistance) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t max;
    bool within;
    std::optional<std::size_t> distance;
  };
  const Case cases[] = {{"meeting", "meetnig", 1, true, 1},       {"meeting", "meting", 1, true, 1},
                        {"abc", "abcdef", 2, false, std::nullopt}, {"brick", "brix", 1, false, 2},
                        {"ca", "abc", 2, false, 3},               {"über", "uber", 1, true, 1}};
  for (const Case& c : cases) {
    const Within w = edit_distance_within(c.a, c.b, c.max);
    EXPECT_EQ(w.within, c.within) << c.a << " " << c.b;
    EXPECT_EQ(w.distance, c.distance) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace tavrin::meeting::query
