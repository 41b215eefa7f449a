// The desktop app's tray as a desktop shows it: `tavrin app --hidden` on a bus of the test's own
// with a StatusNotifierWatcher stand-in, read and clicked as a tray host does; and, where the
// desktop has no tray, the window it opens instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFallback = "could not install Tavrin status item; opening the window";

// The tests that drive the app through its developer channel, or set its test seams, need a build
// that has them (the test configuration).
#ifdef TAVRIN_DEVELOPER_CHANNEL
constexpr bool kDeveloperChannel = true;
#else
constexpr bool kDeveloperChannel = false;
#endif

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
    for (const auto& [name, value] : env_) l.env[name] = value;
    return l;
  }
  // POSTs one developer command to the running app; the reply's body.
  std::string developer(const std::string& body) const {
    const auto document = nlohmann::json::parse(support::read_file(data_ / "local-api.json"));
    const auto port = document["port"].get<std::uint16_t>();
    const std::string request = "POST /dev/control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                document["token"].get<std::string>() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    return support::body_of(support::raw_exchange(port, request, 30s));
  }
  // Whether a developer command that acts was handed over. The window's thread has 2 s to
  // answer, which a loaded machine can pass while the command still runs: a
  // "developer-ui-timeout" counts as handed over (sent again, the command would act twice).
  ::testing::AssertionResult handed_over(const std::string& body) const {
    const auto answer = developer(body);
    if (answer == R"({"status":"ok"})" || answer.find(R"("developer-ui-timeout")") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << body << " answered " << answer;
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
  // Set for every process the test starts.
  std::map<std::string, std::string> env_;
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
  // The menu is read once the runtime's settings have reached it (the paste-last key on its row):
  // a busy machine can show the first layout before them.
  ASSERT_TRUE(support::eventually([&] {
    const auto children = host.layout().second.children;
    return children.size() > 7 && !children[7]["shortcut"].empty();
  }, 30s));
  auto [revision, root] = host.layout();
  ASSERT_EQ(root.children.size(), 14u);
  EXPECT_EQ(root.children[0]["label"], "Recording meeting");
  EXPECT_EQ(root.children[11]["label"], "Settings\u2026");
  EXPECT_EQ(root.children[13]["label"], "Quit Tavrin");
  // This build does not update itself: no "Check for Updates…" that would do nothing.
  EXPECT_EQ(hidden_rows(root), (std::vector<int>{0, 1, 2, 3, 8, 12})) << "meetings on and idle";

  // Then the idle item says nothing: every refresh finds nothing changed.
  (void)host.signals();
  EXPECT_EQ(host.signals(10s), std::vector<std::string>{});

  const auto off = support::run(launch({"settings", "set", "meetings.enabled", "off"}, std::nullopt));
  EXPECT_EQ(off.status, 0) << off.out << off.err;
  std::vector<int> hidden;
  EXPECT_TRUE(support::eventually([&] {
    hidden = hidden_rows(host.layout().second);
    return hidden == std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 12};
  }, 30s)) << testing::PrintToString(hidden);

  app_->time_from_now();
  ASSERT_TRUE(host.click(root.children[13].id));
  const auto ended = app_->wait(30s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_NE(process_log().find("Tavrin stopped"), std::string::npos) << process_log();
}

// The menu is in the interface language the user last chose, whichever way the choice came.
TEST_F(TrayApp, TheMenuFollowsAnInterfaceLanguageChange) {
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  start(bus.address());
  ASSERT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }, 30s)) << process_log();
  support::TrayHost host(bus.address(), item());
  const auto labels = [&] {
    std::vector<std::string> shown;
    for (const auto& row : host.layout().second.children)
      if (row["visible"] != "false" && !row["label"].empty()) shown.push_back(row["label"]);
    return shown;
  };
  ASSERT_TRUE(support::eventually([&] { return labels().size() > 3; }, 30s));
  struct Case {
    const char* code;
    std::vector<std::string> rows;  // the shown rows, top to bottom
  };
  const Case cases[] = {
      {"et", {"Salvesta koosolek", "Salvesta ainult mikrofon", "Kleebi viimane dikteering",
              "Kopeeri viimase koosoleku transkriptsioon", "Seaded\u2026", "Sulge Tavrin"}},
      {"ru", {"Записать встречу", "Записать только микрофон", "Вставить последнюю диктовку",
              "Копировать расшифровку последней встречи", "Настройки\u2026", "Завершить Tavrin"}},
      {"en", {"Record Meeting", "Record Microphone Only", "Paste Last Dictation", "Copy Last Meeting Transcript",
              "Settings\u2026", "Quit Tavrin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const auto set = support::run(launch({"settings", "set", "ui_language", c.code}, std::nullopt));
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    std::vector<std::string> shown;
    EXPECT_TRUE(support::eventually([&] {
      shown = labels();
      return shown == c.rows;
    }, 30s)) << testing::PrintToString(shown);
  }
  EXPECT_EQ(quit().status, 0);
}

// A click on the icon is the way back into a hidden app: it goes through the app's reopen method,
// which runs the shell's own handler, as a second launch does.
TEST_F(TrayApp, ClickingTheIconOpensTheHiddenWindowThroughTheReopenHandler) {
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  start(bus.address());
  ASSERT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }, 30s)) << process_log();
  const auto window_open = [&] {
    const auto status = support::run(launch({"status", "--json"}, std::nullopt));
    EXPECT_EQ(status.status, 0) << status.err;
    return nlohmann::json::parse(status.out)["window"]["open"] == true;
  };
  EXPECT_FALSE(window_open()) << "started hidden";

  support::TrayHost host(bus.address(), item());
  // A click lost on a busy bus is clicked again, as a user would.
  EXPECT_TRUE(support::eventually([&] {
    (void)host.activate();
    return support::eventually([&] { return window_open(); }, 15s);
  }, 60s)) << process_log();
  const std::string log = process_log();
  EXPECT_NE(log.find("reopen from the status item"), std::string::npos) << log;
  EXPECT_NE(log.find("reopen from a second launch or the tray icon"), std::string::npos)
      << "the shell's reopen handler ran: " << log;
  EXPECT_EQ(quit().status, 0);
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

