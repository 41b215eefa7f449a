// Control commands of a running `tavrin app` on a loaded machine: with twice as many busy loops
// of the test's own as the cores it may run on, and the window drawing its first frames and the
// page switches the commands ask for, every command answers within a second, from the first one
// sent as soon as the app has published itself. What is timed is the answer as the command line's
// control side sees it, from its requests written to their replies read: the start of a client
// process (a sanitizer build's start-up, on a machine this loaded, can take a second by itself) is
// the machine's cost, not the app's.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The cores this process may run on (fewer than the machine's when it is pinned).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Busy loops in child processes for as long as the object lives.
class Spinners {
 public:
  explicit Spinners(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Nothing but the loop: the child of a threaded process may call no more than this.
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;
  ~Spinners() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  std::size_t count() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

class ControlUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << display_.why();
    {
      // The data folder in memory where the system offers it: what is timed is the app's threads,
      // not the flushes of a disk that other programs of a shared machine hold up.
      std::error_code error;
      std::optional<support::ScopedEnv> in_memory;
      if (fs::is_directory("/dev/shm", error)) in_memory.emplace("TMPDIR", "/dev/shm");
      data_.emplace();
    }
    fs::create_directories(*data_ / "run");
    fs::permissions(*data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(*data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    support::write_file(*data_ / "onboarding-complete", "");
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_->path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (*data_ / "run").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    return l;
  }
  support::Outcome tavrin(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }
  // A control command run by the command line's control side with its stopwatch.
  support::Outcome control(std::vector<std::string> args) const {
    auto client = launch(std::move(args));
    client.program = support::built(TAVRIN_CONTROL_CLIENT);
    return support::run(client);
  }
  std::string process_log() const {
    std::error_code error;
    if (!fs::exists(*data_ / "logs" / "process.log", error)) return "";
    return support::read_file(*data_ / "logs" / "process.log");
  }

  x11test::Xvfb display_;
  std::optional<support::TempDir> data_;  // made in SetUp
};

// How long the client says the command's answer took ("answered in MS ms" on its last line of
// standard error); none when it did not say.
std::optional<std::chrono::milliseconds> answered_in(const support::Outcome& outcome) {
  const std::string mark = "answered in ";
  const auto at = outcome.err.rfind(mark);
  if (at == std::string::npos) return std::nullopt;
  const auto digits = outcome.err.substr(at + mark.size());
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  return std::chrono::milliseconds(std::stoll(digits));
}

// How one command went, for a failure's message.
std::string account(const std::vector<std::string>& args, const support::Outcome& outcome) {
  std::string text;
  for (const auto& arg : args) text += arg + " ";
  return text + "→ status " + std::to_string(outcome.status) + ", the client's process ended after " +
         std::to_string(outcome.elapsed.count()) + " ms" + (outcome.timed_out ? " (timed out)" : "") +
         "; standard error: " + outcome.err;
}

// The command answered within a second, as its client timed it.
::testing::AssertionResult answered_within_a_second(const std::vector<std::string>& args,
                                                    const support::Outcome& outcome) {
  const auto took = answered_in(outcome);
  if (!took) return ::testing::AssertionFailure() << "no time reported: " << account(args, outcome);
  if (*took >= std::chrono::seconds(1))
    return ::testing::AssertionFailure() << "late, " << took->count() << " ms: " << account(args, outcome);
  return ::testing::AssertionSuccess();
}

TEST_F(ControlUnderLoad, TwoHundredCommandsEachAnswerWithinASecondWhileTheWindowDraws) {
  Spinners load(2 * usable_cores());
  ASSERT_EQ(load.count(), static_cast<std::size_t>(2 * usable_cores()));
  support::Child app(launch({"app"}));
  ASSERT_TRUE(support::eventually([&] { return fs::exists(*data_ / "local-api.json"); }, 120s))
      << app.err_so_far() << process_log();

  // As soon as the app has published itself, while its window draws its first frames.
  const std::vector<std::string> first{"settings", "set", "sound_effects", "off"};
  const auto early = control(first);
  EXPECT_EQ(early.status, 0) << account(first, early);
  EXPECT_TRUE(answered_within_a_second(first, early));

  // The window's page switches keep the main thread drawing while the rest are answered.
  const std::vector<std::vector<std::string>> mix{
      {"status", "--json"},
      {"settings", "get", "sound_effects"},
      {"window", "show", "meetings"},
      {"settings", "set", "sound_effects", "on"},
      {"vocabulary", "list"},
      {"window", "show", "history"},
      {"history"},
      {"meetings", "list"},
      {"settings", "set", "sound_effects", "off"},
      {"annotate", "list"},
      {"window", "show", "dictation"},
      {"vocabulary", "add", "Kivra"},
  };
  int late = 0;
  std::chrono::milliseconds slowest_answer{0}, slowest_process{0};
  for (int i = 0; i < 200; ++i) {
    const auto& args = mix[static_cast<std::size_t>(i) % mix.size()];
    const auto outcome = control(args);
    slowest_answer = std::max(slowest_answer, answered_in(outcome).value_or(std::chrono::milliseconds{0}));
    slowest_process = std::max(slowest_process, outcome.elapsed);
    EXPECT_EQ(outcome.status, 0) << account(args, outcome);
    EXPECT_EQ(outcome.err.find("didn't answer in time"), std::string::npos) << account(args, outcome);
    if (const auto on_time = answered_within_a_second(args, outcome); !on_time) {
      ++late;
      ADD_FAILURE() << on_time.message();
    }
  }
  EXPECT_EQ(late, 0);
  // For the run's record: how far the machine's start of a process is from the app's answer.
  RecordProperty("slowest_answer_ms", static_cast<int>(slowest_answer.count()));
  RecordProperty("slowest_client_process_ms", static_cast<int>(slowest_process.count()));
  const auto quit = tavrin({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.err << app.err_so_far() << process_log();
  EXPECT_EQ(app.wait(60s).status, 0) << app.err_so_far();
}

}  // namespace
