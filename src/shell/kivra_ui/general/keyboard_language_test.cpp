#include "kivra_ui/general/keyboard_language.hpp"

#include <gtest/gtest.h>

#include "support/nlohmann_json.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::general {
namespace {

using Mappings = std::map<std::string, std::string>;

TEST(InputSourceLanguage, PicksRecordTheMappingAndAlwaysSave) {
  // Each pick saves and applies settings whose interface language is the default one: the tests
  // after this one in the same process keep the language they had.
  support::UiLanguageGuard language;
  struct Case {
    const char* name;
    Mappings before;
    std::optional<std::string> pick;
    Mappings after;
  };
  const Case cases[] = {
      {"new entry", {}, "et", {{"xkb:us", "et"}}},
      {"replaced", {{"xkb:us", "en"}, {"xkb:ru", "ru"}}, "et", {{"xkb:ru", "ru"}, {"xkb:us", "et"}}},
      {"don't switch removes", {{"xkb:us", "en"}}, std::nullopt, {}},
      {"don't switch unmapped", {{"xkb:ru", "ru"}}, std::nullopt, {{"xkb:ru", "ru"}}},
      {"same language", {{"xkb:us", "et"}}, "et", {{"xkb:us", "et"}}},
  };
  for (const Case& c : cases) {
    support::TempDir dir;
    DesktopWindowState state;
    state.settings_path = dir.path() / "settings.json";
    state.edit.keyboard_language.enabled = true;
    state.edit.keyboard_language.mappings = c.before;
    state.saved = state.edit;
    state.open_popup = OpenLayer{9, 0, 2, "input-source-language"};
    EXPECT_TRUE(pick_input_source_language("xkb:us", c.pick, state)) << c.name;
    EXPECT_FALSE(state.open_popup) << c.name;
    EXPECT_EQ(state.saved.keyboard_language.mappings, c.after) << c.name;
    EXPECT_TRUE(state.saved.keyboard_language.enabled) << c.name;
    // every pick is written, also one that changes nothing
    const auto file = nlohmann::json::parse(support::read_file(state.settings_path));
    EXPECT_EQ(file["keyboard_language"]["mappings"].get<Mappings>(), c.after) << c.name;
  }
}

TEST(InputSourceLanguage, AFailedSaveKeepsTheOldCopyAndClosesThePopUp) {
  support::TempDir dir;
  support::write_file(dir.path() / "file", "");
  DesktopWindowState state;
  state.settings_path = dir.path() / "file" / "settings.json";  // under a file: cannot be written
  state.open_popup = OpenLayer{};
  EXPECT_FALSE(pick_input_source_language("xkb:us", "et", state));
  EXPECT_FALSE(state.open_popup);
  EXPECT_TRUE(state.saved.keyboard_language.mappings.empty());
  EXPECT_TRUE(state.error_text);
}

}  // namespace
}  // namespace tavrin::kivra_ui::general
