#include "app_settings/vocabulary.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/temp_dir.hpp"

#include <string>
#include <vector>

namespace tavrin::app_settings::vocabulary {
namespace {

namespace json = base::json;
using app_settings::SavedTerm;

std::string text_of(const Vocabulary& v) { return json::write_text(v, json::Style::compact).value(); }

TEST(Vocabulary, InsertNormalisesMergesAndKeepsLimits) {
  Vocabulary v;
  EXPECT_EQ(insert(v, "  New   York  ", {}), true);
  const std::vector<std::string> spellings{"noo york", " NEW YORK ", "Noo  York", ""};
  EXPECT_EQ(insert(v, "new york", spellings), true);
  EXPECT_EQ(text_of(v), R"([{"term":"New York","sounds_like":["noo york"]}])");
  EXPECT_EQ(insert(v, "NEW YORK", spellings), false);

  EXPECT_EQ(insert(v, " \t ", {}).error().message(), "a vocabulary term can't be empty");
  const std::string long_term(65, 'a');
  EXPECT_EQ(insert(v, long_term, {}).error().message(), "“" + long_term + "” is longer than 64 characters");
  const std::vector<std::string> long_spelling{long_term};
  EXPECT_EQ(insert(v, "x", long_spelling).error().message(), "“" + long_term + "” is longer than 64 characters");
  EXPECT_TRUE(insert(v, std::string(64, 'b'), {}).has_value());

  Vocabulary full;
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(insert(full, "term " + std::to_string(i), {}).has_value());
  EXPECT_EQ(insert(full, "one more", {}).error().message(), "the vocabulary holds at most 500 terms");
  const std::vector<std::string> one{"tirm"};
  EXPECT_EQ(insert(full, "TERM 7", one), true);  // an existing term still takes spellings

  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back("s" + std::to_string(i));
  Vocabulary small;
  EXPECT_EQ(insert(small, "t", seventeen).error().message(), "a term takes at most 16 “sounds like” spellings");
  EXPECT_TRUE(small.empty());
}

TEST(Vocabulary, AddTermCutsAndReports) {
  Vocabulary v;
  const std::string long_term = std::string(63, 'a') + "äz";
  EXPECT_TRUE(add_term(v, long_term));
  EXPECT_EQ(v.at(0).term(), std::string(63, 'a') + "ä");
  EXPECT_FALSE(add_term(v, "Tavrin"));
  EXPECT_FALSE(add_term(v, "   "));
  std::vector<std::string> spellings{"tav rin", std::string(70, 'x'), "taverin"};
  EXPECT_TRUE(add_term(v, "tavrin", spellings));  // one spelling refused, the others kept
  EXPECT_EQ(v.at(1), app_settings::SavedEntry(SavedTerm{"Tavrin", {"tav rin", "taverin"}}));
}

TEST(Vocabulary, NarrowSettingsRead) {
  auto got = read_settings(R"({"sound_effects": "not a bool", "vocabulary": ["a", {"term": "b", "sounds_like": ["c"]}]})");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->vocabulary.size(), 2u);
  EXPECT_EQ(got->vocabulary[1].sounds_like(), std::vector<std::string>{"c"});
  EXPECT_TRUE(read_settings("{}\n")->vocabulary.empty());

  const struct {
    const char* bytes;
    const char* error;
  } failures[] = {
      {R"({"vocabulary": [{"sounds_like": []}]})", "data did not match any variant of untagged enum SavedEntry"},
      {R"({"vocabulary": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"vocabulary": []} [])", "trailing characters"},
      {R"(null)", "invalid type: null, expected struct Settings"},
  };
  for (const auto& f : failures) {
    auto bad = read_settings(f.bytes);
    ASSERT_FALSE(bad.has_value()) << f.bytes;
    EXPECT_EQ(bad.error().message(), f.error) << f.bytes;
  }
}

TEST(Vocabulary, ProcessWideCopy) {
  replace(terms_of({app_settings::SavedEntry("a"), app_settings::SavedEntry(SavedTerm{"b", {"bee"}})}));
  const std::vector<VocabularyTerm> expected{{"a", {}}, {"b", {"bee"}}};
  EXPECT_EQ(snapshot(), expected);
  EXPECT_EQ(terms(), (std::vector<std::string>{"a", "b"}));
  replace({});
  EXPECT_TRUE(snapshot().empty());
}

TEST(Vocabulary, ReadFromSettingsFile) {
  support::TempDir dir;
  base::log::Capture log;
  EXPECT_TRUE(read_from_settings(dir.path()).empty());
  EXPECT_TRUE(log.events().empty());  // a missing file is no warning

  const std::string body = R"({"vocabulary": ["a", {"term": "b", "sounds_like": ["c"]}]})";
  std::string at_limit = body + std::string(4'194'304 - body.size(), ' ');
  support::write_file(dir / "settings.json", at_limit);
  const std::vector<VocabularyTerm> expected{{"a", {}}, {"b", {"c"}}};
  EXPECT_EQ(read_from_settings(dir.path()), expected);

  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } failures[] = {
      {"one byte over", at_limit + " ", "settings file exceeds the read limit"},
      {"an entry without term", R"({"vocabulary": [{"sounds_like": []}]})",
       "data did not match any variant of untagged enum SavedEntry"},
  };
  for (const auto& f : failures) {
    support::write_file(dir / "settings.json", f.bytes);
    base::log::Capture failing;
    EXPECT_TRUE(read_from_settings(dir.path()).empty()) << f.name;
    auto warnings = failing.find("could not read the vocabulary; searching without it");
    ASSERT_EQ(warnings.size(), 1u) << f.name;
    EXPECT_NE(warnings[0].field("error")->find(f.error), std::string::npos) << f.name;
  }
}

}  // namespace
}  // namespace tavrin::app_settings::vocabulary
