// The general pane's app rows on the headless harness over the running app's window state on a
// scratch folder: the volume's steps, the interface language that the next turn speaks, the
// update channel offered only with an updater to follow, and launch at login without a host.

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/general/app_rows.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui {
namespace {

kivra::el::El general_window(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

class GeneralRows : public ScratchWindowTest {
 protected:
  // Labs › Settings search on, for the search's cases.
  void SetUp() override {
    support::write_file(data_ / "settings.json", R"({"ui_language": "en", "labs": {"settings_search": true}})");
  }
  DesktopWindowState general() {
    auto state = attached();
    state.section = static_cast<std::uint8_t>(Pane::general);
    return state;
  }
  void show(DesktopWindowState state) {
    harness_.emplace(std::move(state), general_window, 980, 1200);
    frame();
  }
  void frame() { harness_->advance(1.0 / 60); }
  std::optional<std::string> text(std::string_view key) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key) return e.text;
    }
    return std::nullopt;
  }
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST(GeneralVolume, TheSelectShowsTheNearestStepAndATieKeepsTheLower) {
  struct Case {
    bool on;
    float volume;
    std::size_t index;
  } cases[] = {{true, 0.375F, 1}, {true, 0.9F, 4}, {true, 0.5F, 2}, {false, 1.0F, 0}, {true, 0.0F, 1}};
  for (const auto& c : cases) {
    app_settings::AppSettings settings;
    settings.sound_effects = c.on;
    settings.sound_effect_volume = c.volume;
    EXPECT_EQ(general::volume_index(settings), c.index) << c.volume << " " << c.on;
  }
}

TEST_F(GeneralRows, OffKeepsTheVolumeAndEestiSpeaksOnTheNextTurn) {
  auto state = general();
  general::choose_volume(state, 0);
  EXPECT_FALSE(stored().sound_effects);
  EXPECT_EQ(stored().sound_effect_volume, 0.5F);
  general::choose_volume(state, 4);
  EXPECT_TRUE(stored().sound_effects);
  EXPECT_EQ(stored().sound_effect_volume, 1.0F);

  show(std::move(state));
  EXPECT_NE(text("interface-language").value_or("").find("English"), std::string::npos) << *text("interface-language");
  general::choose_interface_language(harness_->state(), 1);
  EXPECT_EQ(stored().ui_language, "et");
  harness_->click("nav-general");  // any turn that rebuilds
  frame();
  EXPECT_EQ(text("nav-general"), "Üldseaded");
  general::choose_interface_language(harness_->state(), 0);
  EXPECT_EQ(stored().ui_language, std::nullopt);
  desktop::i18n::set_language("en");
}

TEST_F(GeneralRows, TheChannelRowFollowsTheUpdaterAndLaunchAtLoginNeedsTheHost) {
  struct Case {
    std::optional<UpdateStatus> status;
    bool row;
  } cases[] = {{std::nullopt, false},
               {UpdateStatus::managed, false},
               {UpdateStatus::package_managed, false},
               {UpdateStatus::command, false},
               {UpdateStatus::up_to_date, true},
               {UpdateStatus::switch_offered, true}};
  for (const auto& c : cases) {
    auto state = general();
    if (c.status) state.update_view = UpdateView{*c.status};
    show(std::move(state));
    EXPECT_EQ(text("update-channel").has_value(), c.row) << (c.status ? static_cast<int>(*c.status) : -1);
  }
  // "Stable" while unset changes nothing; "Dev" saves and asks for a check.
  auto state = general();
  general::choose_update_channel(state, 0, "stable");
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::updater), 0U);
  general::choose_update_channel(state, 1, "stable");
  EXPECT_EQ(stored().updates.channel, app_settings::UpdateChannel::dev);
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::updater), 1U);

  // The scripted window host is attached here: the switch asks it for the entry.
  show(general());
  harness_->click("launch-at-login");
  frame();
  EXPECT_EQ(std::ranges::count(hosts_.window->log, host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, 1)), 1);
  EXPECT_EQ(harness_->state().host_record.launch_at_login_wanted, 1);

  // The running app's window before its host attached.
  auto alone = general();
  alone.host_link = host::HostLink::unavailable();
  show(std::move(alone));
  harness_->click("launch-at-login");
  frame();
  EXPECT_EQ(harness_->state().host_record.launch_at_login_error, "Launch at login goes through the Linux host");
  EXPECT_EQ(text("launch-at-login-error"), "Launch at login goes through the Linux host");
}


// The pane's search keeps the rows it names, row by row; a search for nothing leaves no group.
TEST_F(GeneralRows, TheSearchKeepsTheRowsItNamesAndTheBluetoothSwitchSaves) {
  struct Case {
    const char* query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  } cases[] = {
      {"sound", {"sound-volume", "sound-set"}, {"avoid-bluetooth-microphone", "tavrin-account", "interface-language"}},
      {"bluetooth", {"avoid-bluetooth-microphone"}, {"tavrin-account", "microphone", "sound-volume"}},
      {"microphone", {"microphone", "avoid-bluetooth-microphone"}, {"tavrin-account"}},
      {"zzzz", {}, {"general-basics", "sound-volume"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto state = general();
    state.settings_search_edit.set_text(c.query);
    state.settings_search = c.query;
    show(std::move(state));
    for (const auto& key : c.shown) EXPECT_TRUE(text(key).has_value()) << key;
    for (const auto& key : c.hidden) EXPECT_FALSE(text(key).has_value()) << key;
    // Linux has no Dock: no row offers its icon.
    for (const auto& e : keyed_elements(harness_->runtime())) EXPECT_EQ(e.text.find("Dock"), std::string::npos) << e.key;
  }

  show(general());
  const bool before = stored().avoid_bluetooth_microphone;
  harness_->click("avoid-bluetooth-microphone");
  frame();
  EXPECT_EQ(stored().avoid_bluetooth_microphone, !before);
}

}  // namespace
}  // namespace tavrin::kivra_ui
