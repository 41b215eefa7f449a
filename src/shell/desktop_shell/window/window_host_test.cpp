#include "desktop_shell/window/window_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <mutex>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "audio/recording_environment.hpp"
#include "keyboard_input_sources/input_sources.hpp"
#include "desktop/open_path.hpp"
#include "platform/file_chooser.hpp"
#include "kivra_ui/meetings/saved_speakers.hpp"
#include "kivra_ui/meetings/speaker_jobs.hpp"
#include "kivra_ui/state/day_label.hpp"
#include "meeting/os/system_tap.hpp"
#include "meeting/titles.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::desktop_shell::inline window {
namespace {

namespace fs = std::filesystem;
namespace host = kivra_ui::host;
namespace login = desktop::login_item;
using namespace std::chrono_literals;

// The host over scripted services: a login worker whose channel ends the test holds, a shell that
// is there or not, a clock the test moves.
class WindowHost : public ::testing::Test {
 protected:
  std::unique_ptr<MacosHost> make() {
    HostServices s;
    s.shell = [this] { return shell_; };
    s.start_login_worker = [this](base::Receiver<login::LoginItemRequest> requests,
                                  base::Sender<login::Answer> answers) -> base::Result<std::jthread> {
      worker_requests_.emplace(std::move(requests));
      worker_answers_.emplace(std::move(answers));
      return std::jthread();
    };
    s.setup_bytes = [this] { return setup_bytes_; };
    s.screen_granted = [this] { return screen_; };
    s.quit_app = [this] { ++quits_; };
    s.reveal = [this](const fs::path& folder) { revealed_.push_back(folder); };
    s.captures_folder = [this] { return captures_; };
    s.now = [this] { return now_; };
    s.wake_main_loop = [this] { ++wakes_; };
    s.calendar = bridge_;
    s.save_calendar_connected = [this]() -> base::Result<void> {
      ++calendar_saves_;
      if (calendar_save_failure_) return std::unexpected(base::Report(*calendar_save_failure_));
      return {};
    };
    s.run_chooser = [this](const kivra::file_dialog::DialogRequest& request) {
      std::lock_guard lock(chooser_mutex_);
      chooser_requests_.push_back(request);
      return chooser_answer_;
    };
    s.save_folder = [this](std::uint8_t which, const fs::path& folder) -> base::Result<void> {
      saved_folders_.emplace_back(which, folder);
      return {};
    };
    s.transcripts_folder = [this] { return scratch_ / "meetings"; };
    if (open_file_) s.open_file = open_file_;
    s.tuning_path = [this]() -> base::Result<fs::path> { return scratch_ / "dot-scope.json"; };
    s.event_log_path = [this] { return event_log_; };
    if (privacy_) {
      s.privacy = *privacy_;
    } else {
      // The Linux layer, with its guide (which would start the desktop's opener) recorded.
      s.privacy.show_guide = [this](std::uint8_t guide) { linux_guides_.push_back(guide); };
    }
    return std::make_unique<MacosHost>(nullptr, std::move(s));
  }
  // The requests the worker has been sent so far.
  std::vector<std::uint8_t> worker_received() {
    std::vector<std::uint8_t> out;
    while (auto request = worker_requests_->try_recv()) out.push_back(static_cast<std::uint8_t>(*request));
    return out;
  }
  void answer(std::optional<login::LoginItemStatus> status, std::optional<std::string> error = std::nullopt) {
    ASSERT_TRUE(worker_answers_->try_send(login::Answer{std::move(error), status}));
  }
  // The shell as start-up publishes it, with a HUD channel the test reads.
  base::Receiver<kivra_hud::HudUpdate> with_shell() {
    auto [sender, receiver] = base::unbounded_channel<kivra_hud::HudUpdate>();
    shell_.emplace();
    shell_->hud = sender;
    return std::move(receiver);
  }

