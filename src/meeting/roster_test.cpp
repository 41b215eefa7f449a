#include "meeting/roster.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace tavrin::meeting::roster {
namespace {

using base::json::read_text;
using base::json::read_value;

// Every word reads, as text and as a parsed value, to its value and is written as itself.
template <class E>
void expect_words(std::initializer_list<std::pair<const char*, E>> table) {
  ASSERT_EQ(base::json::words_of<E>().size(), table.size()) << "no word more, none less";
  for (const auto& [word, value] : table) {
    SCOPED_TRACE(word);
    const std::string quoted = "\"" + std::string(word) + "\"";
    EXPECT_EQ(read_text<E>(quoted).value(), value);
    EXPECT_EQ(read_value<E>(base::json::Value(word)).value(), value);
    EXPECT_EQ(base::json::write_text(value).value(), quoted);
    EXPECT_EQ(base::json::write_value(value).value(), base::json::Value(word));
  }
}

// The error text of reading `text`; empty when it read.
template <class E>
std::string refusal(std::string_view text) {
  auto read = read_text<E>(text);
  return read ? std::string() : read.error().text();
}

TEST(RosterWords, ReadAndWrittenInIndexOrder) {
  expect_words<Source>({{"system", Source::system}, {"microphone", Source::microphone}});
  expect_words<Decision>({{"absolute", Decision::absolute}, {"relative", Decision::relative}});
  EXPECT_EQ(read_text<Decision>(R"({"relative": null})").value(), Decision::relative);
}

TEST(RosterWords, OtherWordsAndTypesAreRefused) {
  const struct {
    const char* name;
    std::string got;
    const char* error;
  } cases[] = {
      {"a word of case", refusal<Source>(R"("Microphone")"),
       "unknown variant `Microphone`, expected `system` or `microphone` at line 1 column 12"},
      {"a word of another set", refusal<Decision>(R"("voice")"),
       "unknown variant `voice`, expected `absolute` or `relative` at line 1 column 7"},
      {"a boolean", refusal<Decision>("true"),
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.error);
  }
}

}  // namespace
}  // namespace tavrin::meeting::roster
