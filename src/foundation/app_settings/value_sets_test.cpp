#include "app_settings/value_sets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::app_settings {
namespace {

using base::json::parse;
using base::json::read_text;
using base::json::read_value;
using base::json::write_text;

// Every word of every set reads to its index and writes back as itself.
template <class E>
void expect_words(std::initializer_list<const char*> expected) {
  auto words = base::json::words_of<E>();
  ASSERT_EQ(words.size(), expected.size());
  std::size_t i = 0;
  for (const char* word : expected) {
    EXPECT_EQ(words[i], word);
    auto read = read_text<E>("\"" + std::string(word) + "\"");
    ASSERT_TRUE(read.has_value()) << word;
    EXPECT_EQ(static_cast<std::size_t>(*read), i) << word;
    EXPECT_EQ(write_text(*read).value(), "\"" + std::string(word) + "\"");
    ++i;
  }
}

TEST(ValueSets, WordsInIndexOrder) {
  expect_words<SoundSet>({"signature", "classic", "click", "soft", "wood", "analog", "thock"});
  expect_words<IndicatorPosition>({"top", "bottom", "hidden"});
  expect_words<UpdateChannel>({"stable", "dev"});
  expect_words<RecordingAudioBehavior>({"mute", "duck", "pause_media", "do_nothing"});
  expect_words<ShortcutMode>({"hold", "toggle"});
  expect_words<HistoryRetention>({"off", "day", "week", "month", "forever"});
  expect_words<MeetingIndicatorCorner>({"top_right", "top_left", "bottom_right", "bottom_left"});
  expect_words<MeetingPolicy>({"ask", "always_record", "never_offer"});
  expect_words<ModifierSide>({"left", "right", "any"});
  EXPECT_EQ(static_cast<int>(read_text<SoundSet>("\"classic\"").value()), 1);
  EXPECT_EQ(display_name(SoundSet::thock), "Thock");
}

TEST(ValueSets, ReadingRule) {
  const struct {
    const char* name;
    bool from_text;
    const char* json;
    const char* error;  // "" when it reads
  } cases[] = {
      {"one-key object", true, "{\"toggle\": null}", ""},
      {"one-key object, parsed", false, "{\"toggle\": null}", ""},
      {"value under the key", true, "{\"toggle\": 1}",
       "invalid type: integer `1`, expected unit at line 1 column 12"},
      {"value under the key, parsed", false, "{\"toggle\": 1}", "invalid type: integer `1`, expected unit"},
      {"empty object, parsed", false, "{}", "invalid value: map, expected map with a single key"},
      {"two keys, parsed", false, "{\"hold\": null, \"toggle\": null}",
       "invalid value: map, expected map with a single key"},
      {"empty object", true, "{}", "expected value at line 1 column 2"},
      {"two keys", true, "{\"hold\": null, \"toggle\": null}", "expected value at line 1 column 13"},
      {"number", true, "1", "expected value at line 1 column 1"},
      {"number, parsed", false, "1", "invalid type: integer `1`, expected string or map"},
      {"array, parsed", false, "[\"hold\"]", "invalid type: sequence, expected string or map"},
      {"null, parsed", false, "null", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    base::json::Result<ShortcutMode> got =
        c.from_text ? read_text<ShortcutMode>(c.json)
                    : read_value<ShortcutMode>(parse(c.json).value());
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, ShortcutMode::toggle) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  EXPECT_EQ(read_text<SoundSet>("\"Classic\"").error().text(),
            "unknown variant `Classic`, expected one of `signature`, `classic`, `click`, `soft`, "
            "`wood`, `analog`, `thock` at line 1 column 9");
  auto corner = read_text<MeetingIndicatorCorner>("\"off\"");
  ASSERT_FALSE(corner.has_value());
  EXPECT_EQ(corner.error().message(),
            "unknown variant `off`, expected one of `top_right`, `top_left`, `bottom_right`, "
            "`bottom_left`");
}

TEST(ValueSets, OptionalSide) {
  using Side = std::optional<ModifierSide>;
  EXPECT_EQ(read_text<Side>("null").value(), std::nullopt);
  EXPECT_EQ(read_text<Side>("\"any\"").value(), ModifierSide::any);
  EXPECT_EQ(write_text(Side{}).value(), "null");
  EXPECT_EQ(read_text<Side>("\"both\"").error().message(),
            "unknown variant `both`, expected one of `left`, `right`, `any`");
  // A word that is not UTF-8 is reported with replacement characters.
  base::json::Value bad = std::string("l\xffx");
  EXPECT_EQ(read_value<Side>(bad).error().message(),
            "unknown variant `l\xEF\xBF\xBDx`, expected one of `left`, `right`, `any`");
}

TEST(ValueSets, UpdateSettings) {
  for (const char* none : {"{\"channel\": null}", "{}", "[null]", "[]", "{\"other\": 1}"}) {
    auto got = read_text<UpdateSettings>(none);
    ASSERT_TRUE(got.has_value()) << none;
    EXPECT_EQ(got->channel, std::nullopt) << none;
  }
  EXPECT_EQ(read_text<UpdateSettings>("[\"dev\"]").value().channel, UpdateChannel::dev);
  EXPECT_EQ(read_text<UpdateSettings>("{\"channel\": \"beta\"}").error().text(),
            "unknown variant `beta`, expected `stable` or `dev` at line 1 column 18");
  EXPECT_EQ(read_text<UpdateSettings>("{\"channel\": null, \"channel\": \"dev\"}").error().message(),
            "duplicate field `channel`");
  EXPECT_EQ(read_text<UpdateSettings>("\"stable\"").error().message(),
            "invalid type: string \"stable\", expected struct UpdateSettings");
  EXPECT_EQ(write_text(UpdateSettings{}, base::json::Style::compact).value(), "{\"channel\":null}");
  EXPECT_EQ(write_text(UpdateSettings{UpdateChannel::stable}, base::json::Style::compact).value(),
            "{\"channel\":\"stable\"}");
}

}  // namespace
}  // namespace tavrin::app_settings