  support::UiLanguageGuard language_;
  support::TempDir scratch_;
  std::optional<ShellHandle> shell_;
  std::optional<Privacy> privacy_;
  std::mutex chooser_mutex_;
  std::vector<kivra::file_dialog::DialogRequest> chooser_requests_;
  kivra::file_dialog::Answer chooser_answer_;
  std::vector<std::pair<std::uint8_t, fs::path>> saved_folders_;
  std::function<base::Result<void>(const fs::path&)> open_file_;
  const calendar::Bridge* bridge_ = &calendar::native_bridge();
  int calendar_saves_ = 0;
  std::optional<std::string> calendar_save_failure_;
  std::vector<std::uint8_t> linux_guides_;
  std::optional<base::Receiver<login::LoginItemRequest>> worker_requests_;
  std::optional<base::Sender<login::Answer>> worker_answers_;
  std::uint32_t setup_bytes_ = 0;
  bool screen_ = true;
  int quits_ = 0;
  int wakes_ = 0;
  std::vector<fs::path> revealed_;
  fs::path captures_ = scratch_ / "captures";
  std::optional<fs::path> event_log_;
  std::chrono::steady_clock::time_point now_{1h};
};

TEST_F(WindowHost, LaunchAtLoginKeepsOneRequestInFlightAndSendsTheLastWantedValue) {
  auto host = make();
  host::HostRecord record;
  EXPECT_EQ(worker_received(), (std::vector<std::uint8_t>{2})) << "the host asks for the state first";
  answer(login::LoginItemStatus::Off);
  EXPECT_TRUE(host->sync(record));
  EXPECT_EQ(record.launch_at_login, 0);

  for (std::uint8_t value : {1, 0, 1}) EXPECT_EQ(host->handle(host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, value)), std::nullopt);
  EXPECT_EQ(worker_received(), (std::vector<std::uint8_t>{1}));
  record.launch_at_login_wanted = 1;
  answer(login::LoginItemStatus::On);
  host->sync(record);
  EXPECT_EQ(worker_received(), (std::vector<std::uint8_t>{1})) << "then only the last value";
  EXPECT_TRUE(record.launch_at_login_busy);
  EXPECT_EQ(record.launch_at_login_wanted, 1);

  // An entry that needs approval (only a scripted service has one) shows as 2.
  answer(login::LoginItemStatus::RequiresApproval);
  host->sync(record);
  EXPECT_EQ(record.launch_at_login, 2);
  EXPECT_EQ(record.launch_at_login_wanted, 2);
  EXPECT_FALSE(record.launch_at_login_busy);

  // The worker ends: the next sync says so, and later requests find no worker.
  EXPECT_EQ(host->handle(host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, 0)), std::nullopt);
  worker_answers_.reset();
  worker_requests_.reset();
  EXPECT_TRUE(host->sync(record));
  EXPECT_EQ(record.launch_at_login_error, "Launch at Login worker stopped unexpectedly");
  EXPECT_EQ(record.launch_at_login_wanted, 2);
  EXPECT_EQ(host->handle(host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, 1)), "Launch at login is unavailable");
}

TEST_F(WindowHost, AWorkerThatCannotStartLeavesTheSwitchUnavailable) {
  HostServices s;
  s.start_login_worker = [](auto, auto) -> base::Result<std::jthread> { return std::unexpected(base::Report("no threads")); };
  MacosHost host(nullptr, std::move(s));
  EXPECT_EQ(host.handle(host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, 1)), "Launch at login is unavailable");
}

TEST_F(WindowHost, TheHudPreviewNeedsTheShellAndSendsItsMessagesInOrderWithOneWake) {
  auto host = make();
  EXPECT_EQ(host->handle(host::HostRequest(host::HUD_PREVIEW)), "Tavrin's runtime is not running");
  EXPECT_EQ(wakes_, 0);
  auto hud = with_shell();
  EXPECT_EQ(host->handle(host::HostRequest(host::HUD_PREVIEW)), std::nullopt);
  using K = kivra_hud::HudUpdate::Kind;
  std::vector<K> kinds;
  while (auto update = hud.try_recv()) kinds.push_back(update->kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::tuning, K::reset, K::recording_started, K::simulate_voice}));
  EXPECT_EQ(wakes_, 1);
  EXPECT_EQ(host->handle(host::HostRequest(host::HUD_RESET)), std::nullopt);
  EXPECT_EQ(hud.try_recv()->kind, K::reset);
  // A tuning for the live HUD carries the lab's tuning.
  kivra_hud::dot_scope::Tuning rows;
  rows.rows = 5;
  EXPECT_EQ(host->handle(host::HostRequest(host::HUD_TUNING, 0, kivra_hud::dot_scope::to_json(rows))), std::nullopt);
  const auto sent = hud.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->kind, K::tuning);
  EXPECT_EQ(sent->tuning.rows, 5);
}

TEST_F(WindowHost, TheHudLabsSaveWritesTheTuningFileOrAnswersWhyNot) {
  auto host = make();
  kivra_hud::dot_scope::Tuning rows;
  rows.rows = 5;
  const std::string text = kivra_hud::dot_scope::to_json(rows) + "\n";
  EXPECT_EQ(host->handle(host::HostRequest(host::HUD_SAVE, 0, text)), std::nullopt);
  EXPECT_EQ(support::read_file(scratch_.path() / "dot-scope.json"), text);
  EXPECT_EQ(kivra_hud::dot_scope::read_file(scratch_.path() / "dot-scope.json").rows, 5);

  fs::remove(scratch_.path() / "dot-scope.json");
  fs::create_directory(scratch_.path() / "dot-scope.json");
  const auto refused = host->handle(host::HostRequest(host::HUD_SAVE, 0, text));
  ASSERT_TRUE(refused) << "a folder in the file's place";
  EXPECT_FALSE(refused->empty());
}

