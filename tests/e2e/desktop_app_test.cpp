// The desktop app as a user starts it: `tavrin app` under an X server of the test's own, without
// a window host, publishing itself for the command line and ending the same way whichever way it
// is asked to.

#include <gtest/gtest.h>
#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <set>
#include <string_view>

#include "base/file.hpp"
#include "support/cloud_standin.hpp"
#include "support/nlohmann_json.hpp"
#include "support/raw_http.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class DesktopApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    return l;
  }
  // Starts `tavrin app --hidden` (or the given arguments) and waits for its discovery file.
  void start(std::vector<std::string> args = {"app", "--hidden"}) {
    app_.emplace(launch(std::move(args)));
    ASSERT_TRUE(support::eventually([&] { return fs::exists(discovery()); })) << app_->err_so_far();
    app_->time_from_now();
  }
  fs::path discovery() const { return data_ / "local-api.json"; }
  std::string process_log() const { return support::read_file(data_ / "logs" / "process.log"); }
  std::set<std::string> thread_names() const {
    std::set<std::string> names;
    for (const auto& id : support::thread_ids(app_->pid())) names.insert(support::thread_name(app_->pid(), id));
    return names;
  }

  std::optional<x11test::Xvfb> display_{std::in_place};
  support::TempDir data_;
  std::optional<support::Child> app_;
};

