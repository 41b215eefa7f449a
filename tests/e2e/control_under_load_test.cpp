// Control commands of a running `tavrin app` on a loaded machine: with twice as many busy loops
// of the test's own as the cores it may run on, and the window drawing its first frames and the
// page switches the commands ask for, every command answers within a second, from the first one
// sent as soon as the app has published itself. What is timed is the answer as the command line's
// control side sees it, from its requests written to their replies read: the start of a client
// process (a sanitizer build's start-up, on a machine this loaded, can take a second by itself) is
// the machine's cost, not the app's, so one client process runs the commands one after another,
// each through a link of its own as a process of its own would.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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
  // Control commands run one after another by the command line's control side with its
  // stopwatch, in one process that reads them one a line.
  support::Outcome control(const std::vector<std::vector<std::string>>& commands) const {
    auto client = launch({"--each-line"});
    client.program = support::built(TAVRIN_CONTROL_CLIENT);
    for (const auto& args : commands) {
      for (const auto& arg : args) client.stdin_text += arg + " ";
      client.stdin_text += "\n";
    }
    // A bound, not a pace: each command's answer is timed by the client itself, and each waits
    // for the app no longer than the link lets it.
    client.timeout = std::chrono::minutes(10);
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

// One command's account from the client: what it wrote on standard error, up to and with the
// line that closes it ("tavrin_control_client: status S").
struct Answer {
  std::vector<std::string> args;
  int status = -1;
  std::string err;
};

// The accounts in the client's standard error, in the order the commands were given; a command
// the client did not close (it ended or was stopped first) has none.
std::vector<Answer> answers(const std::vector<std::vector<std::string>>& commands, const support::Outcome& outcome) {
  const std::string close = "tavrin_control_client: status ";
  std::vector<Answer> found;
  std::string err;
  std::istringstream lines(outcome.err);
  for (std::string line; std::getline(lines, line) && found.size() < commands.size();) {
    err += line + "\n";
    if (!line.starts_with(close)) continue;
    const auto digits = line.substr(close.size());
    found.push_back({commands[found.size()], digits.empty() ? -1 : std::stoi(digits), std::exchange(err, {})});
  }
  return found;
}

// How long the client says the command's answer took ("answered in MS ms" in its account); none
// when it did not say.
std::optional<std::chrono::milliseconds> answered_in(const Answer& answer) {
  const std::string mark = "answered in ";
  const auto at = answer.err.rfind(mark);
  if (at == std::string::npos) return std::nullopt;
  const auto digits = answer.err.substr(at + mark.size());
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  return std::chrono::milliseconds(std::stoll(digits));
}

// How one command went, for a failure's message.
std::string account(const Answer& answer) {
  std::string text;
  for (const auto& arg : answer.args) text += arg + " ";
  return text + "→ status " + std::to_string(answer.status) + "; standard error: " + answer.err;
}

// The command answered within a second, as its client timed it.
::testing::AssertionResult answered_within_a_second(const Answer& answer) {
  const auto took = answered_in(answer);
  if (!took) return ::testing::AssertionFailure() << "no time reported: " << account(answer);
  if (*took >= std::chrono::seconds(1))
    return ::testing::AssertionFailure() << "late, " << took->count() << " ms: " << account(answer);
  return ::testing::AssertionSuccess();
}

TEST_F(ControlUnderLoad, TwoHundredCommandsEachAnswerWithinASecondWhileTheWindowDraws) {
  Spinners load(2 * usable_cores());
  ASSERT_EQ(load.count(), static_cast<std::size_t>(2 * usable_cores()));
  support::Child app(launch({"app"}));
  ASSERT_TRUE(support::eventually([&] { return fs::exists(*data_ / "local-api.json"); }, 120s))
      << app.err_so_far() << process_log();

  // The first as soon as the app has published itself, while its window draws its first frames;
  // then the window's page switches keep the main thread drawing while the rest are answered.
  std::vector<std::vector<std::string>> commands{{"settings", "set", "sound_effects", "off"}};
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
  for (std::size_t i = 0; i < 200; ++i) commands.push_back(mix[i % mix.size()]);
  const auto client = control(commands);
  EXPECT_EQ(client.status, 0) << "the client's process ended after " << client.elapsed.count() << " ms"
                              << (client.timed_out ? " (timed out)" : "") << "; standard error: " << client.err;
  const auto answered = answers(commands, client);
  EXPECT_EQ(answered.size(), commands.size()) << "the commands the client accounted for; standard error: " << client.err;

  int late = 0;
  std::chrono::milliseconds slowest_answer{0};
  for (const auto& answer : answered) {
    slowest_answer = std::max(slowest_answer, answered_in(answer).value_or(std::chrono::milliseconds{0}));
    EXPECT_EQ(answer.status, 0) << account(answer);
    EXPECT_EQ(answer.err.find("didn't answer in time"), std::string::npos) << account(answer);
    if (const auto on_time = answered_within_a_second(answer); !on_time) {
      ++late;
      ADD_FAILURE() << on_time.message();
    }
  }
  EXPECT_EQ(late, 0);
  // For the run's record: how far the machine's start of a process and the client's whole run are
  // from the app's answers.
  RecordProperty("slowest_answer_ms", static_cast<int>(slowest_answer.count()));
  RecordProperty("client_process_ms", static_cast<int>(client.elapsed.count()));
  const auto quit = tavrin({"quit"});
  EXPECT_EQ(quit.status, 0) << quit.err << app.err_so_far() << process_log();
  EXPECT_EQ(app.wait(60s).status, 0) << app.err_so_far();
}

}  // namespace