TEST_F(WindowHost, ARelaunchThatCannotBeScheduledKeepsTheAppRunning) {
  auto host = make();
  EXPECT_EQ(host->handle(host::HostRequest(host::RESTART)), "Couldn't restart Tavrin") << "no shell";
  shell_.emplace();
  shell_->schedule_relaunch = [] { return std::unexpected(RelaunchError(RelaunchFailure::failed, "no shell")); };
  EXPECT_EQ(host->handle(host::HostRequest::with_value(host::PERMISSION, 3, 0)), "Couldn't restart Tavrin");
  EXPECT_EQ(quits_, 0);
  shell_->schedule_relaunch = []() -> std::expected<void, RelaunchError> { return {}; };
  EXPECT_EQ(host->handle(host::HostRequest::with_value(host::PERMISSION, 3, 0)), std::nullopt);
  EXPECT_EQ(quits_, 1);
}

TEST_F(WindowHost, ACapturesFolderThatCannotBeMadeIsReportedAndNotRevealed) {
  auto host = make();
  host::HostRecord record;
  support::write_file(scratch_ / "file", "x");
  captures_ = scratch_ / "file" / "captures";
  host->handle(host::HostRequest(host::FOLDER_REQUEST, 1));
  host->sync(record);
  ASSERT_TRUE(record.captures_folder_error);
  EXPECT_TRUE(revealed_.empty());
  captures_ = scratch_ / "made" / "captures";
  host->handle(host::HostRequest(host::FOLDER_REQUEST, 1));
  host->sync(record);
  EXPECT_EQ(record.captures_folder_error, std::nullopt);
  EXPECT_EQ(revealed_, (std::vector<fs::path>{captures_}));
  EXPECT_TRUE(fs::is_directory(captures_));
}

// The periodic part reads the probes once a second, or at the next sync after a request.
TEST_F(WindowHost, ThePermissionFactsFollowTheProbesAndClearWhatWorksNow) {
  auto host = make();
  host::HostRecord record;
  setup_bytes_ = 1U << 8;  // no capture source
  screen_ = false;
  record.requested_lists = {0, 1, 2, 3};
  record.pending_lists = {3, 1};
  EXPECT_TRUE(host->sync(record));
  EXPECT_EQ(record.permission_state, 1);
  EXPECT_TRUE(record.system_audio_granted) << "nothing decides system audio on Linux";
  EXPECT_EQ(record.screen_granted, std::pair(false, false));
  EXPECT_TRUE(record.screen_recording_denied);
  EXPECT_FALSE(record.accessibility_name_localized);
  EXPECT_EQ(record.requested_lists, (std::vector<std::uint8_t>{0, 3}));
  EXPECT_TRUE(record.pending_lists.empty()) << "on Linux no entry goes stale";

  setup_bytes_ = 0;
  screen_ = true;
  EXPECT_FALSE(host->sync(record)) << "not due yet";
  // The screen-recording guide is not wanted while the screen can be read; the request still
  // makes the next sync look again.
  EXPECT_EQ(host->handle(host::HostRequest::with_value(host::PERMISSION, 1, 3)), std::nullopt);
  EXPECT_TRUE(linux_guides_.empty());
  EXPECT_TRUE(host->sync(record));
  EXPECT_EQ(record.permission_state, 0);
  EXPECT_TRUE(record.requested_lists.empty());
  EXPECT_TRUE(record.pending_lists.empty());
  now_ += 1s;
  EXPECT_FALSE(host->sync(record)) << "nothing changed";
}

// A privacy layer where entries go stale and a system-audio framework answers, scripted with the
// fixture's clock.
class PrivacyFake : public WindowHost {
 protected:
  void SetUp() override {
    Privacy p;
    p.entries_go_stale = true;
    p.settings_state = [this] { return bits_; };
    p.audio_preflight = [this] { return audio_; };
    p.audio_request = [this] { ++prompts_; };
    p.prompt_accessibility = [this] { ++trust_prompts_; };
    p.show_guide = [this](std::uint8_t guide) { guides_.push_back(guide); };
    p.start_reset = [this](std::uint8_t list, base::Sender<std::uint8_t> done) {
      resets_.push_back(list);
      reset_done_.emplace(std::move(done));
    };
    privacy_ = std::move(p);
  }
  // One periodic sync at the fixture's time plus `later`.
  std::vector<std::uint8_t> pending_after(MacosHost& host, std::chrono::milliseconds later) {
    now_ += later;
    host.sync(record_);
    return record_.pending_lists;
  }

  std::uint8_t bits_ = 4;  // this app is active
  std::optional<int> audio_ = 2;  // never decided
  int prompts_ = 0;
  int trust_prompts_ = 0;
  std::vector<std::uint8_t> guides_;
  std::vector<std::uint8_t> resets_;
  std::optional<base::Sender<std::uint8_t>> reset_done_;
  host::HostRecord record_;
};

