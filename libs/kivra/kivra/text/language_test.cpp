#include "kivra/text/language.hpp"

#include <gtest/gtest.h>

namespace kivra::text::language {
namespace {

// Restores the process-wide language for the tests that follow.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = current(); }
  void TearDown() override { set_language(saved_); }
  std::optional<std::string> saved_;
};

TEST(LanguageParse, YieldsPartsAndCanonicalForm) {
  struct Case {
    const char* name;
    const char* tag;
    bool parses;
    const char* language;
    const char* script;
    const char* region;
    const char* canonical;
  };
  const Case cases[] = {
      {"language alone", "ja", true, "ja", "", "", "ja"},
      {"script", "zh-Hant", true, "zh", "Hant", "", "zh-Hant"},
      {"region keeps its case", "zh-HK", true, "zh", "", "HK", "zh-HK"},
      {"all three, any case", "ZH-hans-cn", true, "zh", "Hans", "CN", "zh-Hans-CN"},
      {"underscore is not a tag separator", "en_US", false, "", "", "", ""},
      {"empty", "", false, "", "", "", ""},
      {"garbage", "!!", false, "", "", "", ""},
      {"too long a subtag", "en-abcdefghij", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    const auto tag = parse(c.tag);
    ASSERT_EQ(tag.has_value(), c.parses) << c.name;
    if (!tag) continue;
    EXPECT_EQ(tag->language, c.language) << c.name;
    EXPECT_EQ(tag->script, c.script) << c.name;
    EXPECT_EQ(tag->region, c.region) << c.name;
    EXPECT_EQ(tag->canonical, c.canonical) << c.name;
  }
}

TEST_F(LanguageTest, EpochGrowsOnlyOnChange) {
  set_language("en");
  const auto start = epoch();
  set_language("en");
  EXPECT_EQ(epoch(), start) << "the same tag again changes nothing";
  set_language("ja");
  EXPECT_EQ(epoch(), start + 1);
  EXPECT_EQ(current(), "ja");
  ASSERT_TRUE(current_tag());
  EXPECT_EQ(current_tag()->language, "ja");
}

TEST_F(LanguageTest, UnparsableTagClearsTheLanguage) {
  set_language("zh-Hant");
  const auto start = epoch();
  set_language("not a tag");
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_EQ(epoch(), start + 1);
  set_language(std::nullopt);
  EXPECT_EQ(epoch(), start + 1) << "absent after unparsable is no change";
}

}  // namespace
}  // namespace kivra::text::language
