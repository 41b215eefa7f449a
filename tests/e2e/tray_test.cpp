// The desktop app's tray as a desktop shows it: `tavrin app --hidden` on a bus of the test's own
// with a StatusNotifierWatcher stand-in, read and clicked as a tray host does; and, where the
// desktop has no tray, the window it opens instead.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFallback = "could not install Tavrin status item; opening the window";

class TrayApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Not about the spoken language (see write_settings_without_language_detection), in English,
    // and with the taskbar entry off, so that only a missing tray brings it back.
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "show_dock_icon": false})");
  }
  support::Launch launch(std::vector<std::string> args, std::optional<std::string> bus) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    // Without a bus of the test's, an address where nothing listens.
    l.env["DBUS_SESSION_BUS_ADDRESS"] = bus.value_or("unix:path=" + (data_ / "run" / "no-bus").string());
    return l;
  }
  // Starts `tavrin app --hidden` and waits until its event loop runs.
  void start(std::optional<std::string> bus) {
    app_.emplace(launch({"app", "--hidden"}, std::move(bus)));
    ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; },
                                    60s))
        << app_->err_so_far() << process_log();
  }
  std::string item() const { return "org.kde.StatusNotifierItem-" + std::to_string(app_->pid()) + "-1"; }
  std::string process_log() const {
    std::error_code error;
    if (!fs::exists(data_ / "logs" / "process.log", error)) return "";
    return support::read_file(data_ / "logs" / "process.log");
  }
  support::Outcome quit() {
    const auto quit = support::run(launch({"quit"}, std::nullopt));
    EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
    return app_->wait(30s);
  }

  std::optional<x11test::Xvfb> display_{std::in_place};
  support::TempDir data_;
  std::optional<support::Child> app_;
};

std::vector<int> hidden_rows(const support::TrayMenuNode& root) {
  std::vector<int> hidden;
  for (std::size_t i = 0; i < root.children.size(); ++i)
    if (root.children[i]["visible"] == "false") hidden.push_back(static_cast<int>(i));
  return hidden;
}

TEST_F(TrayApp, TheItemRegistersShowsItsMenuFollowsTheSettingsStaysQuietAndQuits) {
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  start(bus.address());
  ASSERT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }, 30s)) << process_log();
  EXPECT_EQ(watcher.registered(), std::vector<std::string>{item()});
  EXPECT_EQ(process_log().find(kFallback), std::string::npos) << process_log();
  EXPECT_NE(process_log().find("accessory"), std::string::npos) << "the tray is the way back: " << process_log();

  support::TrayHost host(bus.address(), item());
  EXPECT_EQ(host.property("Id"), "tavrin");
  EXPECT_EQ(host.property("Status"), "Active");
  auto [revision, root] = host.layout();
  ASSERT_EQ(root.children.size(), 14u);
  EXPECT_EQ(root.children[0]["label"], "Recording meeting");
  EXPECT_EQ(root.children[11]["label"], "Settings\u2026");
  EXPECT_EQ(root.children[12]["label"], "Check for Updates\u2026");
  EXPECT_EQ(root.children[13]["label"], "Quit Tavrin");
  EXPECT_EQ(hidden_rows(root), (std::vector<int>{0, 1, 2, 3, 8})) << "meetings on and idle";

  // Once the runtime's settings have reached it (the paste-last key on its row), the idle item says
  // nothing: every refresh finds nothing changed.
  EXPECT_TRUE(support::eventually([&] { return !host.layout().second.children[7]["shortcut"].empty(); }, 30s));
  (void)host.signals();
  EXPECT_EQ(host.signals(10s), std::vector<std::string>{});

  const auto off = support::run(launch({"settings", "set", "meetings.enabled", "off"}, std::nullopt));
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  std::vector<int> hidden;
  EXPECT_TRUE(support::eventually([&] {
    hidden = hidden_rows(host.layout().second);
    return hidden == std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9};
  }, 30s)) << testing::PrintToString(hidden);

  app_->time_from_now();
  ASSERT_TRUE(host.click(root.children[13].id));
  const auto ended = app_->wait(30s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_NE(process_log().find("Tavrin stopped"), std::string::npos) << process_log();
}

TEST_F(TrayApp, WithoutATrayTheWindowOpensAndTheAppKeepsATaskbarEntry) {
  struct Case {
    const char* name;
    bool bus;
  };
  const Case cases[] = {{"a bus without a watcher", true}, {"no session bus", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<support::DbusDaemon> bus;
    if (c.bus) bus.emplace();
    fs::remove_all(data_ / "logs");
    start(bus ? std::optional(bus->address()) : std::nullopt);
    EXPECT_NE(process_log().find(kFallback), std::string::npos) << process_log();
    EXPECT_NE(process_log().find("regular"), std::string::npos)
        << "a taskbar entry even with show_dock_icon off: " << process_log();
    // Without a tray the app still answers and quits as ever.
    const auto ended = quit();
    EXPECT_EQ(ended.status, 0) << ended.err;
    app_.reset();
  }
}

TEST_F(TrayApp, OpeningTheMenuListsRecentDictationsAndAClickCopiesOne) {
  if (!fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "xclip is not installed";
  const auto labs = support::run(launch({"labs", "on", "recent-dictations"}, std::nullopt));
  ASSERT_EQ(labs.status, 0) << labs.out << labs.err;
  support::write_file(data_ / "history.json",
                      R"({"version":1,"next_id":2,"entries":[)"
                      R"({"id":1,"timestamp_ms":1700000000000,"kind":"dictation","raw_text":"one two three",)"
                      R"("final_text":"one  two\nthree"}]})");
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  start(bus.address());
  ASSERT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }, 30s)) << process_log();
  support::TrayHost host(bus.address(), item());
  EXPECT_EQ(host.layout().second.children[8]["visible"], "false") << "filled only as the menu opens";

  EXPECT_EQ(host.about_to_show(0), std::optional<bool>(true));
  support::TrayMenuNode recent;
  ASSERT_TRUE(support::eventually([&] {
    recent = host.layout().second.children[8];
    return recent["visible"] != "false" && !recent.children.empty();
  }, 30s)) << process_log();
  ASSERT_EQ(recent.children.size(), 1u);
  EXPECT_EQ(recent.children[0]["label"], "one two three");

  ASSERT_TRUE(host.click(recent.children[0].id));
  std::string copied;
  EXPECT_TRUE(support::eventually([&] {
    support::Launch xclip;
    xclip.program = "/usr/bin/xclip";
    xclip.args = {"-selection", "clipboard", "-o"};
    copied = support::run(xclip).out;
    return copied == "one  two\nthree";
  }, 30s)) << copied << process_log();
  EXPECT_EQ(quit().status, 0);
}

}  // namespace