TEST_F(PrivacyFake, SystemAudioPromptsOnceThenGuidesAndAResetBringsAFreshPrompt) {
  auto host = make();
  host->handle(host::HostRequest(host::SYSTEM_AUDIO));
  EXPECT_EQ(prompts_, 1);
  EXPECT_TRUE(guides_.empty());
  host->handle(host::HostRequest(host::SYSTEM_AUDIO));
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(guides_, (std::vector<std::uint8_t>{3}));

  // A reset of list 2 that completes while the permission is still missing prompts again; a
  // second reset while it runs does nothing.
  host->handle(host::HostRequest::with_value(host::PERMISSION, 2, 2));
  host->handle(host::HostRequest::with_value(host::PERMISSION, 2, 2));
  EXPECT_EQ(resets_, (std::vector<std::uint8_t>{2}));
  ASSERT_TRUE(reset_done_->try_send(2));
  host->sync(record_);
  EXPECT_EQ(prompts_, 2);
  // Denied by then: the guide opens in place of a prompt.
  audio_ = 1;
  host->handle(host::HostRequest::with_value(host::PERMISSION, 2, 2));
  ASSERT_TRUE(reset_done_->try_send(2));
  host->sync(record_);
  EXPECT_EQ(prompts_, 2);
  EXPECT_EQ(guides_, (std::vector<std::uint8_t>{3, 3}));
  EXPECT_FALSE(record_.system_audio_granted);
}

