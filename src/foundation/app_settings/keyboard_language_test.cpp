#include "app_settings/keyboard_language.hpp"

#include <gtest/gtest.h>

namespace tavrin::app_settings {
namespace {

namespace json = base::json;

TEST(KeyboardLanguage, ReadsBothMappingFormsAndWritesStrings) {
  auto got = json::read_text<KeyboardLanguage>(
      R"({"mappings": {"com.apple.keylayout.Russian": {"language": "ru", "name": "x"}, "com.apple.keylayout.Estonian": "et"}, "enabled": true})");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_TRUE(got->enabled);
  EXPECT_EQ(json::write_text(*got, json::Style::compact).value(),
            R"({"enabled":true,"mappings":{"com.apple.keylayout.Estonian":"et","com.apple.keylayout.Russian":"ru"}})");
  EXPECT_EQ(json::write_text(KeyboardLanguage{}, json::Style::compact).value(), R"({"enabled":false,"mappings":{}})");

  auto twice = json::read_text<KeyboardLanguage>(R"({"mappings": {"a": "et", "a": {"language": "en"}}})");
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->mappings, (std::map<std::string, std::string>{{"a", "en"}}));
}

TEST(KeyboardLanguage, Failures) {
  const struct {
    const char* name;
    const char* json;
    const char* error;
    const char* path;
  } cases[] = {
      {"number as a language", R"({"mappings": {"a": 5}})", "data did not match any variant of untagged enum Entry", "mappings.a"},
      {"object without language", R"({"mappings": {"a": {"lang": "et"}}})", "data did not match any variant of untagged enum Entry", "mappings.a"},
      {"null language", R"({"mappings": {"a": {"language": null}}})", "data did not match any variant of untagged enum Entry", "mappings.a"},
      {"mappings as a list", R"({"mappings": []})", "invalid type: sequence, expected a map", "mappings"},
      {"enabled null", R"({"enabled": null})", "invalid type: null, expected a boolean", "enabled"},
      {"enabled twice", R"({"enabled": true, "enabled": false})", "duplicate field `enabled`", "."},
      {"not a record", "true", "invalid type: boolean `true`, expected struct KeyboardLanguage", "."},
  };
  for (const auto& c : cases) {
    auto got = json::read_text<KeyboardLanguage>(c.json);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.error) << c.name;
    EXPECT_EQ(got.error().path_text(), c.path) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::app_settings
