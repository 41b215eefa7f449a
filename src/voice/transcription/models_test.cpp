#include "transcription/models.hpp"

#include <gtest/gtest.h>

namespace tavrin::transcription::models {
namespace {

TEST(TranscriptionModel, LanguagesAreCheckedByteForByte) {
  for (const auto* ok : {"auto", "en", "et", "sl"}) EXPECT_TRUE(check_language(ok)) << ok;
  for (const auto* bad : {"ja", "EN", "en-US", "*", "", "xx"}) {
    const auto refused = check_language(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), std::string("unsupported transcription language: ") + bad);
  }
}

TEST(TranscriptionModel, ALanguageListOfAStarServesTheKnownLanguages) {
  constexpr std::string_view any[] = {"*"};
  constexpr std::string_view two[] = {"en", "ja"};
  EXPECT_TRUE(supports_language(any, false, "sl"));
  EXPECT_FALSE(supports_language(any, false, "ja"));
  EXPECT_FALSE(supports_language(any, false, "auto"));
  EXPECT_TRUE(supports_language(any, true, "auto"));
  EXPECT_TRUE(supports_language(two, false, "ja"));
  EXPECT_FALSE(supports_language(two, false, "sl"));
}

// The language a model is asked for falls back to English, "auto" included where it isn't detected.
TEST(TranscriptionModel, AnUnservedLanguageFallsBackToEnglish) {
  constexpr std::string_view any[] = {"*"};
  constexpr std::string_view listed[] = {"*", "ja"};
  EXPECT_EQ(supported_or_english("xx"), "en");
  EXPECT_EQ(supported_or_english("et"), "et");
  EXPECT_EQ(supported_or_english("auto"), "auto");
  EXPECT_EQ(supported_or_english(""), "en");
  EXPECT_EQ(supported_or_english(any, false, "auto"), "en");
  EXPECT_EQ(supported_or_english(listed, false, "ja"), "ja") << "listed exactly beside the star";
  EXPECT_EQ(supported_or_english(listed, false, "zz"), "en");
}

TEST(TranscriptionModel, ModelCommand) {
  struct Case {
    const char* name;
    const char* current;
    const char* model;
    std::optional<std::string_view> language;
    std::expected<std::string, ModelSettingError> result;
  };
  const std::vector<Case> cases = {
      {"given language", "en", "tavrin", "fi", "fi"},
      {"current setting", "et", "tavrin", std::nullopt, "et"},
      {"auto", "et", "tavrin", "auto", "auto"},
      {"capitalised model", "et", "Tavrin", "en",
       std::unexpected(ModelSettingError{"unknown-model", "unknown model `Tavrin`; the only model is `tavrin`"})},
      {"stale setting re-checked", "ja", "tavrin", std::nullopt,
       std::unexpected(ModelSettingError{"invalid-value",
                                         "unsupported transcription language: ja; Tavrin takes auto or one of its "
                                         "languages (et, en, ru, fi, de, …)"})},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_model_setting(c.current, c.model, c.language), c.result) << c.name;
}

}  // namespace
}  // namespace tavrin::transcription::models