std::string last_line(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(DesktopApp, PublishesItselfAndEndsTheSameWayForEveryQuit) {
  // Each with the line that says why the event loop ended: the signal and its sender, or the quit.
  struct Way {
    const char* name;
    std::function<void()> quit;
    std::string why;
  };
  const std::string sender = " sender_pid=" + std::to_string(::getpid());
  const Way ways[] = {
      {"SIGTERM", [this] { app_->signal(SIGTERM); }, "stopping on a signal signal=\"TERM\"" + sender},
      {"SIGINT", [this] { app_->signal(SIGINT); }, "stopping on a signal signal=\"INT\"" + sender},
      {"tavrin quit", [this] {
         const auto quit = support::run(launch({"quit"}));
         EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
       }, "desktop event loop ended reason=\"the app asked to quit\""},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const std::size_t earlier = process_log().size();
    start();
    const auto document = nlohmann::json::parse(support::read_file(discovery()));
    EXPECT_EQ(document["pid"], app_->pid());
    EXPECT_GT(document["port"].get<int>(), 0);
    EXPECT_FALSE(document["token"].get<std::string>().empty());
    EXPECT_TRUE(document.contains("apiVersion"));
    struct stat info {};
    ASSERT_EQ(::stat((data_ / "logs" / "live.ndjson").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The discovery file comes before the later workers start.
    const std::set<std::string> expected{"procwatch",      "event-writer",   "tavrin-meetings", "tavrin-listener",
                                         "tavrin-runtime", "tavrin-control", "tavrin-meeting-", "tavrin-develope"};
    std::set<std::string> names;
    EXPECT_TRUE(support::eventually([&] {
      names = thread_names();
      return std::ranges::includes(names, expected);
    })) << testing::PrintToString(names);

    way.quit();
    const auto ended = app_->wait(30s);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_FALSE(fs::exists(discovery()));
    EXPECT_NE(last_line(process_log()).find("Tavrin stopped"), std::string::npos) << process_log();
    const auto log = process_log();
    const auto this_run = log.substr(std::min(earlier, log.size()));
    EXPECT_NE(this_run.find(way.why), std::string::npos) << this_run;
    EXPECT_NE(this_run.find("desktop event loop ended"), std::string::npos) << this_run;
    EXPECT_EQ(process_log().find("Tavrin stopped before its workers finished"), std::string::npos);
    EXPECT_EQ(ended.err.find("the desktop app is not available"), std::string::npos);
    app_.reset();
  }
}

TEST_F(DesktopApp, SignedInWithTheFixtureMicrophoneItDictatesForAnotherProgram) {
  write_signed_in_account(data_.path());
  write_settings_without_language_detection(data_.path());
  support::write_file(data_ / "onboarding-complete", "");
  // Two seconds of a tone as the microphone.
  support::Launch sox;
  sox.program = "/usr/bin/sox";
  sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data_ / "tone.wav").string(), "synth", "2", "sine", "440"};
  ASSERT_EQ(support::run(sox).status, 0);
  support::CloudStandIn standin;
  standin.script("POST", "/api/v1/speech-to-text", {{{"status", 200}, {"json", {{"text", "dictated through the app"}}}}});
  auto l = launch({"app", "--hidden"});
  l.env["TAVRIN_URL"] = standin.url();
  l.env["TAVRIN_AUDIO_FIXTURE"] = (data_ / "tone.wav").string();
  l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  app_.emplace(l);
  ASSERT_TRUE(support::eventually([&] { return fs::exists(discovery()); })) << app_->err_so_far();

  const auto status = support::run(launch({"status", "--json"}));
  ASSERT_EQ(status.status, 0) << status.err;
  const auto report = nlohmann::json::parse(status.out);
  EXPECT_EQ(report["permissions"]["microphone"], "ready") << status.out;

  const auto document = nlohmann::json::parse(support::read_file(discovery()));
  const auto port = document["port"].get<std::uint16_t>();
  const auto token = document["token"].get<std::string>();
  const std::string body = R"({"source":"e2e"})";
  std::string started;
  // The listener starts once the runtime opened its setup gate; a start before that is refused.
  ASSERT_TRUE(support::eventually([&] {
    started = support::raw_exchange(port, "POST /dictations HTTP/1.1\r\nAuthorization: Bearer " + token +
                                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
    return support::status_line(started) == "HTTP/1.1 201 Created";
  })) << started << app_->err_so_far();
  const auto answer = nlohmann::json::parse(support::body_of(started));
  std::this_thread::sleep_for(1500ms);
  const auto finished = support::raw_exchange(
      port,
      "POST /dictations/" + std::to_string(answer["id"].get<std::uint64_t>()) +
          "/finish HTTP/1.1\r\nAuthorization: Bearer " + token +
          "\r\nx-tavrin-dictation-token: " + answer["ownerToken"].get<std::string>() + "\r\n\r\n",
      20s);
  ASSERT_EQ(support::status_line(finished), "HTTP/1.1 200 OK") << finished;
  EXPECT_EQ(nlohmann::json::parse(support::body_of(finished))["transcript"], "dictated through the app");

  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait(30s).status, 0);
}

// The second launch may come while the first is still starting: right after its discovery file
// is out, long before its window and menus exist. The request waits for them.
TEST_F(DesktopApp, ASecondLaunchReopensTheFirstAndEnds) {
  for (const char* pause : {"", "local API@3000"}) {
    SCOPED_TRACE(pause);
    auto first = launch({"app", "--hidden"});
    if (*pause != '\0') first.env["TAVRIN_STARTUP_PAUSE"] = pause;
    app_.emplace(first);
    ASSERT_TRUE(support::eventually([&] { return fs::exists(discovery()); })) << app_->err_so_far();
    const auto second = support::run(launch({"app"}));
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another listener runtime is already running"), std::string::npos) << second.err;
    EXPECT_TRUE(support::eventually([&] { return process_log().find("reopen from a second launch") != std::string::npos; }, 60s))
        << process_log();
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(30s).status, 0);
    app_.reset();
    fs::remove(data_ / "logs" / "process.log");
  }
}

TEST_F(DesktopApp, TheEndOfTheSessionEndsItTheSameWay) {
  start();
  ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; }));
  app_->time_from_now();  // the bound is the exit's own deadline, counted from the loss
  display_.reset();       // the X server goes away under the app
  const auto ended = app_->wait(30s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_LT(ended.elapsed, 5s);
  EXPECT_FALSE(fs::exists(discovery()));
  EXPECT_NE(last_line(process_log()).find("Tavrin stopped"), std::string::npos) << process_log();
}

