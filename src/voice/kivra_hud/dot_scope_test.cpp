#include "kivra_hud/dot_scope.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/json_words.hpp"

namespace tavrin::kivra_hud::dot_scope {
namespace {

using base::json::read_text;

using support::expect_words;
using support::word_refusal;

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
      {"a word of case", word_refusal<ProcessingStyle>(R"("Flow")"),
       "unknown variant `Flow`, expected one of `sweep`, `flow`, `pulse` at line 1 column 6"},
      {"the other spelling", word_refusal<Placement>(R"("menu_bar")"),
       "unknown variant `menu_bar`, expected one of `below`, `menu-bar`, `notch` at line 1 column 10"},
      {"a number", word_refusal<Placement>("1"),
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.error);
  }
}

}  // namespace
}  // namespace tavrin::kivra_hud::dot_scope
