// The onboarding controller over the running app's window state on a scratch data folder, with
// the scripted hosts standing for the Linux host's permission report.

#include "kivra_ui/onboarding/controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "audio/input_level.hpp"
#include "base/file.hpp"
#include "kivra_ui/onboarding/finish.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "tavrin/account/account.hpp"
#include "vision/download.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::kivra_ui::onboarding {
namespace {

namespace steps = desktop::onboarding;
using first_run::Page;
using steps::OnboardingStep;

// The vision models' downloads that finishing setup started; none leaves the machine.
std::atomic<int> g_model_downloads = 0;

class OnboardingController : public ScratchWindowTest {
 protected:
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }

  // The running app's window in setup, signed in, with the host reporting `setup_bytes`.
  DesktopWindowState in_setup(std::uint32_t setup_bytes) {
    auto state = attached();
    state.account.kind = AccountView::Kind::signed_in;
    state.host_record.permission_report = true;
    state.host_record.setup_bytes = setup_bytes;
    steps::LaunchFacts facts;
    facts.microphone = 1;
    facts.shows_permissions = true;
    state.onboarding_model = steps::initial_state(facts);
    state.model_download = [] {
      ++g_model_downloads;
      return base::Result<void>();
    };
    start(state, 0);
    return state;
  }
  std::string file(const char* name) { return base::file::read_file(data_ / name).value_or("(none)"); }

  // The window's turn reads the account from its file: signed in until the value goes, then
  // signed out again, the file gone.
  struct SignedIn {
    std::filesystem::path file;
    ~SignedIn() {
      std::filesystem::remove(file);
      tavrin::account::reload_for_tests();
    }
  };
  [[nodiscard]] std::unique_ptr<SignedIn> signed_in_for_the_turn() {
    support::write_file(data_ / "tavrin-account.json",
                        R"({"client_id":"c","access_token":"a","expires_at_ms":0,"email":"user@example.com"})");
    tavrin::account::reload_for_tests();
    // Made in place: a moved-from copy would sign out as it went.
    return std::unique_ptr<SignedIn>(new SignedIn{data_ / "tavrin-account.json"});
  }
};

TEST_F(OnboardingController, AllPermissionsGrantedInSetupMoveOnAfterTheDelay) {
  auto state = in_setup(0x100);
  ASSERT_TRUE(state.first_run);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::Setup);
  EXPECT_EQ(state.first_run->page, Page::permissions);

  state.host_record.setup_bytes = 0;
  (void)refresh(state, 10.0);
  ASSERT_TRUE(state.onboarding_model->advance_at);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::Setup);
  EXPECT_EQ(file("onboarding-complete"), "");  // written as soon as setup is ready

  (void)refresh(state, 10.5);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::Setup);
  (void)refresh(state, 10.71);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::TryIt);
  EXPECT_EQ(file("onboarding-step"), "try-it");
  EXPECT_EQ(state.first_run->page, Page::sentence);
  EXPECT_TRUE(state.first_run->sentence.focused()) << "the practice field asks for keyboard focus as its page shows";
}

// The practice dictation is pasted to whichever element has the keyboard focus: as a dictation
// starts on the sentence page, the field takes the focus back from wherever a click put it, once.
TEST_F(OnboardingController, APracticeDictationStartingTakesTheFocusBackToTheField) {
  const auto signed_in = signed_in_for_the_turn();
  auto state = in_setup(0);
  (void)refresh(state, 10.0);
  (void)refresh(state, 10.71);
  ASSERT_EQ(state.first_run->page, Page::sentence);
  state.first_run->sentence.set_focused(false);  // a click beside the field
  const auto turn = [&](double clock, std::vector<std::uint8_t> codes) {
    for (const auto code : codes) hosts_.window->practice.push_back({steps::PracticeInput::Kind::DictationSignal, code});
    kivra::el::tx::Tx tx;
    (void)state.update(tx, clock);
    return tx.focus_to;
  };
  EXPECT_EQ(turn(10.8, {}), std::nullopt) << "no dictation, no focus move";
  EXPECT_FALSE(state.first_run->sentence.focused());
  EXPECT_EQ(turn(10.9, {0}), "field/input");
  EXPECT_TRUE(state.first_run->sentence.focused());
  EXPECT_EQ(state.onboarding_model->practice, steps::Practice::Listening);
  state.first_run->sentence.set_focused(false);
  EXPECT_EQ(turn(11.0, {}), std::nullopt) << "asked once per dictation, not on every look while it listens";
  EXPECT_EQ(turn(11.1, {1, 4}), std::nullopt) << "typing and landing move no focus";
}