TEST_F(DesktopApp, ABareTavrinRunsTheApp) {
  start({});
  // The app, not its start-up: the loop runs before the quit is asked.
  ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; }));
  app_->signal(SIGTERM);
  const auto ended = app_->wait(30s);
  EXPECT_EQ(ended.status, 0) << ended.err;
}

// Processes other than this test's that carry `data` in their environment: what the app started
// and left running.
std::vector<std::string> processes_started_for(const fs::path& data) {
  const std::string mark = "TAVRIN_APPLICATION_SUPPORT_DIR=" + data.string();
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto environment = base::file::read_file(entry.path() / "environ");
    if (!environment) continue;
    std::string_view rest(*environment);
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      if (rest.substr(0, end) == mark) {
        found.push_back(entry.path().filename().string() + " " +
                        base::file::read_file(entry.path() / "comm").value_or("?"));
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return found;
}

// A quit asked while start-up is at any of its steps ends the app the one orderly way once the
// loop runs, and nothing the app started stays behind (without a session bus the window library
// launched none, whose launch could leave the loop waiting for ever).
TEST_F(DesktopApp, AQuitDuringStartUpEndsItTheSameWay) {
  const char* steps[] = {"history", "local API", "meetings", "shell handle", "runtime",
                         "app",     "windows",   "bridges",  "shutdown",     "turn"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    auto l = launch({});
    l.env["TAVRIN_STARTUP_PAUSE"] = step;
    l.unset_env.push_back("DBUS_SESSION_BUS_ADDRESS");
    app_.emplace(l);
    ASSERT_TRUE(support::eventually([&] { return process_log().find("start-up paused") != std::string::npos; }))
        << app_->err_so_far();
    app_->signal(SIGTERM);
    const auto ended = app_->wait(30s);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_FALSE(fs::exists(discovery()));
    EXPECT_NE(last_line(process_log()).find("Tavrin stopped"), std::string::npos) << process_log();
    EXPECT_EQ(process_log().find("Tavrin stopped before its workers finished"), std::string::npos);
    app_.reset();
    fs::remove(data_ / "logs" / "process.log");
  }
  EXPECT_TRUE(support::eventually([&] { return processes_started_for(data_.path()).empty(); }))
      << testing::PrintToString(processes_started_for(data_.path()));
}

// The display going away during start-up is the end of the session too: the loop does not start,
// and the app ends the one orderly way. Another server then taking the freed display number (a
// parallel test's, or a new session's) is not the app's session, whether the loss came before
// the app's lost-display handling was in place ("history") or after it ("turn").
TEST_F(DesktopApp, TheDisplayGoingAwayBeforeTheLoopEndsItTheSameWay) {
  for (const char* step : {"history", "turn"}) {
    SCOPED_TRACE(step);
    auto l = launch({"app", "--hidden"});
    l.env["TAVRIN_STARTUP_PAUSE"] = std::string(step) + "@3000";
    l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    app_.emplace(l);
    ASSERT_TRUE(support::eventually([&] { return process_log().find("start-up paused") != std::string::npos; }))
        << app_->err_so_far();
    if (std::string_view(step) == "turn") ASSERT_TRUE(fs::exists(discovery()));
    const std::string number = display_->display();
    display_.reset();
    // A parallel test's server may take the number first; the app must not start on that one either.
    display_.emplace(std::vector<std::string>{number});
    const auto ended = app_->wait(30s);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_FALSE(fs::exists(discovery()));
    const auto log = process_log();
    EXPECT_NE(last_line(log).find("Tavrin stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find("desktop event loop running"), std::string::npos) << log;
    app_.reset();
    fs::remove(data_ / "logs" / "process.log");
    if (!display_->ok()) display_.emplace();
  }
}

TEST_F(DesktopApp, BadStartsEndBeforeAnythingIsPublished) {
  fs::create_directories(data_ / "logs" / "live.ndjson");
  const auto folder_log = support::run(launch({"app", "--hidden"}));
  EXPECT_EQ(folder_log.status, 1);
  EXPECT_TRUE(folder_log.err.starts_with("Error: ")) << folder_log.err;
  EXPECT_NE(folder_log.err.find("event log"), std::string::npos) << folder_log.err;
  EXPECT_FALSE(fs::exists(discovery()));
  fs::remove_all(data_ / "logs" / "live.ndjson");

  auto no_display = launch({"app", "--hidden"});
  no_display.unset_env.push_back("DISPLAY");
  const auto without = support::run(no_display);
  EXPECT_EQ(without.status, 1);
  EXPECT_TRUE(without.err.starts_with("Error: no keyboard layout input source is available")) << without.err;
  EXPECT_FALSE(fs::exists(discovery()));
}

#ifdef TAVRIN_DEVELOPER_CHANNEL
// Settings that cannot be read: the app starts with defaults and its main window, which shows why,
// opens at launch (code 0) even when asked to start hidden with onboarding complete.
TEST_F(DesktopApp, AFailingSettingsLoadStartsWithDefaultsAndTellsTheWindow) {
  write_settings_without_language_detection(data_.path());
  support::write_file(data_ / "onboarding-complete", "");
  auto l = launch({"app", "--hidden"});
  l.env["TAVRIN_TEST_SETTINGS_LOAD"] = "fail";
  l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  app_.emplace(l);
  ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop app started") != std::string::npos; }))
      << app_->err_so_far();
  const auto log = process_log();
  // The window's own state shows the failure; nothing is queued for it beside that.
  EXPECT_EQ(log.find("notice queued for the main window"), std::string::npos) << log;
  EXPECT_NE(log.find("desktop app started launch=0"), std::string::npos) << log;
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait(30s).status, 0);
}

// The layout on the X server decides the dictation language: `setxkbmap de` reaches the runtime
// as the new input source, and with the model ready the mapped language is saved.
TEST_F(DesktopApp, ALayoutChangeOnTheServerSelectsItsMappedLanguage) {
  if (!x11test::have("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed";
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "transcription": {"language": "en"},)"
                      R"( "keyboard_language": {"enabled": true, "mappings": {"de": "de"}}})");
  support::write_file(data_ / "onboarding-complete", "");
  // Setup ready (signed in through the stand-in, the fixture as the microphone), so that the
  // listener runs and its keyboard watch sees the server's layout change.
  write_signed_in_account(data_.path());
  support::Launch sox;
  sox.program = "/usr/bin/sox";
  sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data_ / "silence.wav").string(), "trim", "0", "1"};
  ASSERT_EQ(support::run(sox).status, 0);
  support::CloudStandIn standin;
  auto l = launch({"app", "--hidden"});
  l.env["TAVRIN_URL"] = standin.url();
  l.env["TAVRIN_AUDIO_FIXTURE"] = (data_ / "silence.wav").string();
  l.env["TAVRIN_TEST_MODEL"] = "ready";
  l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  app_.emplace(l);
  ASSERT_TRUE(support::eventually([&] { return fs::exists(discovery()); })) << app_->err_so_far();
  ASSERT_TRUE(support::eventually([&] {
    const auto status = support::run(launch({"status", "--json"}));
    return status.status == 0 && nlohmann::json::parse(status.out)["listener"]["running"] == true;
  })) << process_log();
  EXPECT_EQ(nlohmann::json::parse(support::read_file(data_ / "settings.json"))["transcription"]["language"], "en");
  support::Launch layout;
  layout.program = x11test::find_program("setxkbmap");
  layout.args = {"de"};
  ASSERT_EQ(support::run(layout).status, 0);
  EXPECT_TRUE(support::eventually([&] { return process_log().find("input source changed source=\"de\"") != std::string::npos; }))
      << process_log();
  EXPECT_TRUE(support::eventually([&] {
    const auto settings = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
    return !settings.is_discarded() && settings["transcription"]["language"] == "de";
  })) << support::read_file(data_ / "settings.json") << process_log();
  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait(30s).status, 0);
}
#endif

}  // namespace