// The signals gathered until one holds `wanted` (or 30 s pass).
std::vector<std::string> signals_until(support::TrayHost& host, const std::string& wanted) {
  std::vector<std::string> seen;
  const auto holds = [&] {
    return std::ranges::any_of(seen, [&](const std::string& s) { return s.find(wanted) != std::string::npos; });
  };
  for (int i = 0; i < 30 && !holds(); ++i) {
    for (auto& signal : host.signals(1s)) seen.push_back(std::move(signal));
  }
  return seen;
}

std::size_t count_starting(const std::vector<std::string>& signals, const std::string& member) {
  return static_cast<std::size_t>(
      std::ranges::count_if(signals, [&](const std::string& s) { return s.rfind(member, 0) == 0; }));
}

// The alpha of the pixel at (x, y) of an ARGB32 pixmap.
int alpha_at(const support::TrayPixmap& pixmap, int x, int y) {
  return pixmap.argb.at(static_cast<std::size_t>((y * pixmap.width + x) * 4));
}

TEST_F(TrayApp, AStandInMeetingRecordingForAnHourShowsItsTimeTitleAndSections) {
  if (!kDeveloperChannel) GTEST_SKIP() << "this build has no developer channel";
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  start(bus.address());
  ASSERT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }, 30s)) << process_log();
  support::TrayHost host(bus.address(), item());
  // Refused, it acts on nothing: asked again while the window's thread is too busy to answer.
  std::string refused;
  (void)support::eventually([&] {
    refused = developer(R"({"command":"show-pane","pane":"hud-lab"})");
    return refused.find("developer-ui-timeout") == std::string::npos;
  }, 30s);
  EXPECT_EQ(refused,
            R"({"status":"error","code":"pane-unavailable","message":"the Kivra window has no HudLab pane"})");
  const auto idle_icon = host.icon_pixmap();
  ASSERT_EQ(idle_icon.size(), 1u);
  EXPECT_EQ(alpha_at(idle_icon[0], 31, 31), 0) << "no dot in the corner while idle";
  (void)host.signals();

  // Sixty characters: the row keeps the first 47 and an ellipsis.
  const std::string title = "Quarterly-planning-review-with-the-platform-and-design-teams";
  ASSERT_EQ(title.size(), 60u);
  EXPECT_TRUE(handed_over(R"({"command":"meeting","meeting":{"stage":"recording","title":")" + title +
                      R"(","elapsed_ms":3723000}})"));
  const std::string row = "label=Recording \u00b7 " + title.substr(0, 47) + "\u2026 \u00b7 62:03";
  auto seen = signals_until(host, row);
  EXPECT_TRUE(std::ranges::any_of(seen, [&](const std::string& s) { return s.find(row) != std::string::npos; }))
      << testing::PrintToString(seen);
  // The first label the item announced is the one dated back: 62 minutes 3 seconds.
  const auto label = std::ranges::find_if(seen, [](const std::string& s) { return s.rfind("XAyatanaNewLabel", 0) == 0; });
  ASSERT_NE(label, seen.end()) << testing::PrintToString(seen);
  EXPECT_EQ(*label, "XAyatanaNewLabel  62:03");
  EXPECT_EQ(host.property("Status"), "Active");
  const auto recording_icon = host.icon_pixmap();
  ASSERT_EQ(recording_icon.size(), 1u);
  EXPECT_EQ(recording_icon[0].width, 36);
  EXPECT_NE(alpha_at(recording_icon[0], 31, 31), 0) << "the recording icon's dot";
  auto [revision, root] = host.layout();
  ASSERT_EQ(root.children.size(), 14u);
  EXPECT_NE(root.children[2]["visible"], "false") << "Stop & Transcribe shows";
  EXPECT_EQ(root.children[3]["visible"], "false") << "no section before the first chapter";

  // The first chapter shows "Copy Section" and builds its submenu once: the texts stay the same
  // while the recording's time runs on.
  (void)host.signals();
  EXPECT_TRUE(handed_over(R"({"command":"meeting","meeting":{"stage":"recording","title":")" + title +
                      R"(","chapters":[{"title":"Intro","start_ms":0}]}})"));
  seen = signals_until(host, "LayoutUpdated");
  for (auto& signal : host.signals(3s)) seen.push_back(std::move(signal));
  EXPECT_EQ(count_starting(seen, "LayoutUpdated"), 1u) << testing::PrintToString(seen);
  const auto section = host.layout().second.children[3];
  EXPECT_NE(section["visible"], "false");
  ASSERT_EQ(section.children.size(), 1u);
  EXPECT_EQ(section.children[0]["label"], "00:00 \u00b7 Intro");

  // A tray host reads "_" as a mnemonic: the title's own is doubled.
  (void)host.signals();
  EXPECT_TRUE(handed_over(R"({"command":"meeting","meeting":{"stage":"recording","title":"a_b"}})"));
  seen = signals_until(host, "label=Recording \u00b7 a__b \u00b7 ");
  EXPECT_TRUE(std::ranges::any_of(seen, [](const std::string& s) { return s.find("a__b") != std::string::npos; }))
      << testing::PrintToString(seen);

  // Back to idle: no label, the normal icon.
  EXPECT_TRUE(handed_over(R"({"command":"meeting","meeting":{"stage":"idle"}})"));
  EXPECT_TRUE(support::eventually([&] { return host.property("XAyatanaLabel").empty(); }, 30s));
  EXPECT_EQ(host.icon_pixmap().at(0).argb, idle_icon[0].argb);
  EXPECT_EQ(quit().status, 0);
}

