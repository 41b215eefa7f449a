#include "app_settings/transcription_selection.hpp"

#include <gtest/gtest.h>

#include "app_settings/recognition_hints.hpp"

namespace tavrin::app_settings {
namespace {

namespace json = base::json;

TEST(TranscriptionSelection, AnyModelReadsAsTheOneModel) {
  auto got = json::read_text<TranscriptionSelection>(R"({"model": "whisper-large", "language": "de", "recognition_hints": "x"})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->language, "de");
  EXPECT_EQ(json::write_text(*got, json::Style::compact).value(), R"({"model":"tavrin","language":"de"})");
  EXPECT_EQ(json::read_text<TranscriptionSelection>("{}")->language, "en");
  EXPECT_EQ(json::read_text<TranscriptionSelection>(R"(["x", "auto"])")->language, "auto");
  EXPECT_EQ(json::write_text(TranscriptionSelection{}, json::Style::compact).value(),
            R"({"model":"tavrin","language":"en"})");

  const struct {
    const char* json;
    const char* error;
  } failures[] = {
      {R"({"model": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"language": null})", "invalid type: null, expected a string"},
      {R"("en")", "invalid type: string \"en\", expected struct TranscriptionSelection"},
  };
  for (const auto& f : failures) {
    auto bad = json::read_text<TranscriptionSelection>(f.json);
    ASSERT_FALSE(bad.has_value()) << f.json;
    EXPECT_EQ(bad.error().message(), f.error) << f.json;
  }
}

TEST(RecognitionHints, NarrowReadOfTheOlderHints) {
  auto got = read_recognition_hints(
      R"({"sound_effects": "broken", "transcription": {"model": 1, "recognition_hints": "a, b; c"},
          "transcription_recents": [{"recognition_hints": "d"}, {}, ["e"]]} )");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->transcription.recognition_hints, "a, b; c");
  ASSERT_EQ(got->transcription_recents.size(), 3u);
  EXPECT_EQ(got->transcription_recents[0].recognition_hints, "d");
  EXPECT_EQ(got->transcription_recents[2].recognition_hints, "e");

  auto none = read_recognition_hints("{}");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->transcription.recognition_hints.empty());
  EXPECT_TRUE(none->transcription_recents.empty());

  const struct {
    const char* bytes;
    const char* error;
  } failures[] = {
      {R"({"transcription_recents": ["a"]})", "invalid type: string \"a\", expected struct Selection"},
      {R"({"transcription_recents": {}})", "invalid type: map, expected a sequence"},
      {R"({"transcription": {"recognition_hints": null}})", "invalid type: null, expected a string"},
      {R"({} x)", "trailing characters"},
      {R"([1])", "invalid type: integer `1`, expected struct Selection"},
      {R"("settings")", "invalid type: string \"settings\", expected struct File"},
  };
  for (const auto& f : failures) {
    auto bad = read_recognition_hints(f.bytes);
    ASSERT_FALSE(bad.has_value()) << f.bytes;
    EXPECT_EQ(bad.error().message(), f.error) << f.bytes;
  }
}

}  // namespace
}  // namespace tavrin::app_settings
