#include "meeting/roster.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/json_words.hpp"

namespace tavrin::meeting::roster {
namespace {

using base::json::read_text;

using support::expect_words;
using support::word_refusal;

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
      {"a word of case", word_refusal<Source>(R"("Microphone")"),
       "unknown variant `Microphone`, expected `system` or `microphone` at line 1 column 12"},
      {"a word of another set", word_refusal<Decision>(R"("voice")"),
       "unknown variant `voice`, expected `absolute` or `relative` at line 1 column 7"},
      {"a boolean", word_refusal<Decision>("true"),
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.error);
  }
}

}  // namespace
}  // namespace tavrin::meeting::roster
