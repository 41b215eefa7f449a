#include "kivra_ui/general/screenshots.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::general {
namespace {

namespace fs = std::filesystem;
using kivra::el::El;

class ScreenshotsSection : public ::testing::Test {
 protected:
  static const El* find(const El& root, std::string_view key) {
    if (root.key_text == key) return &root;
    for (const auto& kid : root.kids) {
      if (const El* found = find(kid, key)) return found;
    }
    return nullptr;
  }
  static const ViewContext& context() {
    static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
    return value;
  }

  ScreenshotsSection() { desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english); }
  support::UiLanguageGuard language_;
  support::TempDir home_;
  support::ScopedEnv home_env_{"HOME", home_.path().string()};
  support::ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
  support::ScopedEnv desktop_{"XDG_DESKTOP_DIR", ""};
};

TEST_F(ScreenshotsSection, TheSectionShowsTheFolderByItsLastNameAndTheConflictOnlyWhenThereIsOne) {
  ::unsetenv("XDG_DESKTOP_DIR");
  EXPECT_EQ(default_screenshot_folder(), home_ / "Desktop");
  fs::create_directories(home_ / "config");
  support::write_file(home_ / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Töölaud\"\n");
  EXPECT_EQ(default_screenshot_folder(), home_ / "Töölaud");

  auto state = DesktopWindowState::make(app_settings::AppSettings{}, DesktopLink::unavailable());
  const El plain = screenshots_section(state, context(), false);
  EXPECT_EQ(plain.kids.size(), 2U);
  ASSERT_NE(find(plain, "value"), nullptr);
  EXPECT_EQ(find(plain, "value")->text_part->text, "Töölaud");
  EXPECT_EQ(find(plain, "system-shortcut"), nullptr);

  state.edit.screenshots.folder = "/home/u/Pictures/Shots/";
  const El conflict = screenshots_section(state, context(), true);
  EXPECT_EQ(conflict.kids.size(), 3U);
  EXPECT_EQ(find(conflict, "value")->text_part->text, "Shots");
  EXPECT_NE(find(conflict, "open-keyboard-settings"), nullptr);

  EXPECT_EQ(folder_label("/"), "/");
  EXPECT_EQ(folder_label("/a/\xFF"), "\xEF\xBF\xBD");
}

TEST_F(ScreenshotsSection, TheKeyboardBlockListsTheLayoutsOrSaysThereAreNone) {
  auto state = DesktopWindowState::make(app_settings::AppSettings{}, DesktopLink::unavailable());
  const El none = keyboard_language_block(state, context());
  ASSERT_EQ(none.kids.size(), 1U);
  EXPECT_EQ(none.kids[0].text_part->text, "No keyboard layouts found yet");

  state.host_record.input_sources = {{"us", "English (US)", {}}, {"ee", "Estonian", {}}};
  state.edit.keyboard_language.mappings["ee"] = "et";
  const El two = keyboard_language_block(state, context());
  ASSERT_EQ(two.kids.size(), 3U);
  EXPECT_EQ(*two.kids[0].key_text, "hint");
  EXPECT_EQ(find(two, "layout-us")->kids[1].text_part->text, "Don't switch");
  EXPECT_EQ(find(two, "layout-ee")->kids[1].text_part->text, "et");
}

// "Open Keyboard Settings" starts the desktop's keyboard settings once, through the one settings
// opener; with no settings program installed the press is only logged.
TEST_F(ScreenshotsSection, OpenKeyboardSettingsStartsTheDesktopsKeyboardPageOnceOrIsLogged) {
  using namespace std::chrono_literals;
  auto state = DesktopWindowState::make(app_settings::AppSettings{}, DesktopLink::unavailable());
  const El section = screenshots_section(state, context(), true);
  const El* button = find(section, "open-keyboard-settings");
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->handlers && button->handlers->on_press);
  const auto handler = button->handlers->on_press;
  kivra::states::States states(state);

  const fs::path bin = home_ / "bin";
  fs::create_directories(bin);
  const fs::path started = home_ / "started";
  support::write_file(bin / "gnome-control-center", "#!/bin/sh\necho \"$@\" >> \"" + started.string() + "\"\n");
  fs::permissions(bin / "gnome-control-center", fs::perms::owner_all);
  {
    const support::ScopedEnv path("PATH", bin.string());
    base::log::Capture log;
    kivra::el::tx::Tx tx;
    (*handler)(states, tx);
    ASSERT_TRUE(support::eventually([&] { return fs::exists(started) && !support::read_file(started).empty(); }, 30s));
    EXPECT_EQ(support::read_file(started), "keyboard\n");
    EXPECT_TRUE(log.find("could not open Keyboard settings").empty());
  }
  {
    const support::ScopedEnv path("PATH", (home_ / "nothing").string());
    base::log::Capture log;
    kivra::el::tx::Tx tx;
    (*handler)(states, tx);
    EXPECT_EQ(log.find("could not open Keyboard settings").size(), 1U);
  }
  EXPECT_EQ(support::read_file(started), "keyboard\n");
}

}  // namespace
}  // namespace tavrin::kivra_ui::general
