#include <gtest/gtest.h>
#include <stdlib.h>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/deep_link.hpp"
#include "kivra_ui/labs.hpp"
#include "kivra_ui/stories.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;
using ::tavrin::labs::LabsFeature;

class WindowHooks : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;  // first: put back after the settings are
  WindowHooks() {
    char pattern[] = "/tmp/window_hooks_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    state_.settings_path = folder_ / "settings.json";
    state_.section = 4;
  }
  ~WindowHooks() override {
    fs::remove_all(folder_);
    app_settings::apply(app_settings::AppSettings{}, {});
    ::tavrin::labs::SHOW_LABS_PAGE.store(false);
  }
  std::map<std::string, bool> stored_groups() const {
    return app_settings::persistence::read_settings(state_.settings_path, {}).value().labs.groups;
  }

  fs::path folder_;
  DesktopWindowState state_;
  FrameOutput frame_;
};

TEST_F(WindowHooks, SettingsLinksChooseASection) {
  deep_link::open_settings_link(state_, deep_link::parse_link("tavrin://settings/history").value(), frame_);
  EXPECT_EQ(state_.section, 3);
  deep_link::open_settings_link(state_, deep_link::SettingsLink{"History"}, frame_);
  EXPECT_EQ(state_.section, 0) << "words are case-sensitive";
  state_.section = 4;
  state_.meetings_shown = false;
  {
    base::log::Capture capture;
    deep_link::open_settings_link(state_, deep_link::SettingsLink{"meetings"}, frame_);
    const auto warnings = capture.find("a settings link named no pane this Tavrin shows");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].target, "tavrin::kivra_ui::deep_link");
    ASSERT_EQ(warnings[0].fields.size(), 1U);
    EXPECT_EQ(warnings[0].fields[0].key, "pane");
    EXPECT_EQ(warnings[0].fields[0].value, "meetings");
  }
  EXPECT_EQ(state_.section, 0);
  state_.meetings_shown = true;
  deep_link::open_settings_link(state_, deep_link::SettingsLink{"meetings"}, frame_);
  EXPECT_EQ(state_.section, 1);
  EXPECT_TRUE(frame_.redraw);

  EXPECT_EQ(deep_link::parse_link("tavrin://settings/").error().message(), "the link names no settings pane");
  EXPECT_EQ(deep_link::parse_link("tavrin://settings/%ff").error().message(), "the link isn't valid UTF-8");
  EXPECT_EQ(std::get<deep_link::SettingsLink>(deep_link::parse_link("tavrin://settings/gen%65ral").value()).pane,
            "general");
}

TEST_F(WindowHooks, LabsLinksNeedTheLabsPage) {
  deep_link::open_settings_link(state_, deep_link::parse_link("tavrin://labs/copy-only").value(), frame_);
  EXPECT_EQ(state_.labs_target, std::nullopt);
  ::tavrin::labs::SHOW_LABS_PAGE.store(true);
  deep_link::open_settings_link(state_, deep_link::parse_link("tavrin://labs/copy-only").value(), frame_);
  EXPECT_EQ(state_.labs_target, "copy-only");
  EXPECT_EQ(state_.labs_group, 1) << "copy-only belongs to output";
  EXPECT_EQ(state_.section, 0);
  EXPECT_TRUE(state_.force_section_switch);

  struct Row {
    const char* path;
    std::optional<std::uint8_t> group;
    std::optional<std::string> feature;
    const char* warning;
  } rows[] = {
      {"meetings", 3, std::nullopt, nullptr},
      {"shortcuts/mouse-shortcuts", 5, "mouse-shortcuts", nullptr},
      {"output/nothing", 1, std::nullopt, "a Labs link named no feature this Tavrin has"},
      {"cellar/copy-only", 1, "copy-only", "a Labs link named no category"},
      {"Copy-Only", std::nullopt, std::nullopt, "a Labs link named no feature this Tavrin has"},
      {"playground", std::nullopt, std::nullopt, "a Labs link named no feature this Tavrin has"},
  };
  const ::tavrin::labs::Offering linux_{.macos = false, .development = false, .replay = false};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    base::log::Capture capture;
    labs::open_labs_link(state_, row.path, frame_, linux_);
    EXPECT_EQ(state_.labs_group, row.group);
    EXPECT_EQ(state_.labs_target, row.feature);
    EXPECT_EQ(capture.find(row.warning ? row.warning : "").size(), row.warning ? 1U : 0U);
  }
}

TEST_F(WindowHooks, GroupsOpenAndClose) {
  // No stored state and nothing on in the meetings group: closed, so toggling opens it.
  labs::toggle_group(state_, 3);
  EXPECT_EQ(stored_groups(), (std::map<std::string, bool>{{"meetings", true}}));
  labs::toggle_group(state_, 3);
  EXPECT_EQ(stored_groups(), (std::map<std::string, bool>{{"meetings", false}}));

  // A switched-on output feature makes the output group count as open.
  state_.edit.labs.copy_only = true;
  labs::toggle_group(state_, 1);
  EXPECT_FALSE(stored_groups().at("output"));
}

TEST_F(WindowHooks, TurningOffTheLastFeatureKeepsItsGroupOpen) {
  state_.edit.labs.mouse_shortcuts = true;
  labs::toggle_switch(state_, LabsFeature::mouse_shortcuts, {});
  EXPECT_TRUE(stored_groups().at("shortcuts"));
  EXPECT_FALSE(state_.edit.labs.mouse_shortcuts);

  // A stored state is left as it is.
  state_.edit.labs.mouse_shortcuts = true;
  state_.saved.labs.groups["shortcuts"] = false;
  state_.edit.labs.groups = state_.saved.labs.groups;
  labs::keep_group_open(state_, 5);
  EXPECT_TRUE(stored_groups().at("shortcuts"));

  labs::toggle_switch(state_, LabsFeature::copy_only, policy::DISABLE_LABS);
  EXPECT_FALSE(state_.edit.labs.copy_only);
  EXPECT_EQ(labs::group_of(LabsFeature::annotate_replay), 4);
}

TEST_F(WindowHooks, LabsRowsSpeakTheInterfaceLanguage) {
  const ::tavrin::labs::Offering everything{.macos = false, .development = false, .replay = true};
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  const auto english = labs::feature_rows(state_, everything);
  ASSERT_EQ(english.size(), 36U);
  EXPECT_EQ(english[0].description, "Break meeting transcripts into chapters while recording");
  for (auto language : {desktop::i18n::UiLanguage::estonian, desktop::i18n::UiLanguage::russian}) {
    desktop::i18n::UI_LANGUAGE.store(language);
    const auto rows = labs::feature_rows(state_, everything);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_NE(rows[i].description, english[i].description) << "untranslated: " << english[i].title;
    }
  }
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
}

TEST_F(WindowHooks, StoriesShowAModifierOnlyShortcut) {
  stories::shortcut_mode_key_state(state_);
  EXPECT_FALSE(state_.saved.dictation_hotkey.key);
  EXPECT_TRUE(state_.pointer.set);
  EXPECT_EQ(state_.pointer.number, 1);
  EXPECT_EQ(state_.pointer.value, 1800.0);
  EXPECT_EQ(state_.save_failure, std::nullopt);
  EXPECT_EQ(stories::shortcut_row_state(state_).pointer.number, 0);
}

}  // namespace
}  // namespace tavrin::kivra_ui
