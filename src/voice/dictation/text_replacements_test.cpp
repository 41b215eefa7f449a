#include "dictation/text_replacements.hpp"

#include <gtest/gtest.h>

namespace tavrin::dictation::text_replacements {
namespace {

using app_settings::TextReplacement;

TEST(DictationTextReplacements, Table) {
  struct Case {
    const char* name;
    std::vector<TextReplacement> pairs;
    const char* input;
    const char* want;
  };
  const std::vector<TextReplacement> basically{{"basically", ""}};
  const Case cases[] = {
      {"output as stored", {{"btw", "by the way"}}, "Btw, I agree", "by the way, I agree"},
      {"not inside a word", {{"cat", "dog"}}, "cats and concatenate", "cats and concatenate"},
      {"whole word with case folding", {{"cat", "dog"}}, "Cat.", "dog."},
      {"longer match wins", {{"york", "Yorkshire"}, {"new york", "NYC"}}, "new york", "NYC"},
      {"same phrase: earlier pair wins", {{"hi", "first"}, {"HI", "second"}}, "hi there", "first there"},
      {"next to Japanese", {{"tavrin", "Tavrin"}}, "これはtavrinです", "これはTavrinです"},
      {"next to Thai", {{"ok", "OK"}}, "ดีokครับ", "ดีOKครับ"},
      {"deleted at the start", basically, "Basically, we agree.", "We agree."},
      {"deleted in the middle", basically, "we basically agree", "we agree"},
      {"deleted before a period", basically, "we agree basically.", "we agree."},
      {"deleted after a comma", basically, "we agree, basically.", "we agree."},
      {"deleted alone", basically, "basically", ""},
      {"deleted at the end", basically, "we agree basically", "we agree"},
      {"deleted before a line feed", basically, "we agree basically\nnext", "we agree\nnext"},
      {"deleted after a sentence", basically, "Fine. Basically, we agree.", "Fine. We agree."},
      {"trailing spaces kept", {{"sig", "Best,  "}}, "sig", "Best,  "},
      {"inner white space must match", {{"new york", "NYC"}}, "new  york", "new  york"},
      {"blank phrase never matches", {{"  ", "x"}}, "a  b", "a  b"},
      {"meta characters are literal", {{"c++", "C plus plus"}, {"a.b", "X"}}, "c++ and axb", "C plus plus and axb"},
      {"several matches", {{"one", "1"}, {"two", "2"}}, "one two one", "1 2 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_replacements::apply(compile(c.pairs), c.input), c.want) << c.name;
}

TEST(DictationTextReplacements, NoPairsCopiesTheInput) { EXPECT_EQ(text_replacements::apply({}, "as it was \n"), "as it was \n"); }

TEST(DictationTextReplacements, Upsert) {
  std::vector<TextReplacement> pairs{{"hello", "hi"}};
  EXPECT_EQ(upsert(pairs, "  Hello ", "hey"), UpsertStatus::updated);
  EXPECT_EQ(pairs, (std::vector<TextReplacement>{{"hello", "hey"}}));
  EXPECT_EQ(upsert(pairs, "HELLO", "hey"), UpsertStatus::unchanged);
  EXPECT_EQ(upsert(pairs, " btw ", " by the way "), UpsertStatus::added);
  EXPECT_EQ(pairs.back(), (TextReplacement{"btw", " by the way "}));
  auto blank = upsert(pairs, "   ", "x");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "say what Tavrin hears: the phrase can't be empty");
  EXPECT_EQ(pairs.size(), 2U);
}

TEST(DictationTextReplacements, ActiveListIsASnapshot) {
  set_active_pairs({{"cat", "dog"}});
  const auto snapshot = active();
  set_active_pairs({});
  EXPECT_EQ(text_replacements::apply(snapshot, "cat"), "dog");
  EXPECT_TRUE(active().empty());
}

}  // namespace
}  // namespace tavrin::dictation::text_replacements
