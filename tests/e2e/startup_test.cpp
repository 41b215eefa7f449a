// Starting `tavrin` as a user would: its run modes, exit statuses, files and the instance lock.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "tavrin_launch.hpp"
#include "support/xvfb.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { write_settings_without_language_detection(data()); }

  support::Launch tavrin(std::vector<std::string> args) const { return tavrin_launch(data_.path(), std::move(args)); }

  fs::path data() const { return data_.path(); }
  std::string log_text() const { return support::read_file(data() / "logs" / "process.log"); }

  static mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  // `listen` needs a keyboard to watch: an X server of the test's own.
  void need_display() {
    display_.emplace();
    if (!display_->ok()) GTEST_SKIP() << display_->why();
  }

  // Waits until a started `listen` holds its lock and has written its start-up lines.
  bool wait_until_listening() const {
    return support::eventually([&] { return log_text().find("tavrin::labs") != std::string::npos; });
  }

  support::TempDir data_;
  std::optional<x11test::Xvfb> display_;
};

TEST_F(Startup, HelpVersionAndUsageErrors) {
  const auto help = support::run(tavrin({"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tavrin"), std::string::npos) << help.out;
  EXPECT_TRUE(help.err.empty()) << help.err;

  const auto version = support::run(tavrin({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tavrin 1.0.4\n");

  const auto bogus = support::run(tavrin({"--bogus"}));
  EXPECT_EQ(bogus.status, 2);
  EXPECT_TRUE(bogus.out.empty());
  EXPECT_NE(bogus.err.find("error: unexpected argument '--bogus' found"), std::string::npos) << bogus.err;
  EXPECT_FALSE(fs::exists(data() / "logs"));
}

// The system calls of a command line under strace: what it connected to and opened.
std::string traced(support::Launch launch) {
  const auto strace = support::find_program("strace");
  if (!strace) return "strace is not installed";
  support::TempDir out;
  launch.args.insert(launch.args.begin(), {"-f", "-e", "trace=connect,openat", "-o", (out / "trace").string(),
                                           launch.program.string()});
  launch.program = *strace;
  const auto ran = support::run(launch);
  EXPECT_EQ(ran.status, 0) << ran.err;
  return support::read_file(out / "trace");
}

TEST_F(Startup, ControlCommandsReachNeitherTheDisplayNorTheSoundServer) {
  need_display();
  if (!support::find_program("strace")) GTEST_SKIP() << "strace is not installed";
  EXPECT_EQ(traced(tavrin({"--version"})).find("connect("), std::string::npos);

  support::Child app(tavrin({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return support::run(tavrin({"status"})).status == 0; }, 60s))
      << app.err_so_far();
  const auto trace = traced(tavrin({"status", "--json"}));
  EXPECT_NE(trace.find("connect("), std::string::npos) << "it asks the running app";
  for (const char* place : {".X11-unix", "pulse/native", "AF_UNIX"}) EXPECT_EQ(trace.find(place), std::string::npos) << place << "\n" << trace;
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s).status, 0);
}

TEST_F(Startup, ControlCommandWithoutTheAppExitsThreeAndWritesNoLog) {
  const auto status = support::run(tavrin({"status"}));
  EXPECT_EQ(status.status, 3);
  EXPECT_EQ(status.err, "tavrin: Tavrin is not running; run `tavrin start`\n");
  EXPECT_FALSE(fs::exists(data() / "logs"));

  const auto json = support::run(tavrin({"status", "--json"}));
  EXPECT_EQ(json.status, 3);
  EXPECT_EQ(json.out,
            "{\n  \"version\": 5,\n  \"status\": \"error\",\n  \"code\": \"not-running\",\n"
            "  \"message\": \"Tavrin is not running; run `tavrin start`\"\n}\n");
}

TEST_F(Startup, MultiCallNameRunsTheMcpSubcommandOnce) {
  support::TempDir bin;
  const auto link = bin / "tavrin-meetings-mcp";
  fs::create_symlink(support::built(TAVRIN_EXE), link);

  auto launch = tavrin({"--help"});
  launch.program = link;
  const auto help = support::run(launch);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Serve recorded meetings to agents over MCP"), std::string::npos) << help.out;

  // With no arguments at all the name alone means `mcp`, which this build says it cannot serve.
  launch.args = {};
  const auto bare = support::run(launch);
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("MCP server"), std::string::npos) << bare.err;
  EXPECT_FALSE(fs::exists(data() / "logs"));

  launch.args = {"mcp", "--help"};
  const auto explicit_mcp = support::run(launch);
  EXPECT_EQ(explicit_mcp.status, 0) << explicit_mcp.err;
  EXPECT_EQ(explicit_mcp.out, help.out);
}

TEST_F(Startup, ListenTakesTheLockWritesTheLogAndStopsOnCtrlC) {
  need_display();
  // Without NO_COLOR the log file still holds plain text: colour is for a terminal alone.
  support::Launch coloured = tavrin({"listen"});
  coloured.env.erase("NO_COLOR");
  coloured.unset_env.push_back("NO_COLOR");
  support::Child first(coloured);
  ASSERT_TRUE(wait_until_listening()) << first.err_so_far();
  EXPECT_EQ(log_text().find('\x1b'), std::string::npos) << log_text();

  EXPECT_TRUE(fs::exists(data() / "listener.lock"));
  EXPECT_EQ(fs::file_size(data() / "listener.lock"), 0u);
  EXPECT_EQ(mode_of(data() / "logs"), 0700);
  EXPECT_EQ(mode_of(data() / "logs" / "process.log"), 0600);
  EXPECT_NE(log_text().find(" INFO tavrin::labs: labs page=false"), std::string::npos) << log_text();

  const auto second = support::run(tavrin({"listen"}));
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("Error: another listener runtime is already running (" +
                            (data() / "listener.lock").string() + "): "),
            std::string::npos)
      << second.err;

  // The headless service takes no lock and runs beside `listen`.
  support::Child service(tavrin({"service"}));
  // Its first log line shows that its interrupt handler is in place.
  ASSERT_TRUE(support::eventually([&] { return log_text().find("tavrin::local_api") != std::string::npos; }))
      << service.err_so_far();
  EXPECT_TRUE(service.running()) << service.err_so_far();
  service.signal(SIGINT);
  EXPECT_EQ(service.wait().status, 0);

  first.signal(SIGINT);
  const auto ended = first.wait();
  EXPECT_EQ(ended.status, 0) << ended.err;
}