TEST_F(PrivacyFake, AccessibilityAskedForGoesStaleInTheAppOrAfterTheSettings) {
  setup_bytes_ = 2U << 16;  // no event posting
  {
    auto host = make();
    host->handle(host::HostRequest::with_value(host::PERMISSION, 1, 1));
    EXPECT_EQ(guides_, (std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(pending_after(*host, 5s).empty());
    EXPECT_EQ(pending_after(*host, 1s), (std::vector<std::uint8_t>{1}));
  }
  {
    record_ = {};
    auto host = make();
    host->handle(host::HostRequest::with_value(host::PERMISSION, 1, 1));
    bits_ = 1 | 2;  // the settings in front
    EXPECT_TRUE(pending_after(*host, 10s).empty());
    bits_ = 4;  // back in the app
    EXPECT_TRUE(pending_after(*host, 1s).empty());
    EXPECT_TRUE(pending_after(*host, 1s).empty());
    EXPECT_EQ(pending_after(*host, 1s), (std::vector<std::uint8_t>{1}));
    // Granted: the list leaves both lists at the next periodic sync.
    record_.requested_lists = {1};
    setup_bytes_ = 0;
    EXPECT_TRUE(pending_after(*host, 1s).empty());
    EXPECT_TRUE(record_.requested_lists.empty());
    setup_bytes_ = 2U << 16;
    EXPECT_TRUE(pending_after(*host, 10s).empty()) << "the timer was cleared";
  }
}

// Linux: no framework, no stale entry, a reset done before it starts.
TEST_F(WindowHost, OnLinuxSystemAudioGuidesAndNothingGoesStale) {
  setup_bytes_ = 2U << 16;
  auto host = make();
  host::HostRecord record;
  EXPECT_EQ(host->handle(host::HostRequest(host::SYSTEM_AUDIO)), std::nullopt);
  host->handle(host::HostRequest::with_value(host::PERMISSION, 1, 1));
  host->handle(host::HostRequest::with_value(host::PERMISSION, 2, 1));
  host->sync(record);
  EXPECT_TRUE(record.system_audio_granted);
  // System audio, accessibility, and accessibility again once its reset (done at once) completed.
  EXPECT_EQ(linux_guides_, (std::vector<std::uint8_t>{3, 1, 1}));
  for (int i = 0; i < 10; ++i) {
    now_ += 1s;
    host->sync(record);
  }
  EXPECT_TRUE(record.pending_lists.empty());
}

TEST(CalendarStatus, TheShownStatusOfAnAnswer) {
  struct Case {
    std::int32_t status;
    bool granted;
    bool error;
    std::uint8_t shown;
  };
  const Case cases[] = {{0, true, false, 3}, {3, false, true, 3}, {0, false, false, 2}, {0, false, true, 0},
                        {1, false, false, 1}, {4, false, true, 4}, {9, false, false, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(calendar_status_shown(c.status, c.granted, c.error), c.shown) << c.status << c.granted << c.error;
  }
}

// A bridge whose access request waits until the test lets it answer full access.
struct HeldBridge {
  static inline std::atomic<int> calls{0};
  static inline std::latch* release = nullptr;
  static std::int32_t request_access(bool* granted, char** error) {
    ++calls;
    release->wait();
    *granted = true;
    *error = nullptr;
    return 3;
  }
  static void free_string(char*) {}
  static const calendar::Bridge& bridge() {
    static const calendar::Bridge b{nullptr, request_access, nullptr, nullptr, nullptr, free_string};
    return b;
  }
};

TEST_F(WindowHost, ConnectingTheCalendarAsksOnceAndRecordsTheConnection) {
  std::latch release(1);
  HeldBridge::release = &release;
  HeldBridge::calls = 0;
  bridge_ = &HeldBridge::bridge();
  auto host = make();
  host::HostRecord record;
  base::log::Capture log;
  host->handle(host::HostRequest(host::CALENDAR, 0));
  host->handle(host::HostRequest(host::CALENDAR, 0));
  EXPECT_EQ(log.find("calendar: connect clicked while the last connect is still running").size(), 1U);
  host->sync(record);
  EXPECT_TRUE(record.calendar_connecting);
  release.count_down();
  ASSERT_TRUE(support::eventually([&] {
    now_ += 1s;
    host->sync(record);
    return !record.calendar_connecting;
  }, 30s));
  EXPECT_EQ(HeldBridge::calls.load(), 1);
  EXPECT_EQ(record.calendar_status, 3);
  EXPECT_EQ(calendar_saves_, 1);
  EXPECT_EQ(record.calendar_error, std::nullopt);
}

// A calendar source the test scripts: full access, three calendars and one coming Zoom call.
struct ListedBridge {
  static inline std::atomic<std::int64_t> start_ms{0};
  static std::int32_t authorization() { return 3; }
  static std::int32_t request_access(bool* granted, char** error) {
    *granted = true;
    *error = nullptr;
    return 3;
  }
  static std::uint64_t change_count() { return 1; }
  static char* calendars() {
    return strdup(R"([{"id":"work","title":"Work","source":"Files"},{"id":"home","title":"Home","source":"Files"},)"
                  R"({"id":"team","title":"Team","source":""}])");
  }
  static char* events(double, double, std::int32_t) {
    const std::string start = std::to_string(start_ms.load());
    const std::string end = std::to_string(start_ms.load() + 1'800'000);
    return strdup((R"([{"id":"e1","calendar":"work","title":"  Design sync ","startMs":)" + start + R"(,"endMs":)" + end +
                   R"(,"allDay":false,"free":false,"cancelled":false,"declined":false,"attendees":["A","B"],)"
                   R"("location":"https://zoom.us/j/123456789"}])")
                      .c_str());
  }
  static void free_string(char* text) { std::free(text); }
  static const calendar::Bridge& bridge() {
    static const calendar::Bridge b{authorization, request_access, change_count, calendars, events, free_string};
    return b;
  }
};

// The host's reader lists the calendars and turns the coming events into the settings' rows.
TEST_F(WindowHost, TheCalendarReaderListsTheCalendarsAndTheComingMeetings) {
  app_settings::AppSettings settings;
  settings.meetings.enabled = true;
  settings.meetings.calendar.connected = true;
  app_settings::apply(settings);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ListedBridge::start_ms = now_ms + 600'000;
  bridge_ = &ListedBridge::bridge();
  auto host = make();
  host::HostRecord record;
  ASSERT_TRUE(support::eventually([&] {
    now_ += 1s;
    host->sync(record);
    return !record.upcoming.empty();
  }, 30s));
  ASSERT_EQ(record.calendars.size(), 3U);
  EXPECT_EQ(record.calendars[0].id, "work");
  EXPECT_EQ(record.calendars[2].title, "Team");
  EXPECT_EQ(record.calendar_status, 3);
  ASSERT_EQ(record.upcoming.size(), 1U);
  EXPECT_EQ(record.upcoming[0].title, "Design sync");
  EXPECT_EQ(record.upcoming[0].provider, 0);  // Zoom
  const auto start = static_cast<std::uint64_t>(ListedBridge::start_ms.load());
  EXPECT_EQ(record.upcoming[0].subtitle, kivra_ui::day_label(start, static_cast<std::uint64_t>(now_ms)) + " \u00B7 " + meeting::clock_label(start));
  // A sync with nothing new from the reader changes nothing; full access found without a
  // connect in this run writes no settings.
  now_ += 1s;
  EXPECT_FALSE(host->sync(record));
  EXPECT_EQ(calendar_saves_, 0);
  app_settings::apply(app_settings::AppSettings{});
}

TEST_F(WindowHost, ACalendarConnectionThatCannotBeSavedShowsWhy) {
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", scratch_.path().string());
  calendar_save_failure_ = "could not write settings.json";
  auto host = make();
  host::HostRecord record;
  host->handle(host::HostRequest(host::CALENDAR, 0));
  ASSERT_TRUE(support::eventually([&] {
    now_ += 1s;
    host->sync(record);
    return !record.calendar_connecting;
  }, 30s));
  // The real bridge made the folder, readable by its owner alone.
  EXPECT_EQ(record.calendar_status, 3);
  EXPECT_EQ(fs::status(scratch_ / "calendars").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(record.calendar_error, "could not write settings.json");
}

TEST_F(WindowHost, ACalendarsFolderThatCannotBeMadeGivesStatusZeroWithTheError) {
  support::write_file(scratch_ / "data", "not a folder");
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", (scratch_ / "data").string());
  auto host = make();
  host::HostRecord record;
  host->handle(host::HostRequest(host::CALENDAR, 0));
  ASSERT_TRUE(support::eventually([&] {
    now_ += 1s;
    host->sync(record);
    return !record.calendar_connecting;
  }, 30s));
  EXPECT_EQ(record.calendar_status, 0);
  EXPECT_TRUE(record.calendar_error);
  EXPECT_EQ(calendar_saves_, 0);
}

TEST_F(WindowHost, AChosenFolderIsSavedAndAFailedChooserShowsItsError) {
  auto host = make();
  host::HostRecord record;
  const auto meetings = host::HostRequest(host::MEETINGS, host::meetings::CHOOSE_TRANSCRIPTS_FOLDER);
  chooser_answer_ = scratch_ / "chosen";
  host->handle(meetings);
  ASSERT_TRUE(support::eventually([&] { return host->sync(record) && !saved_folders_.empty(); }, 30s));
  EXPECT_EQ(saved_folders_, (std::vector<std::pair<std::uint8_t, fs::path>>{{0, scratch_ / "chosen"}}));
  {
    std::lock_guard lock(chooser_mutex_);
    ASSERT_EQ(chooser_requests_.size(), 1U);
    EXPECT_EQ(chooser_requests_[0].kind, kivra::file_dialog::DialogKind::Folder);
    EXPECT_EQ(chooser_requests_[0].directory, scratch_ / "meetings");
  }
  chooser_answer_ = std::unexpected(kivra::file_dialog::FileDialogError{"File dialogs are unavailable"});
  host->handle(meetings);
  ASSERT_TRUE(support::eventually([&] {
    host->sync(record);
    return record.transcripts_folder_error.has_value();
  }, 30s));
  EXPECT_EQ(record.transcripts_folder_error, "File dialogs are unavailable");
  EXPECT_EQ(saved_folders_.size(), 1U);
}

// A desktop without a portal or zenity, and without a file manager: each failure is said as a
// sentence under the row, and a folder typed into its field is made and saved.
TEST_F(WindowHost, WithoutAChooserOrAFileManagerTheTranscriptsFolderIsTypedAndTheFailuresSaid) {
  open_file_ = [](const fs::path& folder) -> base::Result<void> {
    return std::unexpected(base::Report("xdg-open " + folder.string() + " exited with status 3"));
  };
  auto host = make();
  host::HostRecord record;
  chooser_answer_ = std::unexpected(kivra::file_dialog::FileDialogError{platform::file_chooser::kNoDialog});
  host->handle(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_CHOOSE_TRANSCRIPTS));
  ASSERT_TRUE(support::eventually([&] {
    host->sync(record);
    return record.transcripts_folder_error.has_value();
  }, 30s));
  EXPECT_EQ(record.transcripts_folder_error,
            "This desktop has no folder chooser. Type the folder's path below and press Return.");

  host->handle(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_REVEAL_TRANSCRIPTS));
  const std::string unopened = "No file manager opened the folder. It is " + (scratch_ / "meetings").string();
  EXPECT_TRUE(support::eventually([&] {
    host->sync(record);
    return record.transcripts_folder_error == unopened;
  }, 30s)) << record.transcripts_folder_error.value_or("(none)");

  struct Case {
    const char* name;
    std::string typed;
    std::optional<std::string> error;
    std::optional<fs::path> saved;
  };
  const std::vector<Case> cases = {
      {"a relative path", "notes", "Type the folder's whole path, starting with / or ~/.", std::nullopt},
      {"blank", "   ", "Type the folder's whole path, starting with / or ~/.", std::nullopt},
      {"a whole path, made", "  " + (scratch_ / "typed" / "deep").string() + " ", std::nullopt, scratch_ / "typed" / "deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saved_folders_.clear();
    host->handle(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_SET_TRANSCRIPTS, c.typed));
    host->sync(record);
    if (c.error) EXPECT_EQ(record.transcripts_folder_error, c.error);
    if (c.saved) {
      EXPECT_EQ(record.transcripts_folder_error, std::nullopt);
      EXPECT_EQ(saved_folders_, (std::vector<std::pair<std::uint8_t, fs::path>>{{0, *c.saved}}));
      EXPECT_TRUE(fs::is_directory(*c.saved));
    } else {
      EXPECT_TRUE(saved_folders_.empty());
    }
  }
}

// "Reveal" of the meetings settings: the transcripts folder is made when missing, and the
// desktop's opener gets that folder (not its parent) as its one argument.
TEST_F(WindowHost, RevealingTheTranscriptsFolderMakesItAndOpensTheFolderItself) {
  auto host = make();
  host::HostRecord record;
  ASSERT_FALSE(fs::exists(scratch_ / "meetings"));
  EXPECT_EQ(host->handle(host::HostRequest(host::FOLDER_REQUEST, 15)), std::nullopt);
  host->sync(record);
  EXPECT_EQ(record.transcripts_folder_error, std::nullopt);
  EXPECT_TRUE(fs::is_directory(scratch_ / "meetings"));
  ASSERT_EQ(revealed_.size(), 1U);
  // The reveal goes through the one opener, which gets the folder itself; a failing opener is
  // logged.
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  bool works = true;
  const desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    const std::scoped_lock lock(opened_mutex);
    opened.emplace_back(target);
    if (works) return {};
    return std::unexpected(base::Report("open failed for " + std::string(target) + ": no handler"));
  });
  const auto opened_count = [&] {
    const std::scoped_lock lock(opened_mutex);
    return opened.size();
  };
  base::log::Capture log;
  meeting::os::reveal_in_finder(revealed_[0]);
  ASSERT_TRUE(support::eventually([&] { return opened_count() == 1; }, 30s));
  {
    const std::scoped_lock lock(opened_mutex);
    works = false;
  }
  meeting::os::reveal_in_finder(revealed_[0] / "transcript.md");
  ASSERT_TRUE(support::eventually([&] { return !log.find("could not reveal meeting file").empty(); }, 30s));
  const std::scoped_lock lock(opened_mutex);
  EXPECT_EQ(opened, std::vector<std::string>(2, (scratch_ / "meetings").string()));
}

// The running app's folder store: the settings file gets the folder, with no runtime to tell.
TEST_F(WindowHost, TheAppsFolderStoreWritesTheTranscriptsFolderWithoutAShell) {
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", scratch_.path().string());
  const auto services = system_host_services(kivra::app::AppHandle::create());
  ASSERT_TRUE(services.save_folder(0, scratch_ / "chosen"));
  const auto stored = app_settings::persistence::read_settings(scratch_ / "settings.json", {}).value();
  EXPECT_EQ(stored.meetings.output_folder, (scratch_ / "chosen").string());
  app_settings::apply(app_settings::AppSettings{}, {});

  // A connected calendar is recorded in the same file.
  ASSERT_TRUE(services.save_calendar_connected());
  EXPECT_TRUE(app_settings::persistence::read_settings(scratch_ / "settings.json", {}).value().meetings.calendar.connected);
  app_settings::apply(app_settings::AppSettings{}, {});

  // Opening a meeting file hands the opener the absolute path.
  std::vector<std::string> opened;
  desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    return {};
  });
  ASSERT_TRUE(services.open_file("notes.md"));
  EXPECT_EQ(opened, (std::vector<std::string>{(fs::current_path() / "notes.md").string()}));
}

