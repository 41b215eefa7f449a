#include "kivra_ui/window_state.hpp"

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "feedback/feedback.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/replace_words/dialog.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;
using host::ShellRequest;
using Kind = host::ShellRequest::Kind;

// The running app's window on a scratch data folder, with the scripted hosts at hand.
class WindowState : public ScratchWindowTest {
 protected:
  fs::path file() const { return data_ / "settings.json"; }
  // A switch that saves at once, as the meetings page's live-transcript row does.
  static bool toggle_live_transcript(DesktopWindowState& state) {
    auto settings = state.collect_settings();
    settings.meetings.live_transcript = !settings.meetings.live_transcript;
    return state.save_settings(std::move(settings));
  }
};

TEST_F(WindowState, ASwitchSavesAtOnceAndTellsTheApp) {
  auto state = attached();
  ASSERT_TRUE(toggle_live_transcript(state));
  EXPECT_TRUE(stored().meetings.live_transcript);
  EXPECT_EQ(hosts_.main->count(Kind::settings_changed), 1U);
  EXPECT_EQ(state.error_text, std::nullopt);
}

TEST_F(WindowState, AFailedWriteKeepsTheFileAndTheSavedValue) {
  auto state = attached();
  ASSERT_TRUE(toggle_live_transcript(state));
  const auto before = support::read_file(file());
  // A regular file where the data folder was: the writer cannot replace "settings.json".
  state.settings_path = data_ / "blocked" / "settings.json";
  support::write_file(data_ / "blocked", "not a folder");
  EXPECT_FALSE(toggle_live_transcript(state));
  ASSERT_TRUE(state.error_text);
  EXPECT_FALSE(state.error_text->empty());
  EXPECT_TRUE(state.saved.meetings.live_transcript) << "the switch shows the saved value";
  EXPECT_EQ(support::read_file(file()), before);
  EXPECT_EQ(hosts_.main->count(Kind::settings_changed), 1U);
}

TEST_F(WindowState, ARefusedSettingsChangeStillShowsWhatTheFileHolds) {
  auto state = attached();
  hosts_.main->refusals[Kind::settings_changed] = "x";
  EXPECT_FALSE(toggle_live_transcript(state));
  EXPECT_TRUE(stored().meetings.live_transcript);
  EXPECT_TRUE(state.saved.meetings.live_transcript);
  EXPECT_EQ(state.collect_settings(), state.saved) << "nothing is left to retry";
  EXPECT_EQ(state.error_text, "x");
}

TEST_F(WindowState, EditsBeforeTheHostAttachesAreWrittenAndReported) {
  auto state = DesktopWindowState::load();
  for (bool expected : {true, false, true}) {
    ASSERT_TRUE(toggle_live_transcript(state));
    EXPECT_EQ(stored().meetings.live_transcript, expected);
  }
  state.recorder.phase = 1;
  state.send_host_request(ShellRequest(Kind::start_recording_shortcut, 1));
  state.attach(hosts_.window, hosts_.main, nullptr);
  EXPECT_EQ(hosts_.main->log, (std::vector<ShellRequest>{ShellRequest(Kind::settings_changed), ShellRequest(Kind::start_recording_shortcut, 1)}));
  EXPECT_EQ(state.pending_commits, 0U);
  // A second attach makes nothing new and delivers nothing again.
  state.attach(std::make_shared<host::StandInWindowHost>(), std::make_shared<host::StandInMainHost>(), nullptr);
  EXPECT_EQ(state.desktop_link.host(), hosts_.main.get());
  EXPECT_EQ(hosts_.main->log.size(), 2U);
}

TEST_F(WindowState, APreviewNeverWritesAndNeverDelivers) {
  support::write_file(file(), "{}");
  const auto bytes = support::read_file(file());
  const auto mtime = fs::last_write_time(file());
  auto state = DesktopWindowState::preview();
  state.settings_path = file();
  state.error_text = "old";
  ASSERT_TRUE(toggle_live_transcript(state));
  EXPECT_EQ(support::read_file(file()), bytes);
  EXPECT_EQ(fs::last_write_time(file()), mtime);
  EXPECT_EQ(state.error_text, std::nullopt);
  EXPECT_TRUE(state.saved.meetings.live_transcript);
  state.attach(hosts_.window, hosts_.main, nullptr);
  EXPECT_TRUE(state.desktop_link.is_queued());
  EXPECT_TRUE(hosts_.main->log.empty());
}

