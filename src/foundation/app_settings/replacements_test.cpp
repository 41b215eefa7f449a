#include "app_settings/replacements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unicode_text.hpp"

namespace tavrin::app_settings {
namespace {

using base::json::parse;
using base::json::read_text;
using base::json::read_value;
using base::json::Style;
using base::json::write_text;

TEST(TextReplacement, ReadsObjectAndArrayForms) {
  const struct {
    const char* json;
    TextReplacement expected;
  } cases[] = {
      {"{}", {"", ""}},
      {R"({"matched_phrase": "tavern"})", {"tavern", ""}},
      {R"({"output": "x", "note": [1], "matched_phrase": "a"})", {"a", "x"}},
      {"[]", {"", ""}},
      {R"(["a"])", {"a", ""}},
      {R"(["a", "b"])", {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text<TextReplacement>(c.json).value(), c.expected) << c.json;
    EXPECT_EQ(read_value<TextReplacement>(parse(c.json).value()).value(), c.expected) << c.json;
  }
}

TEST(TextReplacement, RejectsWhatIsNotAPair) {
  const struct {
    const char* json;
    const char* error;
    const char* path;
  } cases[] = {
      {R"({"matched_phrase": null, "output": "x"})",
       "invalid type: null, expected a string at line 1 column 23", "matched_phrase"},
      {R"(["a", "b", "c"])", "trailing characters at line 1 column 12", "."},
      {R"({"output": "a", "output": "b"})", "duplicate field `output` at line 1 column 24", "."},
      {R"("a")", "invalid type: string \"a\", expected struct TextReplacement at line 1 column 3", "."},
  };
  for (const auto& c : cases) {
    auto got = read_text<TextReplacement>(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().text(), c.error) << c.json;
    EXPECT_EQ(got.error().path_text(), c.path) << c.json;
  }

  // One bad element fails the list and is named by its position.
  auto list = read_text<std::vector<TextReplacement>>(R"([{}, {"output": 3}])");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().path_text(), "[1].output");
}

TEST(TextReplacement, WritesBothMembersAlways) {
  const std::vector<TextReplacement> pairs{{"", ""}, {" gpt ", "GPT\n"}};
  auto text = write_text(pairs, Style::compact).value();
  EXPECT_EQ(text, R"([{"matched_phrase":"","output":""},{"matched_phrase":" gpt ","output":"GPT\n"}])");
  EXPECT_EQ(read_text<std::vector<TextReplacement>>(text).value(), pairs);
}

TEST(TextReplacement, BlankPhrases) {
  const struct {
    const char* phrase;
    bool blank;
    const char* trimmed;
  } cases[] = {
      {"", true, ""},
      {" \t\n\r\v\f", true, ""},
      {"\u00a0\u3000\u2028\u0085\u202f", true, ""},
      {"  word  ", false, "word"},
      {"\u2003two words\u205f", false, "two words"},
      {"\u200b", false, "\u200b"},  // zero width space is not White_Space
      {"é ", false, "é"},
      {"\xff ", false, "\xff"},  // a stray byte is kept, never taken for white space
      {" \xe3\x80", false, "\xe3\x80"},  // a cut sequence at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_blank_phrase({c.phrase, "x"}), c.blank) << c.phrase;
    EXPECT_EQ(base::unicode::trim(c.phrase), c.trimmed) << c.phrase;
  }
}

}  // namespace
}  // namespace tavrin::app_settings