// "Open the calendar privacy settings" opens the calendars folder, where exported calendars go.
TEST_F(WindowHost, TheCalendarSettingsAreTheCalendarsFolder) {
  std::vector<std::string> opened;
  desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    return std::unexpected(base::Report("no file manager"));
  });
  HostServices s;
  s.calendars_folder = [this]() -> base::Result<fs::path> { return scratch_ / "calendars"; };
  MacosHost host(nullptr, std::move(s));
  base::log::Capture log;
  host.handle(host::HostRequest(host::CALENDAR, 1));
  EXPECT_EQ(opened, (std::vector<std::string>{(scratch_ / "calendars").string()}));
  EXPECT_TRUE(fs::is_directory(scratch_ / "calendars"));
  EXPECT_EQ(log.find("could not open the calendars folder").size(), 1U);
}

TEST_F(WindowHost, MeetingsRequestsGoToTheRecorderAndTheSpeakerLibrary) {
  namespace m = host::meetings;
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", scratch_.path().string());
  auto host = make();
  const auto request = [&](std::uint8_t sub_kind) { return host->handle(host::HostRequest(host::MEETINGS, sub_kind)); };
  EXPECT_EQ(request(m::START), "Tavrin's runtime is not running");
  auto [commands, recorder] = base::channel<meeting::MeetingCommand>(8);
  shell_.emplace();
  shell_->meetings = commands;
  EXPECT_EQ(request(m::START), std::nullopt);
  EXPECT_EQ(recorder.try_recv().value(), meeting::MeetingCommand(meeting::watcher::RecordRequest{}));
  for (auto sub_kind : {m::CANCEL_ADD_SPEAKER, m::STOP_PLAYBACK, m::UNDO}) EXPECT_EQ(request(sub_kind), std::nullopt);
  EXPECT_FALSE(recorder.try_recv());

  // One speaker is added at a time; a cancel sets the running one's flag.
  (void)kivra_ui::speakers::take_outcomes();
  auto running = kivra_ui::speakers::claim_add_slot("Ilo").value();
  host::HostRequest add(host::MEETINGS, m::ADD_SPEAKER, "Oru");
  add.detail = (scratch_ / "a.wav").string();
  EXPECT_EQ(host->handle(add), "A speaker is already being added");
  EXPECT_EQ(request(m::CANCEL_ADD_SPEAKER), std::nullopt);
  EXPECT_TRUE(running->cancelled());
  kivra_ui::speakers::release_add_slot(running);
  EXPECT_EQ(kivra_ui::speakers::take_finished_add(), running);

  // Remembering, renaming and forgetting answer at once; each job reports its outcome later.
  for (auto sub_kind : {m::SAVE_SPEAKER, m::CHANGE_SPEAKER, m::FORGET_SPEAKER}) EXPECT_EQ(request(sub_kind), std::nullopt);
  std::vector<kivra_ui::speakers::Outcome> outcomes;
  ASSERT_TRUE(support::eventually([&] {
    for (auto& outcome : kivra_ui::speakers::take_outcomes()) outcomes.push_back(std::move(outcome));
    return outcomes.size() == 3;
  }, 30s));
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.error) << "nothing of those is saved";
}