TEST_F(WindowState, DamagedSettingsOpenOnDefaultsAndSurviveTheFirstSave) {
  // Bytes that are not JSON read as the defaults; they survive the first save beside the file.
  support::write_file(file(), "{not json");
  auto state = DesktopWindowState::load();
  EXPECT_EQ(state.saved.meetings.live_transcript, false);
  ASSERT_TRUE(toggle_live_transcript(state));
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(data_.path())) {
    if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
      kept = support::read_file(entry.path()) == "{not json";
    }
  }
  EXPECT_TRUE(kept);
}

TEST_F(WindowState, TheMouseShortcutNoteIsClearedOnceAndExplained) {
  support::write_file(file(), R"({"mouse_shortcut_notice": true})");
  auto state = DesktopWindowState::load();
  EXPECT_FALSE(stored().mouse_shortcut_notice);
  EXPECT_EQ(support::read_file(file()).find("mouse_shortcut_notice"), std::string::npos);
  EXPECT_EQ(state.error_text, desktop::i18n::translate(
                                    "Mouse shortcuts are in Labs now, so your mouse-button shortcut went back to the "
                                    "default. Turn on Labs › Mouse shortcuts to use one again."));
}

TEST_F(WindowState, SelectingAPaneCommitsAndClosesWhatBelongsToTheOldOne) {
  auto state = attached();
  kivra::el::tx::Tx tx;
  state.open_popup = OpenLayer{0};
  state.select_pane(Pane::dictation, tx);
  EXPECT_FALSE(tx.changed);
  EXPECT_FALSE(tx.instant);
  EXPECT_TRUE(state.open_popup) << "the current pane again does nothing";
  EXPECT_TRUE(hosts_.window->log.empty());

  state.force_section_switch = true;
  state.select_pane(Pane::dictation, tx);
  EXPECT_TRUE(tx.changed);
  EXPECT_TRUE(tx.instant) << "the new pane replaces the old one at once";
  EXPECT_FALSE(state.open_popup);
  EXPECT_FALSE(state.force_section_switch) << "the selection closes the Labs page";

  state.select_pane(Pane::hud_lab, tx);
  hosts_.window->log.clear();
  state.force_section_switch = true;
  state.select_pane(Pane::hud_lab, tx);
  // Entering the lab previews its tuning and demo state.
  EXPECT_EQ(hosts_.window->log,
            (std::vector<host::HostRequest>{host::HostRequest(host::HUD_RESET), hud_lab::preview_request(state.hud_lab)}));

  state.recorder = {1, 0};
  state.select_pane(Pane::general, tx);
  EXPECT_EQ(hosts_.main->count(Kind::stop_recording_shortcut), 1U);
  EXPECT_EQ(state.recorder.phase, 0);
  EXPECT_EQ(pane_slug(state), "settings");
  EXPECT_EQ(pane_slug(Pane::hud_lab), "hud-lab");
}

TEST_F(WindowState, LayersToggleByKindAndPayload) {
  auto state = DesktopWindowState::preview();
  state.toggle_layer(OpenLayer{0});
  state.toggle_layer(OpenLayer{0});
  EXPECT_FALSE(state.open_popup);
  state.toggle_layer(OpenLayer{9, 0, 0, "meeting-summaries"});
  state.toggle_layer(OpenLayer{9, 0, 0, "transcription-language"});
  ASSERT_TRUE(state.open_popup);
  EXPECT_EQ(state.open_popup->text, "transcription-language");
  state.toggle_layer(OpenLayer{6, 0, 3});
  state.toggle_layer(OpenLayer{6, 0, 4});
  ASSERT_TRUE(state.open_popup) << "another turn's picker replaces the open one";
  EXPECT_EQ(state.open_popup->length, 4U);
  state.toggle_layer(OpenLayer{6, 0, 4});
  EXPECT_FALSE(state.open_popup);
}

