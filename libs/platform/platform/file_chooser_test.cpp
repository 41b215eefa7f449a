// The desktop's file dialogs: the portal's FileChooser on a private session bus, answered and
// closed by a stand-in; zenity on a test PATH, whose argument vector a fake records; and the
// error of a desktop with neither.

#include "platform/file_chooser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/dbus_daemon.hpp"
#include "support/file_chooser_standin.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace platform::file_chooser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(FileChooser, ZenityArgumentVectors) {
  struct Case {
    const char* what;
    Dialog dialog;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"open with filters",
       {Kind::open, "Import", {{"Audio", {"wav", "m4a"}}, {"Text", {"txt"}}}, std::nullopt, std::nullopt, std::nullopt},
       {"zenity", "--file-selection", "--title=Import", "--file-filter=Audio | *.wav *.m4a", "--file-filter=Text | *.txt"}},
      {"save in a folder with a name",
       {Kind::save, "Export", {}, "/home/u/docs", "notes.md", std::nullopt},
       {"zenity", "--file-selection", "--title=Export", "--save", "--confirm-overwrite", "--filename=/home/u/docs/notes.md"}},
      {"a folder from a start folder",
       {Kind::folder, "Pick", {}, "/tmp", std::nullopt, 7},
       {"zenity", "--file-selection", "--title=Pick", "--directory", "--filename=/tmp/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zenity_arguments(c.dialog), c.args);
  }
  EXPECT_EQ(path_of_uri("file:///d/a%20b.txt"), "/d/a b.txt");
  EXPECT_EQ(path_of_uri("file://localhost/d/a.txt"), "/d/a.txt");
  EXPECT_EQ(path_of_uri("https://example.com/a"), std::nullopt);
}

// A desktop without a portal: zenity answers, or nothing does.
class WithoutAPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    support::write_file(bin_ / "zenity",
                        "#!/bin/sh\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_ZENITY_LOG\"\n"
                        "printf '%s\\n' \"$FAKE_ZENITY_ANSWER\"\n"
                        "exit \"$FAKE_ZENITY_EXIT\"\n");
    fs::permissions(bin_ / "zenity", fs::perms::owner_all);
  }
  support::TempDir bin_;
  support::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bin_ / "no-bus").string()};
  support::ScopedEnv path_{"PATH", bin_.path().string()};
  support::ScopedEnv log_{"FAKE_ZENITY_LOG", (bin_ / "args").string()};
  support::ScopedEnv answer_{"FAKE_ZENITY_ANSWER", "/home/u/a.txt"};
  support::ScopedEnv exit_{"FAKE_ZENITY_EXIT", "0"};
};

TEST_F(WithoutAPortal, ZenityAnswersAndCancelsAndWithoutItTheErrorSaysWhatToInstall) {
  const Dialog dialog{Kind::save, "Export", {{"Text", {"txt"}}}, "/home/u", "a.txt", std::nullopt};
  Chooser chooser;
  const Answer picked = chooser.run(dialog);
  EXPECT_EQ(picked.kind, Answer::Kind::picked) << picked.text;
  EXPECT_EQ(picked.text, "/home/u/a.txt");
  EXPECT_EQ(support::read_file(bin_ / "args"),
            "--file-selection\n--title=Export\n--save\n--confirm-overwrite\n--filename=/home/u/a.txt\n"
            "--file-filter=Text | *.txt\n");

  exit_.set("1");
  EXPECT_EQ(Chooser().run(dialog).kind, Answer::Kind::cancelled);

  fs::remove(bin_ / "zenity");
  const Answer none = Chooser().run(dialog);
  EXPECT_EQ(none.kind, Answer::Kind::unavailable);
  EXPECT_EQ(none.text, "no file dialog is available: install xdg-desktop-portal or zenity");
}

TEST_F(WithoutAPortal, StopKillsTheZenityItStarted) {
  support::write_file(bin_ / "zenity", "#!/bin/sh\nexec sleep 600\n");
  fs::permissions(bin_ / "zenity", fs::perms::owner_all);
  path_.set(bin_.path().string() + ":/usr/bin:/bin");
  Chooser chooser;
  auto running = std::async(std::launch::async, [&] { return chooser.run({Kind::open, "Open", {}, {}, {}, {}}); });
  std::this_thread::sleep_for(200ms);
  chooser.stop();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get().kind, Answer::Kind::cancelled);
}

TEST(FileChooserPortal, OpenFileAnswersItsResponseAndStopClosesTheRequest) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon session;
  support::FakeFileChooser portal(session.address());
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session.address());
  const Dialog folder{Kind::folder, "Folder", {}, std::nullopt, std::nullopt, 0x1e00003};

  struct Case {
    const char* what;
    std::uint32_t response;
    std::string uri;
    Answer::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"chosen", 0, "file:///d/a.txt", Answer::Kind::picked, "/d/a.txt"},
      {"cancelled", 1, "", Answer::Kind::cancelled, ""},
  };
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chooser chooser;
    auto running = std::async(std::launch::async, [&] { return chooser.run(folder); });
    ASSERT_TRUE(eventually([&] { return portal.calls().size() > calls; }));
    const auto call = portal.calls().back();
    ++calls;
    EXPECT_EQ(call.method, "OpenFile");
    EXPECT_EQ(call.parent, "x11:1e00003");
    EXPECT_TRUE(call.directory);
    // The answer may only come once the chooser listens; it listens before it calls.
    portal.respond(c.response, c.uri);
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    const Answer answer = running.get();
    EXPECT_EQ(answer.kind, c.kind) << answer.text;
    EXPECT_EQ(answer.text, c.text);
  }

  Chooser chooser;
  auto running = std::async(std::launch::async, [&] { return chooser.run({Kind::save, "Save", {}, {}, "a.txt", {}}); });
  ASSERT_TRUE(eventually([&] { return portal.calls().size() > calls; }));
  EXPECT_EQ(portal.calls().back().method, "SaveFile");
  EXPECT_EQ(portal.calls().back().current_name, "a.txt");
  chooser.stop();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get().kind, Answer::Kind::cancelled);
  EXPECT_TRUE(eventually([&] { return portal.closes() == 1; }));
}

}  // namespace
}  // namespace platform::file_chooser