// This host shows no prompts of its own, so withdrawing one succeeds with nothing to do, even
// without the runtime that other requests need.
TEST(ShellMainHostRequests, AWithdrawnPromptIsANoOpWithoutTheRuntime) {
  ShellMainHost host(nullptr, std::nullopt);
  using Kind = kivra_ui::host::ShellRequest::Kind;
  EXPECT_EQ(host.handle(kivra_ui::host::ShellRequest(Kind::withdraw_host_prompt)), std::nullopt);
  EXPECT_NE(host.handle(kivra_ui::host::ShellRequest(Kind::settings_changed)), std::nullopt);
}

// At quit, with nothing left to restore, the wait ends at once.
TEST(WaitRestored, WithEveryGuardRestoredItReturnsAtOnce) {
  ASSERT_EQ(audio::recording_environment::registered_workers(), 0U);
  EXPECT_TRUE(audio::recording_environment::wait_restored(std::chrono::milliseconds(0)));
}

TEST(InputSources, SortedByNameThenIdentifierEachIdentifierOnce) {
  using keyboard_input_sources::InputSource;
  const std::vector<InputSource> listed{{"de", "German", {}}, {"us", "English (US)", {}}, {"de", "German", {"de"}},
                                        {"ee", "Estonian", {}}, {"au", "English (US)", {}}};
  EXPECT_EQ(keyboard_input_sources::sorted_sources(listed),
            (std::vector<InputSource>{{"au", "English (US)", {}}, {"us", "English (US)", {}}, {"ee", "Estonian", {}},
                                      {"de", "German", {}}}));
}

}  // namespace
}  // namespace tavrin::desktop_shell::window

