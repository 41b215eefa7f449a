#include "kivra_hud/dot_scope.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace tavrin::kivra_hud::dot_scope {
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

TEST(DotScopeWords, ReadAndWrittenInIndexOrder) {
  expect_words<ProcessingStyle>(
      {{"sweep", ProcessingStyle::sweep}, {"flow", ProcessingStyle::flow}, {"pulse", ProcessingStyle::pulse}});
  expect_words<Placement>({{"below", Placement::below}, {"menu-bar", Placement::menu_bar}, {"notch", Placement::notch}});
  EXPECT_EQ(read_text<Placement>(R"({"notch": null})").value(), Placement::notch);
}

TEST(DotScopeWords, OtherWordsAndTypesAreRefused) {
  const struct {
    const char* name;
    std::string got;
    const char* error;
  } cases[] = {
      {"a word of case", refusal<ProcessingStyle>(R"("Flow")"),
       "unknown variant `Flow`, expected one of `sweep`, `flow`, `pulse` at line 1 column 6"},
      {"the other spelling", refusal<Placement>(R"("menu_bar")"),
       "unknown variant `menu_bar`, expected one of `below`, `menu-bar`, `notch` at line 1 column 10"},
      {"a number", refusal<Placement>("1"),
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.error);
  }
}

}  // namespace
}  // namespace tavrin::kivra_hud::dot_scope
