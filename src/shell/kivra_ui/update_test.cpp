#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "audio/input_level.hpp"
#include "desktop/i18n.hpp"
#include "desktop/paste_permission.hpp"
#include "desktop/runtime_handle.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/window_state.hpp"
#include "policy/policy.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = host::ShellRequest::Kind;

// The running app's window on a scratch data folder with the scripted hosts attached, updated
// on a clock the test moves.
class WindowUpdate : public ScratchWindowTest {
 protected:
  DesktopWindowState state_ = attached();
  double clock_ = 10.0;

  ~WindowUpdate() override {
    desktop::publish_runtime_status(nullptr);
    audio::LAST_INPUT_LEVEL.stamp_ms.store(0);
  }

  bool turn_at(double seconds) {
    clock_ = seconds;
    kivra::el::tx::Tx tx;
    return state_.update(tx, clock_);
  }
  std::vector<app_settings::TextReplacement> stored_replacements() const {
    return app_settings::persistence::read_settings(data_ / "settings.json", {}).value().replacements;
  }
  void type_replacement(std::string heard, std::string pasted) {
    if (state_.replacements.rows.empty()) state_.replacements.rows.push_back({});
    state_.replacements.rows[0].first = kivra::edit::TextEdit(heard);
    state_.replacements.rows[0].second = kivra::edit::TextEdit(pasted);
  }
  void publish(app_settings::AppSettings settings) {
    auto status = std::make_shared<desktop::RuntimeStatus>();
    status->settings = std::move(settings);
    desktop::publish_runtime_status(std::move(status));
  }
};

TEST_F(WindowUpdate, TextEditsAreSavedAPauseAfterTheFirstChange) {
  type_replacement("tav rin", "Tavrin");
  turn_at(10.0);
  turn_at(10.2);
  EXPECT_TRUE(stored_replacements().empty());
  turn_at(10.26);
  EXPECT_EQ(stored_replacements(), (std::vector<app_settings::TextReplacement>{{"tav rin", "Tavrin"}}));
  EXPECT_FALSE(state_.dirty_since);

  // Typing on every 100 ms for a second, with a turn every frame, saves every 250 ms at most,
  // counted from the first change.
  const auto before = hosts_.main->count(Kind::settings_changed);
  for (int frame = 0; frame < 60; ++frame) {
    if (frame % 6 == 0) type_replacement("tav rin", "Tavrin" + std::string(frame / 6 + 1, '!'));
    turn_at(11.0 + frame / 60.0);
  }
  const auto writes = hosts_.main->count(Kind::settings_changed) - before;
  EXPECT_GE(writes, 3U);
  EXPECT_LE(writes, 4U);
}