TEST_F(Startup, LockIsFreeAtOnceAfterAHardKill) {
  need_display();
  {
    support::Child first(tavrin({"listen"}));
    ASSERT_TRUE(wait_until_listening());
    first.signal(SIGKILL);
    first.wait(5s);
  }
  support::Child again(tavrin({"listen"}));
  // The second run's own labs line shows that it holds the lock and handles Ctrl-C.
  ASSERT_TRUE(support::eventually([&] {
    const auto text = log_text();
    const auto first_line = text.find("tavrin::labs");
    return first_line != std::string::npos && text.find("tavrin::labs", first_line + 1) != std::string::npos;
  })) << again.err_so_far();
  EXPECT_TRUE(again.running()) << again.err_so_far();
  again.signal(SIGINT);
  EXPECT_EQ(again.wait().status, 0);
}

TEST_F(Startup, ACopyNamedOtherThanTavrinRunsListen) {
  need_display();
  support::TempDir bin;
  const auto copy = bin / "Tavrin";
  fs::copy_file(support::built(TAVRIN_EXE), copy);
  fs::permissions(copy, fs::perms::owner_all);
  auto launch = tavrin({});
  launch.program = copy;
  support::Child child(launch);
  ASSERT_TRUE(wait_until_listening()) << child.err_so_far();
  EXPECT_TRUE(fs::exists(data() / "listener.lock"));
  child.signal(SIGINT);
  EXPECT_EQ(child.wait().status, 0);
}

TEST_F(Startup, ListenWithoutADisplayFailsClearly) {
  auto launch = tavrin({"listen"});
  launch.unset_env.push_back("DISPLAY");
  const auto outcome = support::run(launch);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("Error: could not create keyboard event tap; no X display is reachable"),
            std::string::npos)
      << outcome.err;
  EXPECT_FALSE(fs::exists(data() / "listener.lock") && !log_text().empty() &&
               log_text().find("dictation listener started") != std::string::npos);
}

TEST_F(Startup, DataFolderThroughARegularFileFailsClearly) {
  support::write_file(data() / "plain", "not a folder");
  auto launch = tavrin({"listen"});
  launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = (data() / "plain" / "tavrin").string();
  const auto outcome = support::run(launch);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.rfind("Error: ", 0), 0u) << outcome.err;
  EXPECT_NE(outcome.err.find("Not a directory"), std::string::npos) << outcome.err;
}

}  // namespace
