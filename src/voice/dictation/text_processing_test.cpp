#include "dictation/text_processing.hpp"

#include <gtest/gtest.h>

#include "labs/labs.hpp"

namespace tavrin::dictation {
namespace {

struct Row {
  const char* name;
  const char* input;
  const char* want;
};

TEST(DictationSpokenSymbols, Table) {
  const Row rows[] = {
      {"prefix joins the next word", "hashtag launch day", "#launch day"},
      {"two-word prefix", "write to at sign home", "write to @home"},
      {"a lone at is a word", "meet at noon", "meet at noon"},
      {"joiner", "user underscore name", "user_name"},
      {"punctuation", "first comma second", "first, second"},
      {"punctuation already there", "first comma, second", "first, second"},
      {"Estonian number words keep koma", "kolm koma viis", "kolm koma viis"},
      {"Spanish number words keep coma", "tres coma cinco", "tres coma cinco"},
      {"digits take a decimal comma", "3 koma 5", "3,5"},
      {"English comma has no number rule", "ten comma five", "ten, five"},
      {"nothing after a final symbol", "a semicolon", "a;"},
      {"Estonian at sign", "kiri ät kodu", "kiri @kodu"},
      {"three-word row", "uno punto y coma dos", "uno; dos"},
      {"folded case", "Slash", "/"},
      {"inside a word it is text", "commander", "commander"},
  };
  for (const auto& r : rows) EXPECT_EQ(spoken_symbols::apply(r.input), r.want) << r.name;
}

TEST(DictationSpokenSymbols, NumberWords) {
  for (const char* word : {"five", "Dieciséis", "millón", "kakskümmend", "kolmsada", "üksteist", "seitsetuhat"})
    EXPECT_TRUE(spoken_symbols::is_number_word(word)) << word;
  for (const char* word : {"", "5", "fives", "kolmx", "and"}) EXPECT_FALSE(spoken_symbols::is_number_word(word)) << word;
}

TEST(DictationSpokenFormatting, Table) {
  const Row rows[] = {
      {"new line", "first line new line second line", "first line\nsecond line"},
      {"any case", "one Line Break two", "one\ntwo"},
      {"accent folded", "uno nuevo párrafo dos", "uno\n\ndos"},
      {"comma before a break goes", "done, new paragraph next", "done\n\nnext"},
      {"quote unquote", "he said quote hello unquote and left", "he said \"hello\" and left"},
      {"quote alone stays", "a quote here", "a quote here"},
      {"quote unquote with nothing between", "quote unquote", "quote unquote"},
      {"Estonian quotation", "ava jutumärgid tere sulge jutumärgid", "\u201Etere\u201C"},
      {"open and close quote", "say open quote hi close quote now", "say \"hi\" now"},
      {"no match", "plain text\nkept  as is", "plain text\nkept  as is"},
  };
  for (const auto& r : rows) EXPECT_EQ(spoken_formatting::apply(r.input), r.want) << r.name;
}

TEST(DictationFillerWords, Table) {
  const Row rows[] = {
      {"at the start, capital passed on", "Um, so we go.", "So we go."},
      {"at the end", "We went there, um.", "We went there."},
      {"between commas", "I think, uh, that works", "I think, that works"},
      {"alone", "Uh", ""},
      {"inside a word", "umbrella", "umbrella"},
      {"after a hyphen", "re-um", "re-um"},
      {"after a period", "e.um", "e.um"},
      {"all capitals are a word", "UM yes", "UM yes"},
      {"longer filler", "so umm yes", "so yes"},
      {"Estonian", "see õõ on hea", "see on hea"},
      {"before a line feed", "ok um\nnext", "ok\nnext"},
  };
  for (const auto& r : rows) EXPECT_EQ(filler_words::remove(r.input), r.want) << r.name;
}

class DictationPostProcess : public ::testing::Test {
 protected:
  void TearDown() override { labs::LABS_MASK.store(saved_); }
  labs::LabsMask saved_ = labs::LABS_MASK.peek();
  static void labs_bits(bool on) {
    labs::LABS_MASK.store(on ? (1ULL | 1ULL << 9 | 1ULL << 10 | 1ULL << 13) : 1ULL);
  }
};

TEST_F(DictationPostProcess, StagesFollowTheLabsBits) {
  const auto replacements = text_replacements::compile({{"basically", ""}});
  struct Case {
    const char* input;
    const char* on;
    const char* off;
  };
  const Case cases[] = {
      {"Basically, we agree.", "We agree.", "We agree."},
      {"3 koma 5", "3,5", "3 koma 5"},
      {"kolm koma viis", "kolm koma viis", "kolm koma viis"},
      {"Um, so we go.", "So we go.", "Um, so we go."},
      {"he said quote hi unquote", "he said \"hi\"", "he said quote hi unquote"},
      {"hello world new line second line", "hello world\nsecond line", "hello world new line second line"},
      {"Um, basically new line hashtag done", "\n#done", "Um, new line hashtag done"},
  };
  for (const auto& c : cases) {
    labs_bits(true);
    EXPECT_EQ(post_process(replacements, c.input), c.on) << c.input;
    labs_bits(false);
    EXPECT_EQ(post_process(replacements, c.input), c.off) << c.input;
  }
}

}  // namespace
}  // namespace tavrin::dictation