// A press outside every layer: the recorder stops listening, a sound-set preview stops, the
// replacements dialog closes with its edit saved, and the layer and the pointer record reset.
TEST_F(WindowState, ClosingTheLayersStopsWhatTheyRanAndSavesTheOpenDialog) {
  support::write_file(file(), R"({"replacements": [{"matched_phrase": "a", "output": "b"}]})");
  auto state = attached();
  std::vector<feedback::MessageKind> posted;
  feedback::observe([&](const feedback::FeedbackMessage& m) { posted.push_back(m.kind); });
  state.recorder.phase = 1;
  state.recorder.slot = 2;
  state.sound_preview = 3;
  state.replacements.dialog_open = true;
  state.replacements.rows[0].second = kivra::edit::TextEdit("c");
  state.open_popup = OpenLayer{0};
  state.pointer = PointerRecord{2, 5.0, true};
  state.close_layers();
  feedback::observe({});
  EXPECT_EQ(hosts_.main->count(Kind::stop_recording_shortcut), 1U);
  EXPECT_EQ(state.recorder.phase, 0);
  EXPECT_EQ(state.sound_preview, 254);
  EXPECT_EQ(posted, std::vector<feedback::MessageKind>{feedback::MessageKind::StopPreview});
  EXPECT_FALSE(state.replacements.dialog_open);
  EXPECT_EQ(stored().replacements.at(0).output, "c");
  EXPECT_FALSE(state.open_popup);
  EXPECT_FALSE(state.pointer.set);

  state.close_layers(1, 1800.0);
  EXPECT_EQ(hosts_.main->count(Kind::stop_recording_shortcut), 1U) << "an idle recorder sends nothing";
  EXPECT_TRUE(state.pointer.set);
  EXPECT_EQ(state.pointer.value, 1800.0);
}

TEST_F(WindowState, EditorsCollectIntoTheSettingsInTheirStoredForm) {
  support::write_file(file(), R"({"vocabulary": ["Kivra", {"term": "Tavrin", "sounds_like": []}],
                                  "replacements": [{"matched_phrase": "a", "output": "b"}]})");
  auto state = DesktopWindowState::load();
  ASSERT_EQ(state.vocabulary.rows.size(), 2U);
  EXPECT_EQ(state.collect_settings(), state.saved) << "a fresh state is clean";
  state.replacements.rows[0].second = kivra::edit::TextEdit("c");
  state.vocabulary.rows[1].second = kivra::edit::TextEdit("tav rin, taverin");
  state.your_name = kivra::edit::TextEdit("Mari");
  const auto collected = state.collect_settings();
  EXPECT_EQ(collected.replacements[0].output, "c");
  EXPECT_EQ(collected.vocabulary[1].sounds_like(), (std::vector<std::string>{"tav rin", "taverin"}));
  EXPECT_EQ(collected.meetings.your_name, "Mari");
  // A replacement row without a heard text is not saved, even with an output; the heard text is
  // trimmed and the output kept as typed, blanks and all.
  state.replacements.rows.push_back(ListRow{kivra::edit::TextEdit("  "), kivra::edit::TextEdit("orphan"), 90, false});
  state.replacements.rows.push_back(ListRow{kivra::edit::TextEdit("  heard "), kivra::edit::TextEdit(" out  "), 91, false});
  const auto pairs = pairs_from_rows(state.replacements.rows);
  ASSERT_EQ(pairs.size(), 2U);
  EXPECT_EQ(pairs[1].matched_phrase, "heard");
  EXPECT_EQ(pairs[1].output, " out  ");
}

// The launch-at-login switch, in each form of the window's host link.
TEST_F(WindowState, LaunchAtLoginFollowsTheFormOfTheHostLink) {
  const auto on = host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, 1);
  // The running app's window before its host attached: the switch says why it cannot act.
  auto waiting = DesktopWindowState::load();
  waiting.apply(on);
  EXPECT_EQ(waiting.host_record.launch_at_login, 0);
  EXPECT_EQ(waiting.host_record.launch_at_login_error, desktop::i18n::translate("Launch at login goes through the Linux host"));
  waiting.attach(hosts_.window, hosts_.main, nullptr);
  EXPECT_TRUE(hosts_.window->log.empty()) << "the refused request is not delivered later";

  // A preview shows the switch on at once and keeps the request.
  auto preview = DesktopWindowState::preview();
  preview.apply(on);
  EXPECT_EQ(preview.host_record.launch_at_login, 1);
  EXPECT_EQ(preview.host_link.queue()->size(), 1U);

  // Attached: the wanted value waits for the host's answer; a refusal shows beside the switch.
  auto state = attached();
  state.apply(on);
  EXPECT_EQ(state.host_record.launch_at_login_wanted, 1);
  hosts_.window->refusals[host::LAUNCH_AT_LOGIN] = "Launch at login is unavailable";
  state.apply(on);
  EXPECT_EQ(state.host_record.launch_at_login_wanted, 2);
  EXPECT_EQ(state.host_record.launch_at_login_error, "Launch at login is unavailable");
  EXPECT_EQ(state.error_text, std::nullopt);
  EXPECT_EQ(hosts_.window->syncs, 0) << "launch at login does not sync";
}