TEST_F(TrayApp, UpdatesManagedByPolicyKeepTheirRowDisabledAndUnchanged) {
  if (!kDeveloperChannel) GTEST_SKIP() << "this build has no test policy";
  support::write_file(data_ / "policy.json", R"({"DisableUpdates": true})");
  env_["TAVRIN_TEST_POLICY"] = (data_ / "policy.json").string();
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  start(bus.address());
  ASSERT_TRUE(support::eventually([&] { return !watcher.registered().empty(); }, 30s)) << process_log();
  support::TrayHost host(bus.address(), item());
  const auto before = host.layout().second.children.at(12);
  EXPECT_EQ(before["label"], "Updates Managed by Your Organization");
  EXPECT_EQ(before["enabled"], "false");
  // A few refreshes later nothing touched the row.
  (void)host.signals();
  const auto seen = host.signals(2s);
  const std::string touched = " " + std::to_string(before.id) + "{";
  EXPECT_TRUE(std::ranges::none_of(seen, [&](const std::string& s) { return s.find(touched) != std::string::npos; }))
      << testing::PrintToString(seen);
  EXPECT_EQ(host.layout().second.children.at(12)["label"], "Updates Managed by Your Organization");
  EXPECT_EQ(quit().status, 0);
}

TEST_F(TrayApp, AnIconThatDoesNotDecodeOpensTheWindowInstead) {
  if (!kDeveloperChannel) GTEST_SKIP() << "this build has no icon seam";
  support::write_file(data_ / "icon.png", "not a PNG image");
  env_["TAVRIN_TEST_STATUS_ICON"] = (data_ / "icon.png").string();
  support::DbusDaemon bus;
  support::FakeStatusWatcher watcher(bus.address());
  start(bus.address());
  EXPECT_NE(process_log().find(kFallback), std::string::npos) << process_log();
  EXPECT_NE(process_log().find("could not decode Tavrin status item icon"), std::string::npos) << process_log();
  EXPECT_NE(process_log().find("regular"), std::string::npos) << process_log();
  EXPECT_TRUE(watcher.registered().empty());
  EXPECT_EQ(quit().status, 0);
}

}  // namespace