// The window's own turn: the first-run page looks again four times a second while it waits on the
// checklist, and every 40 ms on the sentence page, whose meter follows the microphone.
TEST_F(OnboardingController, TheWindowLooksAgainEvery40MsOnTheSentencePageElseEvery250Ms) {
  const auto signed_in = signed_in_for_the_turn();
  auto state = in_setup(0x100);
  const auto wakes = [&](double clock) {
    kivra::el::tx::Tx tx;
    (void)state.update(tx, clock);
    return tx.wake_list();
  };
  const auto has = [](const auto& list, std::chrono::milliseconds after) {
    return std::find(list.begin(), list.end(), after) != list.end();
  };
  const auto waiting = wakes(1.0);
  EXPECT_TRUE(has(waiting, std::chrono::milliseconds(250)));
  EXPECT_FALSE(has(waiting, std::chrono::milliseconds(40)));
  state.host_record.setup_bytes = 0;
  (void)wakes(10.0);
  (void)wakes(10.71);
  ASSERT_EQ(state.first_run ? state.first_run->page : Page::permissions, Page::sentence);
  EXPECT_TRUE(has(wakes(10.8), std::chrono::milliseconds(40)));
  state.first_run.reset();
  state.onboarding_model.reset();
  EXPECT_FALSE(has(wakes(11.0), std::chrono::milliseconds(40))) << "no first-run page, no practice wake";
}

TEST(PracticeMeter, ARecentSampleLiftsTheMeterAndItFallsByAFixedStepATick) {
  using first_run::PracticeMeter;
  struct Case {
    const char* name;
    PracticeMeter before;
    std::optional<std::uint64_t> age_ms;
    float sample;
    PracticeMeter after;
  } cases[] = {
      {"no sample", {0.5F, true}, std::nullopt, 0.9F, {0, false}},
      {"300 ms old", {0.5F, true}, 300, 0.9F, {0, false}},
      {"250 ms old counts", {}, 250, 0.1F, {0.3F, true}},
      {"three times the level", {}, 10, 0.2F, {0.6F, true}},
      {"clamped to one", {}, 10, 0.5F, {1.0F, true}},
      {"a fall from 1.0", {1.0F, true}, 10, 0.0F, {0.88F, true}},
      {"and on", {0.88F, true}, 10, 0.0F, {0.76F, true}},
      {"a newer higher sample wins", {0.5F, true}, 10, 0.3F, {0.9F, true}},
  };
  for (const auto& c : cases) {
    const auto after = practice_meter_step(c.before, c.age_ms, c.sample);
    EXPECT_NEAR(after.level, c.after.level, 1e-5F) << c.name;
    EXPECT_EQ(after.live, c.after.live) << c.name;
  }
}

TEST_F(OnboardingController, TheSentencePagesMeterFollowsTheMicrophoneOnlyWhileThePracticeListens) {
  auto state = in_setup(0);
  (void)refresh(state, 10.0);
  (void)refresh(state, 10.71);
  ASSERT_EQ(state.first_run->page, Page::sentence);
  audio::LAST_INPUT_LEVEL.store(0.2F);
  EXPECT_FALSE(practice_meter(state)) << "waiting: no meter";
  EXPECT_EQ(state.first_run->meter, first_run::PracticeMeter{});
  state.onboarding_model->practice = steps::Practice::Listening;
  audio::LAST_INPUT_LEVEL.store(0.2F);
  EXPECT_TRUE(practice_meter(state));
  EXPECT_NEAR(state.first_run->meter.level, 0.6F, 1e-5F);
  EXPECT_TRUE(state.first_run->meter.live);
  state.onboarding_model->practice = steps::Practice::Typing;
  EXPECT_TRUE(practice_meter(state));
  EXPECT_EQ(state.first_run->meter, first_run::PracticeMeter{});
}

// An onboarding step pressed while onboarding is not running does and records nothing; one that
// leaves the step where it was writes no "onboarding-step", one that moves it writes the new name.
TEST_F(OnboardingController, AStepIsRecordedOnlyWhenOnboardingRunsAndItsPositionChanged) {
  auto idle = attached();
  send(idle, steps::event(steps::EventKind::Request, steps::kRequestMicrophone), 0);
  EXPECT_FALSE(idle.onboarding_model);
  EXPECT_EQ(file("onboarding-step"), "(none)");

  auto state = in_setup(0x100);
  std::filesystem::remove(data_ / "onboarding-step");
  send(state, steps::event(steps::EventKind::Request, steps::kRequestMicrophone), 0);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::Setup);
  EXPECT_EQ(file("onboarding-step"), "(none)");
  state.host_record.setup_bytes = 0;
  (void)refresh(state, 0);
  (void)refresh(state, 1);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::TryIt);
  EXPECT_EQ(file("onboarding-step"), "try-it");
}