// The window's second start keeps the hosts of its first and only takes the new wake callback.
TEST_F(WindowState, ASecondStartKeepsTheFirstHosts) {
  auto state = attached();
  host::StandInHosts second;
  auto wake = std::make_shared<const std::function<void()>>([] {});
  state.attach(second.window, second.main, wake);
  EXPECT_EQ(state.host_link.host(), hosts_.window.get());
  state.apply(host::HostRequest(host::HUD_RESET));
  EXPECT_EQ(hosts_.window->log.size(), 1U);
  EXPECT_TRUE(second.window->log.empty());
  EXPECT_EQ(state.wake, wake);
}

TEST_F(WindowState, PermissionListsAreKeptOnceAndARefusedRestartMarksTheRelaunch) {
  auto state = attached();
  state.host_record.pending_lists = {1, 2, 1};
  state.apply(host::HostRequest::with_value(host::PERMISSION, 1, 1));
  state.apply(host::HostRequest::with_value(host::PERMISSION, 1, 1));
  state.apply(host::HostRequest::with_value(host::PERMISSION, 2, 3));
  state.apply(host::HostRequest(host::SYSTEM_AUDIO));
  state.apply(host::HostRequest::with_value(host::PERMISSION, 0, 0));
  EXPECT_EQ(state.host_record.requested_lists, (std::vector<std::uint8_t>{1, 3, 2, 0}));
  EXPECT_TRUE(state.host_record.pending_lists.empty());
  EXPECT_EQ(hosts_.window->syncs, 5) << "each accepted request syncs";

  state.error_text = "earlier";
  hosts_.window->refusals[host::RESTART] = "Couldn't restart Tavrin";
  state.apply(host::HostRequest(host::RESTART));
  EXPECT_TRUE(state.host_record.relaunch_failed);
  EXPECT_EQ(state.error_text, "earlier");
  hosts_.window->refusals[host::HUD_PREVIEW] = "Tavrin's runtime is not running";
  state.apply(host::HostRequest(host::HUD_PREVIEW));
  EXPECT_EQ(state.error_text, "Tavrin's runtime is not running");
}

// A preview stands in for the host's answers to permission requests asked for again.
TEST_F(WindowState, APreviewGrantsWhatIsAskedForASecondTime) {
  auto preview = DesktopWindowState::preview();
  preview.host_record.captures_folder_read = true;
  for (int round = 0; round < 2; ++round) {
    preview.apply(host::HostRequest::with_value(host::PERMISSION, 1, 3));
    preview.apply(host::HostRequest(host::SYSTEM_AUDIO));
    EXPECT_EQ(preview.host_record.screen_recording_granted, round == 1);
    EXPECT_EQ(preview.host_record.system_audio_granted, round == 1);
  }
}

TEST_F(WindowState, ClosingTheWindowLeavesTheHudLabStopsRecordingAndSaves) {
  auto state = attached();
  state.section = static_cast<std::uint8_t>(Pane::hud_lab);
  state.recorder.phase = 1;
  state.edit.meetings.live_transcript = !state.saved.meetings.live_transcript;
  // The Dock-icon rule runs last, over the settings the close saved.
  std::optional<bool> saved_when_refreshed;
  state.refresh_dock_icon = [&] { saved_when_refreshed = stored().meetings.live_transcript; };
  state.close();
  EXPECT_EQ(saved_when_refreshed, state.edit.meetings.live_transcript);
  EXPECT_EQ(state.section, 0);
  EXPECT_EQ(state.recorder.phase, 0);
  EXPECT_EQ(hosts_.window->log, (std::vector<host::HostRequest>{host::HostRequest(host::HUD_RESET)}));
  EXPECT_EQ(hosts_.main->log, (std::vector<ShellRequest>{ShellRequest(Kind::settings_changed),
                                                         ShellRequest(Kind::stop_recording_shortcut)}));
  EXPECT_EQ(stored().meetings.live_transcript, state.edit.meetings.live_transcript);
}

}  // namespace
}  // namespace tavrin::kivra_ui