namespace tavrin::desktop_shell::inline window {
namespace {

// The onboarding practice reads the event log through the host: nothing before the log's path is
// published, then the dictation records written while the practice runs, from the host's own
// reader, which a pause of the practice lets go; and the listener's tap failure of the shell.
TEST_F(WindowHost, TheOnboardingPracticeReadsTheEventLogThroughTheHost) {
  auto host = make();
  const auto line = [](std::uint64_t stamp, const char* phase) {
    return R"({"kind":"dictation","timestamp_ms":)" + std::to_string(stamp) + R"(,"phase":")" + phase + "\"}\n";
  };
  EXPECT_TRUE(host->poll_onboarding(true).empty()) << "no log published yet";
  event_log_ = scratch_ / "live.ndjson";
  support::write_file(*event_log_, line(1, "pasted"));  // older than the practice
  EXPECT_TRUE(host->poll_onboarding(true).empty());
  std::ofstream(*event_log_, std::ios::app) << line(base::unix_time_ms() + 1000, "started");
  using Input = desktop::onboarding::PracticeInput;
  EXPECT_EQ(host->poll_onboarding(true), (std::vector<Input>{{Input::Kind::DictationSignal, 0}}));
  EXPECT_TRUE(host->poll_onboarding(true).empty()) << "each record once";
  EXPECT_TRUE(host->poll_onboarding(false).empty());

  // The listener's tap failure reaches the practice through the published shell, once.
  shell_.emplace();
  shell_->event_tap = std::make_shared<desktop::EventTapFailure>();
  shell_->event_tap->report();
  const auto failed = host->poll_onboarding(false);
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].kind, Input::Kind::EventTapFailed);
  EXPECT_TRUE(host->poll_onboarding(false).empty()) << "taken by the first update";
}

}  // namespace
}  // namespace tavrin::desktop_shell::window
