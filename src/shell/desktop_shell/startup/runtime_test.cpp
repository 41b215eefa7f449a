#include "desktop_shell/startup/runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "desktop/runtime_handle.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop_shell::inline startup {
namespace {

using namespace std::chrono_literals;

// A manual clock that counts the waits begun on it: each is one wake of the thread.
class CountingClock final : public base::Clock {
 public:
  explicit CountingClock(std::shared_ptr<base::ManualClock> clock) : clock_(std::move(clock)) {}
  time_point now() const override { return clock_->now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) const override {
    waits_.fetch_add(1);
    return clock_->wait_until(lock, cv, deadline, ready);
  }
  int waits() const { return waits_.load(); }

 private:
  std::shared_ptr<base::ManualClock> clock_;
  mutable std::atomic<int> waits_{0};
};

// The runtime thread on a manual clock, with a scripted settings file, model preparation and
// setup state.
class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_.transcription.language = "et";
    disk_.keyboard_language.enabled = true;
    disk_.keyboard_language.mappings = {{"xkb:us", "en"}, {"xkb:de", "de"}, {"xkb:ee", "et"}};
  }
  void TearDown() override {
    if (thread_.joinable()) {
      (void)requests_.send(RuntimeRequest{RuntimeRequest::STOP, {}});
      release_ = true;
      thread_.join();
    }
  }

  void start(std::uint32_t setup_word = 1) {
    setup_word_ = setup_word;
    RuntimeServices services;
    services.clock = counting_;
    services.load_settings = [this]() -> base::Result<app_settings::AppSettings> {
      std::lock_guard lock(mutex_);
      if (load_fails_) return std::unexpected(base::Report("settings.json is invalid"));
      return disk_;
    };
    services.save_settings = [this](const app_settings::AppSettings& settings) -> base::Result<void> {
      std::lock_guard lock(mutex_);
      disk_ = settings;
      ++saves_;
      return {};
    };
    services.setup_state = [this](const app_settings::AppSettings&) { return setup_word_.load(); };
    services.prepare = [this](const std::string& language, bool, const std::atomic<bool>& cancel) {
      {
        std::lock_guard lock(mutex_);
        prepared_.push_back(language);
      }
      // A held preparation runs until it is cancelled (or the test ends).
      while (hold_ && !cancel && !release_) std::this_thread::sleep_for(1ms);
      if (cancel) cancelled_ = true;
      std::lock_guard lock(mutex_);
      return std::exchange(failure_, std::nullopt);
    };
    auto [sender, receiver] = base::unbounded_channel<RuntimeRequest>();
    requests_ = std::move(sender);
    auto [gate_sender, gate_receiver] = base::channel<WorkerMessage>(1);
    gate_.emplace(std::move(gate_receiver));
    RuntimeStart run{disk_, std::string("xkb:us"), std::move(receiver), std::move(gate_sender), status_, stop_,
                     false,  std::move(services)};
    thread_ = std::thread([run = std::move(run)]() mutable { run_runtime(std::move(run)); });
    ASSERT_TRUE(clock_->wait_for_waiters(1));
  }

  // 250 ms (or `by`) of the clock, with the thread back at its wait.
  void turn(std::chrono::milliseconds by = 250ms) {
    clock_->advance(by);
    ASSERT_TRUE(clock_->wait_for_waiters(1));
  }
  // Turns until `done` holds, for a generous number of turns of real work.
  template <class F>
  bool turns_until(F done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      turn();
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  void send(std::uint8_t kind, std::optional<std::string> text = std::nullopt) {
    ASSERT_TRUE(send_runtime_request(requests_, RuntimeRequest{kind, std::move(text)}));
  }
  std::vector<std::string> prepared() {
    std::lock_guard lock(mutex_);
    return prepared_;
  }
  std::string disk_language() {
    std::lock_guard lock(mutex_);
    return disk_.transcription.language;
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<CountingClock> counting_ = std::make_shared<CountingClock>(clock_);
  std::mutex mutex_;
  app_settings::AppSettings disk_;
  bool load_fails_ = false;
  int saves_ = 0;
  std::vector<std::string> prepared_;
  std::optional<std::string> failure_;  // the next preparation's error
  std::atomic<bool> hold_{false}, release_{false}, cancelled_{false};
  std::atomic<std::uint32_t> setup_word_{1};
  base::Sender<RuntimeRequest> requests_ = base::unbounded_channel<RuntimeRequest>().first;
  std::optional<base::Receiver<WorkerMessage>> gate_;
  std::shared_ptr<RuntimeStatus> status_ = std::make_shared<RuntimeStatus>();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

TEST_F(Runtime, ABurstOfLayoutChangesPreparesOnceForTheLast) {
  start();
  send(RuntimeRequest::INPUT_SOURCE_CHANGED, "xkb:de");
  turn();  // 250 ms: still within the burst
  send(RuntimeRequest::INPUT_SOURCE_CHANGED, "xkb:us");
  turn();
  EXPECT_TRUE(prepared().empty());
  ASSERT_TRUE(turns_until([&] { return disk_language() == "en"; }));
  EXPECT_EQ(prepared(), std::vector<std::string>{"en"});
  ASSERT_TRUE(turns_until([&] { auto s = status_->snapshot(); return s && s->language == "en" && !s->preparing; }));
}

TEST_F(Runtime, TheCurrentLanguageStartsNothingAndCancelsARunningPreparation) {
  start();
  send(RuntimeRequest::SELECT_LANGUAGE, "et");
  turn();
  turn();
  EXPECT_TRUE(prepared().empty());

  hold_ = true;
  send(RuntimeRequest::SELECT_LANGUAGE, "fr");
  ASSERT_TRUE(turns_until([&] { return prepared().size() == 1; }));
  // A layout whose language is the current one: the running preparation goes, none starts.
  send(RuntimeRequest::INPUT_SOURCE_CHANGED, "xkb:ee");
  ASSERT_TRUE(turns_until([&] { return cancelled_.load(); }));
  for (int i = 0; i < 4; ++i) turn();
  EXPECT_EQ(prepared(), std::vector<std::string>{"fr"});
  EXPECT_EQ(disk_language(), "et");
}

// A sign-in prepares the model without selecting a language: a cancelled one leaves its error,
// and the one after it that went through clears it.
TEST_F(Runtime, ASuccessfulPreparationClearsTheEarlierError) {
  start();
  {
    std::lock_guard lock(mutex_);
    failure_ = "sign-in canceled";
  }
  send(RuntimeRequest::PREPARE_MODEL, "et");
  ASSERT_TRUE(turns_until([&] {
    auto s = status_->snapshot();
    return s && s->model_error == std::optional<std::string>("sign-in canceled") && !s->preparing;
  }));
  send(RuntimeRequest::PREPARE_MODEL, "et");
  ASSERT_TRUE(turns_until([&] { return prepared().size() == 2; }));
  ASSERT_TRUE(turns_until([&] { auto s = status_->snapshot(); return s && !s->model_error && !s->preparing; }));
}

TEST_F(Runtime, AFailedReloadKeepsTheOldSettings) {
  base::log::Capture log;
  start();
  ASSERT_TRUE(turns_until([&] { return status_->snapshot() != nullptr; }));
  const auto before = status_->snapshot()->settings;
  {
    std::lock_guard lock(mutex_);
    load_fails_ = true;
    disk_.transcription.language = "fr";
  }
  send(RuntimeRequest::RELOAD_SETTINGS);
  ASSERT_TRUE(turns_until([&] { return !log.find("could not reload settings").empty(); }));
  EXPECT_EQ(log.find("could not reload settings").size(), 1u);
  EXPECT_EQ(status_->snapshot()->settings, before);

  // A reload that works and maps the current layout elsewhere switches at the next turn.
  {
    std::lock_guard lock(mutex_);
    load_fails_ = false;
    disk_.keyboard_language.mappings["xkb:us"] = "fi";
  }
  send(RuntimeRequest::RELOAD_SETTINGS);
  ASSERT_TRUE(turns_until([&] { return disk_language() == "fi"; }));
  EXPECT_EQ(prepared(), std::vector<std::string>{"fi"});
}

TEST_F(Runtime, TheGateOpensOnceSetupIsReadyAndTheStateFollowsTheListener) {
  int changes = 0;
  status_->subscribe([&] { ++changes; });
  start(/*microphone not yet asked*/ 0x0101);
  ASSERT_TRUE(turns_until([&] { return status_->snapshot() != nullptr; }));
  EXPECT_EQ(status_->snapshot()->state, "Waiting for setup");
  EXPECT_FALSE(status_->snapshot()->enabled);
  EXPECT_FALSE(gate_->try_recv());
  turn(1s);
  EXPECT_EQ(changes, 1);  // an unchanged snapshot tells nobody

  // Setup is looked at once a second while the gate waits, not at every 250 ms.
  setup_word_ = 1;
  turn(250ms);
  EXPECT_FALSE(gate_->try_recv());
  turn(750ms);
  EXPECT_TRUE(gate_->try_recv());
  EXPECT_EQ(status_->snapshot()->state, "Enabled");
  EXPECT_TRUE(status_->snapshot()->enabled);
  turn();
  EXPECT_EQ(gate_->try_recv().error(), base::TryRecvError::disconnected);  // opened once

  // The listener's failure is a request of its own: the state follows it without any turn.
  send(RuntimeRequest::LISTENER_FAILED, "no microphone");
  for (int i = 0; i < 30'000 && status_->snapshot()->state != "Stopped"; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(status_->snapshot()->state, "Stopped");
  EXPECT_EQ(status_->snapshot()->listener_error, "no microphone");
}

// With setup done and nothing preparing, the thread sleeps through the seconds: its only
// deadline is the idle turn, which also sees the stop flag.
TEST_F(Runtime, AnIdleRuntimeSleepsUntilTheIdleTurnWhichSeesTheStopFlag) {
  start();
  ASSERT_TRUE(turns_until([&] { auto s = status_->snapshot(); return s && s->state == "Enabled"; }));
  int changes = 0;
  status_->subscribe([&] { ++changes; });
  const int waits = counting_->waits();
  for (int i = 0; i < 59; ++i) turn(1s);
  EXPECT_EQ(counting_->waits(), waits) << "the thread woke before its idle turn";
  stop_->store(true);
  clock_->advance(1s);
  thread_.join();
  EXPECT_EQ(changes, 0);
}

TEST_F(Runtime, ARequestAfterTheEndIsRefusedAndTheStopFlagEndsTheThread) {
  start();
  stop_->store(true);
  send(RuntimeRequest::RELOAD_SETTINGS);  // any request wakes the thread, which then sees the flag
  thread_.join();
  auto refused = send_runtime_request(requests_, RuntimeRequest{RuntimeRequest::RELOAD_SETTINGS, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Tavrin's runtime stopped");
}

// The windows' view of the runtime follows its status from the start, and each change wakes them.
// The app's own save of a chosen language publishes it as well: the next take's request carries
// the language the file now holds, not the one the app started with.
TEST(RuntimeServicesOfTheApp, ASavedLanguageIsTheOneTheDictationReads) {
  support::TempDir data;
  support::ScopedEnv folder("TAVRIN_APPLICATION_SUPPORT_DIR", data.path().string());
  app_settings::AppSettings started;
  started.transcription.language = "et";
  app_settings::apply(started);
  auto chosen = started;
  chosen.transcription.language = "en";
  ASSERT_TRUE(app_runtime_services().save_settings(chosen));
  EXPECT_EQ(app_settings::transcription_language().language, "en");
  app_settings::apply(app_settings::AppSettings{});
}

TEST(RuntimeForWindows, TheWindowsSeeEverySnapshotAndAreWokenForEachChange) {
  auto status = std::make_shared<RuntimeStatus>();
  app_settings::AppSettings settings;
  settings.ui_language = "ru";
  status->publish(RuntimeSnapshot{.state = "Waiting for setup", .settings = settings});
  int wakes = 0;
  follow_for_windows(status, [&] { ++wakes; });
  auto seen = desktop::runtime_handle();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->state, "Waiting for setup");
  ASSERT_TRUE(seen->settings);
  EXPECT_EQ(seen->settings->ui_language, "ru");
  EXPECT_EQ(wakes, 0);
  status->update([](RuntimeSnapshot& s) { s.state = "Enabled"; });
  EXPECT_EQ(desktop::runtime_handle()->state, "Enabled");
  EXPECT_EQ(wakes, 1);
  status->publish(*status->snapshot());
  EXPECT_EQ(wakes, 1) << "an unchanged snapshot is no change";
  desktop::publish_runtime_status(nullptr);
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
