#include "paste/join.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "paste/caret.hpp"

namespace tavrin::paste {
namespace {

TEST(JoinToPrevious, Table) {
  struct Row {
    const char* name;
    const char* previous;
    const char* text;
    const char* want;
  } rows[] = {
      {"capital after a period", "hello there.", "and more", " And more"},
      {"connector lowered", "I went home", "Because it rained", " because it rained"},
      {"name keeps its case", "I met", "Anna today", " Anna today"},
      {"the word I keeps its case", "and then", "I left", " I left"},
      {"closing quote passed over", "he said \"stop.\"", "then left", " Then left"},
      {"question mark and parenthesis", "really?)", "yes", " Yes"},
      {"whitespace after the sentence end", "done.\n", "next", "Next"},
      {"spaces after the sentence end", "done.  ", "next", "Next"},
      {"opening parenthesis", "see (", "below", "below"},
      {"comma first, sentence goes on", "one", ", Two", ", Two"},
      {"comma first after a sentence end", "one.", ", two", ", Two"},
      {"digits before the word", "Done.", "3 apples", " 3 Apples"},
      {"apostrophe word keeps case", "so", "Don't go", " Don't go"},
      {"empty previous", "", "hello", "hello"},
      {"no letter at all", "ok", "123", " 123"},
      {"no letter after a period", "ok.", "42", " 42"},
      {"full upper-case mapping", "Ende.", "\xC3\x9F" "e", " SSe"},  // ß
      {"Cyrillic capital", "\xD0\xB4\xD0\xB0.", "\xD0\xBD\xD0\xB5\xD1\x82", " \xD0\x9D\xD0\xB5\xD1\x82"},
      {"new text starts with a space", "word", " next", " next"},
      {"empty text", "word.", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(join_to_previous(row.text, row.previous), row.want) << row.name;
}

class ScriptedText final : public FocusedText {
 public:
  std::optional<Range> range;
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> strings;
  std::vector<std::int64_t>* reads = nullptr;
  std::optional<Range> selected_range() override { return range; }
  std::optional<std::string> string_for_range(Range r) override {
    if (reads) reads->push_back(r.length);
    auto found = strings.find({r.location, r.length});
    if (found == strings.end()) return std::nullopt;
    return found->second;
  }
};

class ScriptedAccessibility final : public Accessibility {
 public:
  std::optional<ScriptedText> text;
  int asked = 0;
  std::unique_ptr<FocusedText> focused_text(std::int32_t) override {
    ++asked;
    if (!text) return nullptr;
    return std::make_unique<ScriptedText>(*text);
  }
};

struct Installed {
  explicit Installed(std::shared_ptr<Accessibility> a) { install_accessibility_for_tests(std::move(a)); }
  ~Installed() { install_accessibility_for_tests(nullptr); }
};

TEST(CharBeforeCaret, Cases) {
  std::vector<std::int64_t> reads;
  ScriptedAccessibility a;
  a.text.emplace();
  a.text->reads = &reads;

  EXPECT_EQ(char_before_caret(static_cast<std::int32_t>(getpid()), a), std::nullopt);
  EXPECT_EQ(a.asked, 0);  // this process is never asked

  a.text->range = FocusedText::Range{0, 0};
  EXPECT_EQ(char_before_caret(1, a), std::nullopt);  // start of the field
  a.text->range = FocusedText::Range{4, 2};
  a.text->strings[{3, 1}] = "x";
  EXPECT_EQ(char_before_caret(1, a), std::nullopt);  // a selection
  a.text->range = FocusedText::Range{4, 0};
  EXPECT_EQ(char_before_caret(1, a), U'x');
  // The one-unit read is half of a character: the two-unit read gives it.
  reads.clear();
  a.text->strings.erase({3, 1});
  a.text->strings[{2, 2}] = "a\xF0\x9F\x98\x80";
  EXPECT_EQ(char_before_caret(1, a), U'\U0001F600');
  EXPECT_EQ(reads, (std::vector<std::int64_t>{1, 2}));
  // After a single unit no second try is made.
  reads.clear();
  a.text->range = FocusedText::Range{1, 0};
  EXPECT_EQ(char_before_caret(1, a), std::nullopt);
  EXPECT_EQ(reads, (std::vector<std::int64_t>{1}));
  a.text->range.reset();
  EXPECT_EQ(char_before_caret(1, a), std::nullopt);  // no selected range
  a.text.reset();
  EXPECT_EQ(char_before_caret(1, a), std::nullopt);  // no focused element
}

TEST(SmartSpace, Table) {
  auto a = std::make_shared<ScriptedAccessibility>();
  Installed installed(a);
  struct Row {
    const char* name;
    std::optional<std::string> before;  // none: nothing can be read
    const char* text;
    const char* want;
  } rows[] = {
      {"letter", "a", "Word", " Word"},
      {"digit", "7", "word", " word"},
      {"comma", ",", "word", " word"},
      {"closing quotation mark", "\xE2\x80\x9D", "word", " word"},
      {"ellipsis", "\xE2\x80\xA6", "word", " word"},
      {"space", " ", "word", "word"},
      {"opening parenthesis", "(", "word", "word"},
      {"nothing known", std::nullopt, "word", "word"},
      {"text starting with a period", "a", ".", "."},
      {"empty text", "a", "", ""},
  };
  for (const auto& row : rows) {
    a->text.emplace();
    a->text->range = FocusedText::Range{5, 0};
    if (row.before) a->text->strings[{4, 1}] = *row.before;
    EXPECT_EQ(smart_space(row.text, 1), row.want) << row.name;
  }
  EXPECT_EQ(smart_space("word", static_cast<std::int32_t>(getpid())), "word");
}

}  // namespace
}  // namespace tavrin::paste
