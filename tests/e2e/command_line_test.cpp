// The command-line client as a user or a script meets it: the replies and exit codes with and
// without a running app (a scripted local API, or the test app), settings applied here, and the
// log viewer at the end of a pipe.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/http_server.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "tavrin_" + std::string(64, 'd');
const std::string kNotRunning = "tavrin: Tavrin is not running; run `tavrin start`\n";

class CommandLine : public ::testing::Test {
 protected:
  support::Outcome tavrin(std::vector<std::string> args, std::string stdin_text = "") const {
    auto launch = tavrin_launch(data_.path(), std::move(args));
    launch.stdin_text = std::move(stdin_text);
    return support::run(launch);
  }
  void discover(std::uint16_t port, pid_t pid = ::getpid()) const {
    support::write_file(data() / "local-api.json", "{\"port\":" + std::to_string(port) + ",\"token\":\"" + kToken +
                                                       "\",\"apiVersion\":\"2\",\"pid\":" + std::to_string(pid) +
                                                       "}\n");
  }
  static std::uint16_t port_of(const support::LoopbackServer& server) {
    const std::string url = server.url("");
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
  fs::path data() const { return data_.path(); }
  support::TempDir data_;
};

TEST_F(CommandLine, EverySendingRowExitsThreeWithoutAnApp) {
  const std::vector<std::vector<std::string>> rows = {
      {"status"}, {"quit"}, {"dictation", "toggle"}, {"dictation", "stop", "--print"}, {"paste-last"},
      {"screenshot"}, {"settings", "list"}, {"settings", "get", "meetings"}, {"settings", "set", "a", "b"},
      {"model", "use", "tavrin"}, {"window", "show"}, {"window", "hide"}, {"window", "story", "s"},
      {"onboarding", "reset"}, {"check-for-updates"}, {"launch-at-login"}, {"vocabulary", "list"},
      {"vocabulary", "add", "t"}, {"vocabulary", "remove", "t"}, {"replacements", "list"},
      {"replacements", "add", "a", "b"}, {"replacements", "remove", "a"}, {"history", "clear", "--yes"},
      {"meetings", "record"}, {"meetings", "stop"}, {"meetings", "copy-last"}, {"annotate", "status"},
      {"annotate", "list"}, {"annotate", "show", "latest"},
      // An alias of the Parts: `capture` is `annotate`.
      {"capture", "list"},
  };
  for (const auto& row : rows) {
    std::string words;
    for (const auto& w : row) words += w + " ";
    SCOPED_TRACE(words);
    const auto run = tavrin(row);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kNotRunning);
  }
  const auto json = tavrin({"status", "--json"});
  EXPECT_EQ(json.status, 3);
  EXPECT_EQ(json.out,
            "{\n  \"version\": 5,\n  \"status\": \"error\",\n  \"code\": \"not-running\",\n  \"message\": \"Tavrin is "
            "not running; run `tavrin start`\"\n}\n");

  // A discovery file whose process is gone is no app either, and nothing waits for it.
  const pid_t gone = [] {
    support::Launch launch;
    launch.program = "/bin/true";
    support::Child child(launch);
    const pid_t pid = child.pid();
    child.wait();
    return pid;
  }();
  discover(1, gone);
  const auto stale = tavrin({"status"});
  EXPECT_EQ(stale.status, 3);
  EXPECT_EQ(stale.err, kNotRunning);
  EXPECT_LT(stale.elapsed, 10s);
}