TEST_F(WindowUpdate, AnEditUndoneInTimeWritesNothing) {
  type_replacement("a", "b");
  turn_at(10.0);
  EXPECT_TRUE(state_.dirty_since);
  state_.replacements.rows.clear();
  turn_at(10.2);
  EXPECT_FALSE(state_.dirty_since);
  turn_at(10.5);
  EXPECT_EQ(hosts_.main->count(Kind::settings_changed), 0U);
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

TEST_F(WindowUpdate, AFailedAutomaticSaveIsTriedAgain) {
  state_.settings_path = data_ / "gone" / "settings.json";
  support::write_file(data_ / "gone", "a file where the folder was");
  type_replacement("a", "b");
  turn_at(10.0);
  turn_at(10.3);
  EXPECT_TRUE(state_.error_text);
  EXPECT_EQ(state_.dirty_since, 10.0);
  fs::remove(data_ / "gone");
  fs::create_directory(data_ / "gone");
  turn_at(10.4);
  EXPECT_FALSE(state_.error_text);
  EXPECT_EQ(hosts_.main->count(Kind::settings_changed), 1U);
  EXPECT_EQ(app_settings::persistence::read_settings(state_.settings_path, {}).value().replacements.size(), 1U);
}

TEST_F(WindowUpdate, SettingsChangedElsewhereAreTakenOverButNotWhatTheUserTypes) {
  state_.vocabulary.rows.push_back({kivra::edit::TextEdit("Mine"), {}, 99});
  auto elsewhere = state_.saved;
  elsewhere.vocabulary = {app_settings::SavedEntry(std::string("Kivra"))};
  elsewhere.ui_language = "ru";
  publish(elsewhere);
  EXPECT_TRUE(turn_at(10.0));
  EXPECT_EQ(state_.saved.ui_language, "ru");
  ASSERT_EQ(state_.vocabulary.rows.size(), 1U);
  EXPECT_EQ(state_.vocabulary.rows[0].first.text(), "Mine");
  EXPECT_FALSE(turn_at(10.1)) << "the same status again takes over nothing";

  // Without a user's edit the list follows.
  state_.vocabulary.rows.clear();
  state_.save_settings(state_.collect_settings());
  elsewhere.ui_language = "et";
  publish(elsewhere);
  turn_at(10.2);
  ASSERT_EQ(state_.vocabulary.rows.size(), 1U);
  EXPECT_EQ(state_.vocabulary.rows[0].first.text(), "Kivra");
}

TEST_F(WindowUpdate, TheRuntimeTextPanesAndPasteAnswer) {
  state_.section = static_cast<std::uint8_t>(Pane::hud_lab);
  state_.open_popup = OpenLayer{0};
  EXPECT_TRUE(turn_at(10.0));
  EXPECT_EQ(state_.runtime_text, desktop::i18n::translate("Tavrin's runtime is not running"));
  EXPECT_EQ(state_.section, 0) << "the running app offers no HUD lab";
  EXPECT_FALSE(state_.open_popup);
  publish(state_.saved);
  EXPECT_TRUE(turn_at(10.1));
  EXPECT_FALSE(state_.runtime_text);
  state_.section = static_cast<std::uint8_t>(Pane::activity);
  EXPECT_TRUE(turn_at(10.15));
  EXPECT_EQ(state_.section, 0) << "nor an Activity page";

  struct Case {
    bool granted;
    std::uint8_t shown;
  } cases[] = {{true, 2}, {false, 3}};
  for (const auto& c : cases) {
    desktop::paste_permission::answer(c.granted);
    EXPECT_TRUE(turn_at(clock_ + 0.1));
    EXPECT_EQ(state_.paste_permission, c.shown);
    EXPECT_EQ(desktop::paste_permission::take(), desktop::paste_permission::EMPTY);
  }
}

TEST_F(WindowUpdate, JobsThatStopWithoutAWordAreSaidToHaveStopped) {
  {
    auto [tx, rx] = base::channel<JobStatus>(1);
    state_.transcribe_again.receiver = std::move(rx);
  }
  {
    auto [tx, rx] = base::channel<desktop::acp::CheckOutcome>(1);
    state_.agent_check.receiver = std::move(rx);
  }
  EXPECT_TRUE(turn_at(10.0));
  EXPECT_EQ(state_.transcribe_again.status, (JobStatus{std::string(desktop::i18n::translate("Transcription stopped.")), true}));
  ASSERT_TRUE(state_.agent_check.outcome);
  EXPECT_EQ(state_.agent_check.outcome->error().kind, desktop::acp::AgentFailure::Kind::Other);
  EXPECT_EQ(state_.agent_check.outcome->error().detail, desktop::i18n::translate("the check stopped"));
  EXPECT_FALSE(state_.transcribe_again.receiver);
}

// A scripted agent prober: it counts the checks asked for and keeps the last reply channel, or
// refuses to start when told to.
struct ScriptedProber {
  static inline int started = 0;
  static inline std::optional<app_settings::Agent> agent;
  static inline std::optional<std::string> configured;
  static inline std::optional<base::Sender<desktop::acp::CheckOutcome>> reply;
  static inline bool refuse = false;

  static base::Result<void> probe(app_settings::Agent which, std::optional<std::string> command,
                                  base::Sender<desktop::acp::CheckOutcome>&& sender) {
    if (refuse) return std::unexpected(base::Report("could not spawn acp-check"));
    ++started;
    agent = which;
    configured = std::move(command);
    reply = std::move(sender);
    return {};
  }
};

TEST_F(WindowUpdate, TheChosenAgentIsCheckedWhenTheMeetingsSettingsShow) {
  ScriptedProber::started = 0;
  ScriptedProber::refuse = false;
  state_.agent_prober = &ScriptedProber::probe;
  state_.section = static_cast<std::uint8_t>(Pane::meetings);
  state_.meetings_view = true;
  state_.meetings.space_used = 0;  // measured already: only the agent check changes the state here
  auto settings = state_.saved;
  settings.meetings.enabled = true;
  settings.meetings.summaries = app_settings::MeetingSummaries::agent;
  settings.meetings.agent = app_settings::Agent::claude;
  app_settings::settings_of(settings.agents, app_settings::Agent::claude).command = "/opt/claude-acp";
  const auto choose = [&](app_settings::Agent agent) {
    settings.meetings.agent = agent;
    ASSERT_TRUE(state_.save_settings(settings));
  };
  choose(app_settings::Agent::claude);

  // Showing the settings starts one check, of the chosen agent with its configured command;
  // while it runs it is polled every 250 ms and not started again.
  EXPECT_TRUE(turn_at(10.0));
  EXPECT_EQ(ScriptedProber::started, 1);
  EXPECT_EQ(ScriptedProber::agent, app_settings::Agent::claude);
  EXPECT_EQ(ScriptedProber::configured, "/opt/claude-acp");
  // The saved speakers' list, shown beside, loads on a thread of its own: its answer is taken
  // first, so that the turn below sees only the check.
  for (int waited = 0; state_.meetings.saved_list_load && waited < 3000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    turn_at(10.05);
  }
  ASSERT_FALSE(state_.meetings.saved_list_load) << "the saved speakers' list never loaded";
  EXPECT_EQ(ScriptedProber::started, 1);
  EXPECT_FALSE(turn_at(10.1));
  EXPECT_EQ(ScriptedProber::started, 1);

  // Its answer replaces the check; the same agent still shown is not checked again.
  ASSERT_TRUE(ScriptedProber::reply->send(desktop::acp::AgentCheck{.auth_label = "Signed in"}).has_value());
  EXPECT_TRUE(turn_at(10.2));
  ASSERT_TRUE(state_.agent_check.outcome && state_.agent_check.outcome->has_value());
  EXPECT_EQ((*state_.agent_check.outcome)->auth_label, "Signed in");
  turn_at(10.3);
  EXPECT_EQ(ScriptedProber::started, 1);

  // Another agent is checked at once; leaving the pane and coming back checks again.
  choose(app_settings::Agent::codex);
  EXPECT_TRUE(turn_at(10.4));
  EXPECT_EQ(ScriptedProber::started, 2);
  EXPECT_EQ(state_.agent_check.agent, app_settings::Agent::codex);
  ScriptedProber::reply.reset();
  turn_at(10.5);
  state_.section = static_cast<std::uint8_t>(Pane::general);
  turn_at(10.6);
  EXPECT_FALSE(state_.agent_check_shown);
  state_.section = static_cast<std::uint8_t>(Pane::meetings);
  turn_at(10.7);
  EXPECT_EQ(ScriptedProber::started, 3);

  // A check that cannot start is a failure with the spawn error's text.
  ScriptedProber::refuse = true;
  state_.agent_check.receiver.reset();
  choose(app_settings::Agent::copilot);
  EXPECT_TRUE(turn_at(10.8));
  ASSERT_TRUE(state_.agent_check.outcome && !state_.agent_check.outcome->has_value());
  EXPECT_EQ(state_.agent_check.outcome->error().detail, "could not spawn acp-check");
}

TEST_F(WindowUpdate, TheAgentCheckIsWantedOnlyForNotesByTheUsersAgentUnderAPolicyThatAllowsThem) {
  state_.section = static_cast<std::uint8_t>(Pane::meetings);
  state_.meetings_view = true;
  state_.saved.meetings.enabled = true;
  state_.saved.meetings.summaries = app_settings::MeetingSummaries::agent;
  EXPECT_TRUE(agent_check_wanted(state_, {}));
  EXPECT_FALSE(agent_check_wanted(state_, policy::DISABLE_AGENT_PROCESSING));
  EXPECT_FALSE(agent_check_wanted(state_, policy::DISABLE_MEETINGS));
  state_.saved.meetings.summaries = app_settings::MeetingSummaries::tavrin;
  EXPECT_FALSE(agent_check_wanted(state_, {}));
  state_.saved.meetings.summaries = app_settings::MeetingSummaries::agent;
  state_.meetings_view = false;
  EXPECT_FALSE(agent_check_wanted(state_, {}));
}

TEST_F(WindowUpdate, TheLevelMeterFallsSlowlyAndReportsStepChanges) {
  state_.section = static_cast<std::uint8_t>(Pane::general);
  // The General pane lists the microphones on a thread as it shows; its answer is a change of
  // its own, so it has to be in before the meter's reports are judged.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  do {
    turn_at(9.0);
    std::this_thread::sleep_for(10ms);
  } while ((state_.microphone_job || !state_.microphones) && std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(state_.microphone_job) << "the microphone listing never answered";
  audio::LAST_INPUT_LEVEL.store(0.5F);
  EXPECT_TRUE(turn_at(10.0));
  EXPECT_EQ(state_.meter.step, 6);
  audio::LAST_INPUT_LEVEL.store(0.0F);
  std::vector<int> steps;
  for (int i = 1; i <= 3; ++i) {
    turn_at(10.0 + i * 0.033);
    steps.push_back(state_.meter.step);
  }
  EXPECT_EQ(steps, (std::vector<int>{5, 4, 3}));  // 0.88, 0.76, 0.64 of full scale
  audio::LAST_INPUT_LEVEL.store(0.1F);
  audio::LAST_INPUT_LEVEL.stamp_ms.store(audio::level_clock_ms() - 300);
  turn_at(10.2);
  EXPECT_FALSE(state_.meter.active) << "a 300 ms old level is no reading";
  EXPECT_EQ(state_.meter.step, 0);
  EXPECT_FALSE(turn_at(10.25)) << "no change of step, no change reported";
}

}  // namespace
}  // namespace tavrin::kivra_ui