TEST_F(OnboardingController, APreviewWritesNoFileEvenWhenSetupCompletes) {
  auto state = DesktopWindowState::preview();
  state.account_requirement = 1;
  state.host_record.setup_bytes = 0x100;
  state.onboarding_model = steps::scene_state(OnboardingStep::Setup, 0x101, true, true);
  start(state, 0);
  state.host_record.setup_bytes = 0;
  (void)refresh(state, 1.0);
  (void)refresh(state, 2.0);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::TryIt);
  EXPECT_EQ(file("onboarding-step"), "(none)");
  EXPECT_EQ(file("onboarding-complete"), "(none)");
}

TEST_F(OnboardingController, ACancelAfterLandingKeepsThePageLandedAndContinueFinishesPractice) {
  auto state = in_setup(0);
  (void)refresh(state, 0);
  (void)refresh(state, 1);
  ASSERT_EQ(state.first_run->page, Page::sentence);
  simulate_practice(state, "Hello there.", 1);
  send(state, steps::event(steps::EventKind::PracticeCode, 3), 1);  // cancelled
  EXPECT_EQ(state.onboarding_model->practice, steps::Practice::Landed);
  EXPECT_EQ(state.first_run->sentence.text(), "Hello there.");
  advance(state, 1);
  EXPECT_EQ(state.onboarding_model ? state.onboarding_model->step : OnboardingStep::Welcome, OnboardingStep::Done);
  EXPECT_EQ(file("onboarding-step"), "done");
  EXPECT_EQ(state.first_run->page, Page::meetings);
}

TEST_F(OnboardingController, OpenWhileTheFilesCannotBeRewrittenReturnsTheErrorAndKeepsThePage) {
  auto state = attached();
  support::write_file(data_ / "not-a-folder", "x");
  support::ScopedEnv folder{"TAVRIN_APPLICATION_SUPPORT_DIR", (data_ / "not-a-folder").string()};
  const auto opened = open(state, 0);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
  EXPECT_FALSE(state.first_run);
  EXPECT_FALSE(state.onboarding_model);
}

TEST_F(OnboardingController, OpenShowsTheFirstRunPageAgainFromItsStart) {
  support::write_file(data_ / "onboarding-complete", "");
  auto state = attached();
  state.account.kind = AccountView::Kind::signed_in;
  state.host_record.permission_report = true;
  ASSERT_TRUE(open(state, 0));
  ASSERT_TRUE(state.first_run);
  EXPECT_EQ(state.onboarding_model->step, OnboardingStep::TryIt);  // all set: welcome moves on
  EXPECT_EQ(file("onboarding-complete"), "(none)");
  EXPECT_EQ(file("onboarding-pending"), "");
}

TEST_F(OnboardingController, PasteAccessAskingOrFailedKeepsThePermissionsPage) {
  for (const std::uint8_t paste : {1, 3}) {
    auto state = in_setup(0);
    state.paste_permission = paste;
    for (double t = 0; t < 3; t += 0.5) (void)refresh(state, t);
    ASSERT_TRUE(state.first_run) << int(paste);
    EXPECT_EQ(state.first_run->page, Page::permissions) << int(paste);
    EXPECT_TRUE(state.onboarding_model->all_ok()) << int(paste);
  }
}

TEST_F(OnboardingController, FinishingSetupWritesOnlyWhatChangedAndMarksOnlyAReadyApp) {
  support::write_file(data_ / "onboarding-pending", "");
  const auto settings_before = file("settings.json");
  {
    // The microphone still missing: the page closes, no marker, the unchanged settings unwritten.
    auto state = in_setup(0x100);
    onboarding::finish_setup(state);
    EXPECT_FALSE(state.first_run);
    EXPECT_FALSE(state.onboarding_model);
    EXPECT_EQ(file("onboarding-complete"), "(none)");
    EXPECT_EQ(file("settings.json"), settings_before);
  }
  {
    auto state = in_setup(0);
    state.edit.meetings.speaker_recognition = true;
    state.edit.meetings.visual_speaker_id = false;
    // The download the first finish started has ended.
    ASSERT_TRUE(support::eventually([] { return !vision::download::RUNNING.load(); }));
    const int downloads = g_model_downloads;
    onboarding::finish_setup(state);
    EXPECT_EQ(file("onboarding-complete"), "");
    EXPECT_NE(file("settings.json"), settings_before) << "a changed choice is saved";
    EXPECT_EQ(g_model_downloads, downloads) << "no model download without visual identification";
  }
  {
    std::error_code error;
    std::filesystem::remove(data_ / "onboarding-complete", error);
    auto state = DesktopWindowState::preview();
    state.account_requirement = 1;
    state.host_record.setup_bytes = 0;
    state.onboarding_model = steps::scene_state(OnboardingStep::Done, 0x01, true, true);
    state.saved.meetings.visual_speaker_id = true;
    const int downloads = g_model_downloads;
    onboarding::finish_setup(state);
    EXPECT_EQ(file("onboarding-complete"), "(none)");
    EXPECT_EQ(g_model_downloads, downloads);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::onboarding