TEST_F(CommandLine, RowsAnsweredWithoutTheApp) {
  const auto print = tavrin({"dictation", "start", "--print"});
  EXPECT_EQ(print.status, 2);
  EXPECT_EQ(print.err, "tavrin: --print works only with `tavrin dictation stop`\n");
  const auto clear = tavrin({"history", "clear"});
  EXPECT_EQ(clear.status, 1);
  EXPECT_EQ(clear.err, "tavrin: this deletes every retained dictation; pass --yes to clear history\n");
  const auto clear_json = tavrin({"history", "clear", "--json"});
  EXPECT_EQ(clear_json.status, 1);
  EXPECT_EQ(nlohmann::json::parse(clear_json.out)["code"], "confirmation-required");
  const auto experiments = tavrin({"experiments", "on", "x", "--verbose"});
  EXPECT_EQ(experiments.status, 0);
  EXPECT_EQ(experiments.out, "Experiments are now Labs: tavrin labs, tavrin labs on|off <feature>\n");
  const auto version = tavrin({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.ends_with("1.0.4\n")) << version.out;
  for (const char* parent : {"meetings", "settings", "onboarding"}) {
    const auto help = tavrin({parent});
    EXPECT_EQ(help.status, 2) << parent;
    EXPECT_EQ(help.out, "") << parent;
    EXPECT_NE(help.err.find("Usage: tavrin "), std::string::npos) << parent << help.err;
  }
}

TEST_F(CommandLine, AnUnknownLabsFeatureListsWhatThisLinuxBuildOffers) {
  const auto unknown = tavrin({"labs", "on", "nope"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_TRUE(unknown.err.starts_with("tavrin: unknown Labs feature nope; this Tavrin has: ")) << unknown.err;
  EXPECT_TRUE(unknown.err.ends_with(", more-call-apps\n")) << "no annotate-replay without clip buffering: " << unknown.err;
  EXPECT_EQ(unknown.err.find("share-shortcut"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.err.find("hide-menu-bar-icon"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("gnome-meeting-capsules"), std::string::npos) << unknown.err;
}

// The command line speaks the window's language: "settings.json"'s `ui_language`, and without
// one the system's (English here), in its usage errors, its replies and its help alike.
TEST_F(CommandLine, SpeaksTheLanguageOfTheSettings) {
  const auto in_locale = [&](std::vector<std::string> args) {
    auto launch = tavrin_launch(data(), std::move(args));
    launch.unset_env = {"SPDLOG_LEVEL", "LANGUAGE", "LC_MESSAGES"};
    launch.env["LC_ALL"] = "en_US.UTF-8";
    return support::run(launch);
  };
  const auto english = in_locale({"dictation", "start", "--print"});
  EXPECT_EQ(english.status, 2);
  EXPECT_EQ(english.err, "tavrin: --print works only with `tavrin dictation stop`\n");

  support::write_file(data() / "settings.json", R"({"ui_language": "et"})");
  const auto estonian = in_locale({"dictation", "start", "--print"});
  EXPECT_EQ(estonian.status, 2);
  EXPECT_EQ(estonian.err, "tavrin: --print töötab ainult koos käsuga `tavrin dictation stop`\n");
  const auto not_running = in_locale({"status"});
  EXPECT_EQ(not_running.status, 3);
  EXPECT_EQ(not_running.err, "tavrin: Tavrin ei tööta; käivita `tavrin start`\n");
  const auto help = in_locale({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Kohalik, jälgitav häälega juhtimine"), std::string::npos) << help.out;

  support::write_file(data() / "settings.json", R"({"ui_language": "ru"})");
  const auto russian = in_locale({"history", "clear"});
  EXPECT_EQ(russian.status, 1);
  EXPECT_EQ(russian.err, "tavrin: это удалит все сохранённые диктовки; чтобы очистить историю, добавьте --yes\n");

  // A damaged file means the system's language, and never a failed command.
  support::write_file(data() / "settings.json", "{\"ui_language\": ");
  const auto damaged = in_locale({"dictation", "start", "--print"});
  EXPECT_EQ(damaged.status, 2);
  EXPECT_EQ(damaged.err, "tavrin: --print works only with `tavrin dictation stop`\n");
}

// The replay's help tells a Linux user what the replay needs here, in each language.
TEST_F(CommandLine, TheReplayHelpSaysWhatLinuxHas) {
  const std::pair<const char*, const char*> languages[] = {
      {"en", "(`labs.annotate_replay`; needs an X display)"},
      {"et", "(`labs.annotate_replay`; vajab X-i ekraani)"},
      {"ru", "(`labs.annotate_replay`; нужен дисплей X)"},
  };
  for (const auto& [language, said] : languages) {
    support::write_file(data() / "settings.json", std::string(R"({"ui_language": ")") + language + R"("})");
    const auto help = tavrin({"annotate", "replay", "--help"});
    EXPECT_EQ(help.status, 0) << language << help.err;
    EXPECT_NE(help.out.find(said), std::string::npos) << language << "\n" << help.out;
    EXPECT_EQ(help.out.find("macOS"), std::string::npos) << language << "\n" << help.out;
  }
}

TEST_F(CommandLine, SettingsApplyWritesTheFileHereWhenNoAppRuns) {
  const auto settings = data() / "settings.json";
  // A file saved with the defaults holds their interface language, Estonian, which the command
  // line then speaks; these checks read the English texts.
  support::write_file(settings, R"({"ui_language": "en"})");
  const auto first = tavrin({"settings", "apply", "-"}, R"({"meetings.enabled": false})");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Applied 1 settings\n");
  const std::string written = support::read_file(settings);
  EXPECT_NE(written.find(R"("enabled": false)"), std::string::npos) << written;

  const auto again = tavrin({"settings", "apply", "-"}, R"({"meetings.enabled": false})");
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Every setting already has its value\n");
  EXPECT_EQ(support::read_file(settings), written);

  support::write_file(data() / "array.json", "[1]");
  const auto array = tavrin({"settings", "apply", (data() / "array.json").string()});
  EXPECT_EQ(array.status, 1);
  EXPECT_TRUE(array.err.starts_with("tavrin: expected a JSON object of settings: ")) << array.err;
  const auto missing = tavrin({"settings", "apply", "/nope"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("tavrin: couldn't read /nope: ")) << missing.err;
  const auto refused = tavrin({"settings", "apply", "-", "--json"}, R"({"meetings.enabled": 7})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(nlohmann::json::parse(refused.out)["code"], "invalid-value") << refused.out;
  EXPECT_EQ(support::read_file(settings), written);
}

const std::string kStatus =
    R"({"version":5,"status":"status","app_version":"1.0.4","pid":4242,"memory_footprint_bytes":52000000,)"
    R"("listener":{"running":true,"status":"Listening","shortcuts":[]},)"
    R"("capture":{"state":"idle","recording":null,"pending_jobs":1},)"
    R"("meeting":{"state":"recording","title":"Weekly sync","elapsed_seconds":3725},)"
    R"("model":{"id":"tavrin","name":"Tavrin","language":"et","installed":true,"error":null},)"
    R"("speech_detector":"ready",)"
    R"("features":{"meetings":true,"release_microphone_while_idle":false,"history_retention":"forever"},)"
    R"("permissions":{"ready":false,"microphone":"needs-settings","accessibility":"ready","transcription_model":true},)"
    R"("window":{"open":true,"pane":"history"},"update":"current","labs":["copy-only","smart-spacing"],)"
    R"("capabilities":{"terminal_paste":true}})";

TEST_F(CommandLine, PrintsTheScriptedAppsRepliesAndTheirExitCodes) {
  std::string status = kStatus;
  support::LoopbackServer server([&](const support::Seen& seen, std::size_t) {
    const auto request = nlohmann::json::parse(seen.body);
    const std::string command = request["command"];
    std::string body = R"({"version":5,"status":"done","message":"ok","changed":true})";
    if (command == "status") body = status;
    if (command == "settings-get") {
      body = R"({"version":5,"status":"settings","settings":[)"
             R"({"key":"a","value":")" + std::string(61, 'x') + R"(","kind":"text","choices":[],"writable":true,"about":"","available":true},)"
             R"({"key":"longer_key","value":")" + std::string(60, 'y') + R"(","kind":"text","choices":[],"writable":false,"about":"","available":true}]})";
    }
    if (command == "dictation") body = R"({"version":5,"status":"error","code":"no-speech","message":"no speech was recorded; nothing to print"})";
    if (command == "meeting-stop") body = R"({"version":5,"status":"error","code":"failed","message":"T: E"})";
    return support::Reply{200, {}, body, {}};
  });
  discover(port_of(server));

  const auto text = tavrin({"status"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, support::read_file(support::in_tree("tests/e2e/golden/status.txt")));
  status.replace(status.find("3725"), 4, "59");
  EXPECT_NE(tavrin({"status"}).out.find("Meeting      recording “Weekly sync” for 0:59\n"), std::string::npos);

  const auto rows = tavrin({"settings", "list"});
  EXPECT_EQ(rows.out, "a           " + std::string(59, 'x') + "…\nlonger_key  " + std::string(60, 'y') +
                          "  (read-only)\n");

  const auto no_speech = tavrin({"dictation", "stop", "--print"});
  EXPECT_EQ(no_speech.status, 4);
  EXPECT_EQ(no_speech.err, "tavrin: no speech was recorded; nothing to print\n");
  const auto failed = tavrin({"meetings", "stop"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "tavrin: T: E\n");

  const auto added = tavrin({"vocabulary", "add", "t", "--sounds-like", "a,b"});
  EXPECT_EQ(added.status, 0) << added.err;
  const auto seen = server.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().authorization, "Bearer " + kToken);
  const auto request = nlohmann::json::parse(seen.back().body);
  EXPECT_EQ(request["version"], 5);
  EXPECT_EQ(request["command"], "vocabulary-add");
  EXPECT_EQ(request["sounds_like"], nlohmann::json::array({"a,b"}));
}

TEST_F(CommandLine, TheLogViewerEndsWithZeroWhenItsReaderGoesAway) {
  fs::create_directories(data() / "logs");
  support::write_file(data() / "logs" / "live.ndjson", "{\"a\":1}\n{\"a\":2}\n");
  support::write_file(data() / "logs" / "process.log", "process line\n");
  const auto process = tavrin({"logs", "--process"});
  EXPECT_EQ(process.status, 0);
  EXPECT_EQ(process.out, "process line\n");

  // `tavrin logs -f | head -1`: head takes one line and leaves; the viewer's next write fails.
  auto launch = tavrin_launch(data(), {"-c", "\"$0\" logs -f | head -1; echo \"status ${PIPESTATUS[0]}\"",
                                       support::built(TAVRIN_EXE).string()});
  launch.program = "/bin/bash";
  support::Child pipeline(launch);
  ASSERT_TRUE(support::eventually([&] { return pipeline.out_so_far().find("{\"a\":1}\n") != std::string::npos; }));
  std::ofstream log(data() / "logs" / "live.ndjson", std::ios::app);
  for (int i = 0; i < 200 && pipeline.running(); ++i) {
    log << "{\"more\":" << i << "}\n" << std::flush;
    std::this_thread::sleep_for(100ms);
  }
  const auto ended = pipeline.wait(30s);
  EXPECT_EQ(ended.out, "{\"a\":1}\nstatus 0\n") << ended.err;
}

// `tavrin start` from a scratch install folder: the marker, the built executable as
// "bin/tavrin.real" (the one the test runs), and as "bin/tavrin" a script that records how it
// was started and then becomes the test app, or does what the test asks.
class StartCommand : public CommandLine {
 protected:
  void SetUp() override {
    install_ = data() / "install";
    fs::create_directories(install_ / "bin");
    support::write_file(install_ / "tavrin.install", "");
    std::error_code error;
    fs::create_hard_link(support::built(TAVRIN_EXE), install_ / "bin" / "tavrin.real", error);
    if (error) fs::copy_file(support::built(TAVRIN_EXE), install_ / "bin" / "tavrin.real");
  }
  void TearDown() override {
    // Whatever the script became is ended by its pid.
    std::error_code error;
    if (fs::exists(install_ / "pid", error)) {
      const pid_t pid = std::stoi(support::read_file(install_ / "pid"));
      ::kill(pid, SIGTERM);
      support::eventually([&] { return ::kill(pid, 0) != 0; }, 10s);
      ::kill(pid, SIGKILL);
    }
  }
  void script(const std::string& then, bool executable = true) const {
    const auto path = install_ / "bin" / "tavrin";
    support::write_file(path, "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > '" + (install_ / "args").string() + "'\n"
                              "env > '" + (install_ / "env").string() + "'\n"
                              "echo $$ > '" + (install_ / "pid").string() + "'\n" + then + "\n");
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  support::Outcome start(std::vector<std::string> args) const {
    auto launch = tavrin_launch(data(), std::move(args));
    launch.program = install_ / "bin" / "tavrin.real";
    launch.env["TAVRIN_AUDIO_FIXTURE"] = "/fixtures/none.wav";
    launch.env["KIVRA_GPU_BACKEND"] = "lavapipe";
    return support::run(launch);
  }
  std::string becomes_test_app() const {
    return "[ \"$1\" = app ] && exec '" + support::built(TAVRIN_CONTROL_APP).string() + "'\nexit 9";
  }
  fs::path install_;
};

TEST_F(StartCommand, StartsTheInstalledAppAndWaitsForIt) {
  script(becomes_test_app());
  const auto started = start({"start", "--labs"});
  EXPECT_EQ(started.status, 0) << started.err;
  const std::string pid = support::read_file(install_ / "pid");
  EXPECT_EQ(started.out, "Started Tavrin (pid " + pid.substr(0, pid.find('\n')) + ")\n");
  EXPECT_EQ(support::read_file(install_ / "args"), "app\n--labs\n");
  const std::string env = support::read_file(install_ / "env");
  EXPECT_NE(env.find("TAVRIN_AUDIO_FIXTURE=/fixtures/none.wav\n"), std::string::npos);
  EXPECT_EQ(env.find("KIVRA_GPU_BACKEND"), std::string::npos);

  fs::remove(install_ / "args");
  const auto again = start({"start"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "Tavrin is already running (pid " + pid.substr(0, pid.find('\n')) + ")\n");
  EXPECT_FALSE(fs::exists(install_ / "args"));
}

TEST_F(StartCommand, RestartWithoutAnAppStartsItWithoutLabs) {
  script(becomes_test_app());
  const auto restarted = start({"restart"});
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_TRUE(restarted.out.starts_with("Started Tavrin (pid ")) << restarted.out;
  EXPECT_EQ(support::read_file(install_ / "args"), "app\n");
}

TEST_F(StartCommand, ReportsAProgramThatCannotStartOrStopsBeforeItAnswers) {
  script("exit 0", false);
  const auto denied = start({"start"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, "tavrin: couldn't open Tavrin; is it installed?\n");
  const auto denied_json = start({"start", "--json"});
  EXPECT_EQ(denied_json.status, 1);
  EXPECT_EQ(nlohmann::json::parse(denied_json.out)["code"], "failed");

  script("exit 1");
  const auto died = start({"start"});
  EXPECT_EQ(died.status, 1);
  EXPECT_EQ(died.err, "tavrin: Tavrin stopped before it answered (exit status 1); `tavrin logs --process` shows why\n");
}

TEST_F(StartCommand, AnAppThatNeverAnswersIsReportedAsOpenedAfterTwentySeconds) {
  script("exec sleep 120");
  const auto opened = start({"start"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, "Opened Tavrin; it isn't answering yet (setup may be waiting)\n");
  EXPECT_GE(opened.elapsed, 20s);
}

}  // namespace
