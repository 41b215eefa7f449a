#include "app_settings/vocabulary_entry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin::app_settings {
namespace {

namespace json = base::json;

TEST(SavedEntry, KeepsTheFormItWasReadIn) {
  auto got = json::read_text<std::vector<SavedEntry>>(
      R"(["Kivra", {"term": "Tavrin", "sounds_like": []}, {"term": "Jüri", "sounds_like": ["Yuri"], "note": 1}])");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].term(), "Kivra");
  EXPECT_TRUE((*got)[0].sounds_like().empty());
  EXPECT_EQ((*got)[2].sounds_like(), std::vector<std::string>{"Yuri"});
  EXPECT_EQ(json::write_text(*got, json::Style::compact).value(),
            R"(["Kivra",{"term":"Tavrin"},{"term":"Jüri","sounds_like":["Yuri"]}])");

  for (const char* bad : {R"([{"sounds_like": ["x"]}])", R"([5])", R"([{"term": "a", "sounds_like": [1]}])", R"([null])"}) {
    auto failed = json::read_text<std::vector<SavedEntry>>(bad);
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().message(), "data did not match any variant of untagged enum SavedEntry") << bad;
    EXPECT_EQ(failed.error().path_text(), "[0]") << bad;
  }
}

}  // namespace
}  // namespace tavrin::app_settings
