#include "kivra_ui/general/page_actions.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "feedback/feedback.hpp"
#include "history/history.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/history/actions.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/labs/table.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::kivra_ui::general {
namespace {

namespace hk = app_settings::hotkeys;
using Kind = host::ShellRequest::Kind;

class PageActions : public ScratchWindowTest {
 protected:
  DesktopWindowState state_ = attached();

  ~PageActions() override {
    feedback::observe({});
  }
};

TEST_F(PageActions, VolumeChannelAndMenus) {
  int cues = 0;
  feedback::observe([&](const feedback::FeedbackMessage& m) { cues += m.kind == feedback::MessageKind::Cue ? 1 : 0; });
  choose_volume(state_, 2);
  EXPECT_TRUE(stored().sound_effects);
  EXPECT_EQ(stored().sound_effect_volume, 0.5F);
  EXPECT_EQ(cues, 1);
  choose_volume(state_, 0);
  EXPECT_FALSE(stored().sound_effects);
  EXPECT_EQ(stored().sound_effect_volume, 0.5F) << "Off keeps the volume";
  EXPECT_EQ(cues, 1);

  const auto writes = hosts_.main->count(Kind::settings_changed);
  choose_update_channel(state_, 1, "dev");
  EXPECT_EQ(hosts_.main->count(Kind::settings_changed), writes) << "the dev build already follows dev";
  hosts_.main->refusals[Kind::updater] = "the updater is not running";
  choose_update_channel(state_, 0, "dev");
  EXPECT_EQ(stored().updates.channel, app_settings::UpdateChannel::stable);
  EXPECT_EQ(state_.error_text, "the updater is not running");

  choose_recording_audio(state_, 1);
  EXPECT_EQ(stored().recording_audio_behavior, app_settings::RecordingAudioBehavior::pause_media);
  choose_indicator_position(state_, 2);
  EXPECT_EQ(stored().indicator_position, app_settings::IndicatorPosition::hidden);
  choose_reminder_lead(state_, 3);
  EXPECT_EQ(stored().meetings.calendar.lead_minutes, 5);
  toggle_calendar_exclusion(state_, "work");
  toggle_calendar_exclusion(state_, "home");
  toggle_calendar_exclusion(state_, "work");
  EXPECT_EQ(stored().meetings.calendar.excluded_calendars, (std::vector<std::string>{"home"}));
}

TEST_F(PageActions, TheShortcutSideMovesOneModifierOnly) {
  struct Case {
    const char* name;
    hk::HotkeyModifiers shortcut;
    std::optional<hk::HotkeyModifiers> stored;
  } cases[] = {
      {"right option alone", {.option = hk::ModifierSide::right}, hk::HotkeyModifiers{.option = hk::ModifierSide::left}},
      {"right option with left shift", {.option = hk::ModifierSide::right, .shift = hk::ModifierSide::left}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto settings = state_.saved;
    settings.dictation_hotkey = hk::Hotkey{c.shortcut, std::nullopt};
    ASSERT_TRUE(state_.save_settings(settings));
    choose_shortcut_side(state_, 0);
    EXPECT_EQ(stored().dictation_hotkey.modifiers, c.stored.value_or(c.shortcut)) << c.name;
  }
}

TEST_F(PageActions, TheTranscriptionLanguageGoesToTheAppWhenSignedIn) {
  set_transcription_language(state_, "ru", true);
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::change_transcription_language, 0, "ru"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
  set_transcription_language(state_, "ru", false);
  EXPECT_EQ(stored().transcription.language, "ru");
  const auto sent = hosts_.main->log.size();
  choose_language(state_, 5, {"auto", "en"});
  EXPECT_EQ(hosts_.main->log.size(), sent) << "an index past the list does nothing";
  choose_language(state_, 1, {"auto", "en"});
  EXPECT_EQ(hosts_.main->log.back(), host::ShellRequest(Kind::change_transcription_language, 0, "en"));
}

TEST_F(PageActions, LabsSwitchesFollowThePolicyAndAskForBrowserControlOnce) {
  using ::tavrin::labs::LabsFeature;
  labs::toggle_labs_feature(state_, LabsFeature::pause_browser, policy::DISABLE_LABS);
  EXPECT_FALSE(std::filesystem::exists(data_ / "settings.json"));
  for (int i = 0; i < 3; ++i) labs::toggle_labs_feature(state_, LabsFeature::pause_browser, {});
  EXPECT_TRUE(::tavrin::labs::feature_value(LabsFeature::pause_browser, stored()));
  EXPECT_EQ(std::ranges::count(hosts_.window->log, host::HostRequest(host::BROWSER_CONTROL)), 1);
}

}  // namespace
}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui::general {
namespace {

TEST_F(PageActions, TheMeetingAgentForgetsTheOldModelAndTheMenusSaveTheirValue) {
  auto settings = state_.saved;
  settings.meetings.agent = app_settings::Agent::claude;
  settings.meetings.agent_model = "opus";
  settings.meetings.agent_effort = "high";
  ASSERT_TRUE(state_.save_settings(settings));
  state_.open_popup = OpenLayer(9, 0, 0, "meeting-agent");

  choose_meeting_agent(state_, app_settings::Agent::claude);
  EXPECT_EQ(stored().meetings.agent_model, "opus") << "the same agent keeps its model";
  EXPECT_FALSE(state_.open_popup);
  choose_meeting_agent(state_, app_settings::Agent::codex);
  EXPECT_EQ(stored().meetings.agent, app_settings::Agent::codex);
  EXPECT_EQ(stored().meetings.agent_model, std::nullopt);
  EXPECT_EQ(stored().meetings.agent_effort, std::nullopt);

  state_.open_popup = OpenLayer(9, 0, 0, "agent-model");
  const std::string model = "gpt-5";
  choose_option(state_, model, set_agent_model);
  EXPECT_EQ(stored().meetings.agent_model, "gpt-5");
  EXPECT_FALSE(state_.open_popup);
  take_option(state_, std::string("o3"), set_agent_model);
  EXPECT_EQ(stored().meetings.agent_model, "o3");
  choose_empty_option(state_, [](app_settings::AppSettings& s) { s.meetings.agent_model.reset(); });
  EXPECT_EQ(stored().meetings.agent_model, std::nullopt);
}

::tavrin::history::NewHistoryEntry kept_dictation(std::string text) {
  ::tavrin::history::NewHistoryEntry entry;
  entry.raw_text = entry.final_text = std::move(text);
  entry.samples = std::vector<float>(1600, 0.1F);
  return entry;
}

// Two presses clear the real history file; where its folder is a file, the pane shows the
// store's error and lists what is still there.
TEST_F(PageActions, ClearingTheHistoryTakesTwoPresses) {
  struct Case {
    const char* name;
    bool blocked;
  } cases[] = {{"a history file", false}, {"a file where its folder is", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = data_ / (c.blocked ? "blocked" : "history");
    if (c.blocked) support::write_file(folder, "not a folder");
    state_.history = HistoryPane{};
    state_.history_error.reset();
    state_.history.store = ::tavrin::history::History::open_at(folder / "history.json", ::tavrin::history::HistoryRetention::forever);
    (void)state_.history.store->record(kept_dictation("first"));
    history::reload(state_);
    ASSERT_EQ(state_.history.listed.size(), 1U);
    state_.history.selected = state_.history.listed[0];

    history::clear_history_action(state_);
    EXPECT_TRUE(state_.history.clear_armed);
    EXPECT_EQ(state_.history.listed.size(), 1U) << "the first press only arms";
    history::clear_history_action(state_);
    EXPECT_FALSE(state_.history.clear_armed);
    EXPECT_EQ(state_.history.listed.size(), c.blocked ? 1U : 0U);
    EXPECT_EQ(state_.history.selected.has_value(), c.blocked);
    EXPECT_EQ(state_.history_error.has_value(), c.blocked);
    if (!c.blocked) EXPECT_EQ(support::read_file(folder / "history.json").find("first"), std::string::npos);
  }
}

// The worker hears "auto" as asked and the job keeps no language; without one the worker gets
// the stored language; a running job holds off another.
TEST_F(PageActions, TranscribingAgainHandsTheWorkerItsLanguage) {
  state_.history.store =
      ::tavrin::history::History::open_at(data_ / "history" / "history.json", ::tavrin::history::HistoryRetention::forever);
  const auto id = state_.history.store->record(kept_dictation("first")).value();
  ASSERT_TRUE(id);
  auto heard = std::make_shared<std::vector<std::string>>();
  const history::TranscribeWorker worker = [heard](const std::filesystem::path&, std::string language) {
    heard->push_back(language);
    return std::expected<std::string, std::string>("again");
  };
  const auto finish = [&] {
    for (int i = 0; i < 3000 && !state_.transcribe_again.status; ++i) {
      kivra::el::tx::Tx tx;
      state_.update(tx, 1.0);
      if (!state_.transcribe_again.status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(state_.transcribe_again.status);
  };
  history::transcribe_again(state_, *id, "entry", "auto", worker);
  history::transcribe_again(state_, *id, "entry", "de", worker);  // while the first runs
  EXPECT_EQ(state_.history.job_language, std::nullopt);
  finish();
  EXPECT_EQ(state_.transcribe_again.status, (JobStatus{"again", false}));

  history::choose_again_model(state_, *id, "entry", 1, worker);
  EXPECT_FALSE(state_.history.picker);
  finish();
  EXPECT_EQ(*heard, (std::vector<std::string>{"auto", state_.saved.transcription.language}));

  history::choose_again_model(state_, *id, "entry", 3, worker);
  ASSERT_TRUE(state_.history.picker);
  EXPECT_EQ(state_.history.picker_language, state_.saved.transcription.language);
  EXPECT_EQ(heard->size(), 2U) << "with a choice of languages the picker opens first";
}

// "Transcribe again" offers the cloud model by the pane's availability: never at 0, always at 1,
// and at 2, with a host attached, only while the model serves the settings' language and the
// account is signed in (without a host, as in a preview, it is offered).
TEST_F(PageActions, TranscribingAgainOffersTheCloudModelOnlyWhenItCanServe) {
  namespace account = ::tavrin::tavrin::account;
  const support::ScopedEnv no_secret_store("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  struct Case {
    std::uint8_t availability;
    bool host;
    bool signed_in;
    const char* language;
    bool offered;
  };
  for (const auto& c : {Case{0, true, true, "et", false}, Case{0, false, true, "et", false},
                        Case{1, true, false, "xx", true}, Case{2, false, false, "et", true},
                        Case{2, true, false, "et", false}, Case{2, true, true, "et", true},
                        Case{2, true, true, "xx", false}}) {
    SCOPED_TRACE(testing::Message() << "availability " << int(c.availability) << ", host " << c.host << ", signed in "
                                    << c.signed_in << ", " << c.language);
    account::reload_for_tests();
    if (c.signed_in) {
      ASSERT_TRUE(account::save({"client-0", "access-0", "refresh-0", 0, "user@example.com", "Test User", false}));
    } else {
      account::sign_out();
    }
    DesktopWindowState state = c.host ? attached() : DesktopWindowState{};
    state.history.model_availability = c.availability;
    state.saved.transcription.language = c.language;
    EXPECT_EQ(history::again_model_options(state),
              c.offered ? std::vector<std::string>{"Tavrin"} : std::vector<std::string>{});
  }
  account::sign_out();
}

}  // namespace
}  // namespace tavrin::kivra_ui::general

namespace tavrin::kivra_ui::general {
namespace {

TEST_F(PageActions, PermissionStepsFollowThePaneAndTheReport) {
  struct Case {
    const char* name;
    Pane pane;
    bool shown = true;
    bool report = true;
    std::uint8_t permission = 1;
    bool labs = false;
    std::optional<std::pair<bool, bool>> screen;
    std::vector<std::uint8_t> steps;
  } cases[] = {
      {"dictation", Pane::dictation, true, true, 1, false, std::nullopt, {1}},
      {"dictation, permissions fine", Pane::dictation, true, true, 0, false, std::nullopt, {}},
      {"hidden", Pane::dictation, false, true, 1, false, std::nullopt, {}},
      {"no report", Pane::dictation, true, false, 1, false, std::nullopt, {}},
      {"under the Labs page", Pane::dictation, true, true, 2, true, std::nullopt, {}},
      {"meeting settings without system audio", Pane::meetings, true, true, 1, false, std::nullopt, {2}},
      {"screen recording refused", Pane::annotate, true, true, 0, false, std::pair(false, false), {3}},
      {"screen recording granted", Pane::annotate, true, true, 0, false, std::pair(true, false), {}},
      {"screen permission unknown", Pane::annotate, true, true, 0, false, std::nullopt, {}},
  };
  auto visible = std::make_shared<std::atomic<bool>>(true);
  state_.visible = visible;
  state_.saved.meetings.enabled = true;
  state_.saved.capture.enabled = true;
  state_.meetings_view = true;
  for (const auto& c : cases) {
    visible->store(c.shown);
    state_.section = static_cast<std::uint8_t>(c.pane);
    state_.force_section_switch = c.labs;
    state_.host_record.permission_report = c.report;
    state_.host_record.permission_state = c.permission;
    state_.host_record.screen_granted = c.screen;
    EXPECT_EQ(permission_steps(state_), c.steps) << c.name;
  }
  // The update step hands the list to the main model's record, and reports only a change.
  visible->store(true);
  state_.section = static_cast<std::uint8_t>(Pane::dictation);
  state_.force_section_switch = false;
  state_.host_record.permission_state = 1;
  kivra::el::tx::Tx tx;
  state_.update(tx, 1.0);
  EXPECT_EQ(state_.host_record.permission_steps, std::vector<std::uint8_t>{1});
}

}  // namespace
}  // namespace tavrin::kivra_ui::general
