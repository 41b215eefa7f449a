// The main window's state in the running app: `tavrin app` under an X server and a session bus of
// the test's own makes the window's state from the data folder's settings, clears the mouse
// shortcut note with one replacement of "settings.json", lists its keyed elements through the
// developer channel, and takes settings changed from the command line over without writing them
// back.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef TAVRIN_DEVELOPER_CHANNEL
constexpr bool kListingBuilt = true;
#else
constexpr bool kListingBuilt = false;
#endif

// Counts the times a file of a folder is replaced (renamed over) or written and closed.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The replacements of `name` seen so far.
  int replaced(const std::string& name) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const auto got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen_;
  }

 private:
  int fd_;
  int seen_ = 0;
};

class MainWindowApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kListingBuilt) GTEST_SKIP() << "the element listing is a test seam of developer builds";
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(data_ / "onboarding-complete", "");
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    return l;
  }
  std::string process_log() const {
    std::error_code error;
    if (!fs::exists(data_ / "logs" / "process.log", error)) return "";
    return support::read_file(data_ / "logs" / "process.log");
  }
  bool mapped() const {
    std::string out;
    return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &out) == 0 && !out.empty();
  }
  // POSTs one developer command to the running app; the reply's body, or none while it has no
  // local API yet.
  std::optional<nlohmann::json> developer(const std::string& body) const {
    std::error_code error;
    if (!fs::exists(data_ / "local-api.json", error)) return std::nullopt;
    const auto document = nlohmann::json::parse(support::read_file(data_ / "local-api.json"));
    const std::string request = "POST /dev/control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                document["token"].get<std::string>() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const auto reply = support::body_of(support::raw_exchange(document["port"].get<std::uint16_t>(), request, 30s));
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  // The listed element with `key`, once the window lists it.
  std::optional<nlohmann::json> element(const std::string& key) const {
    const auto listing = developer(R"({"command":"elements"})");
    if (!listing || (*listing)["status"] != "elements") return std::nullopt;
    for (const auto& e : (*listing)["elements"]) {
      if (e["key"] == key) return e;
    }
    return std::nullopt;
  }
  void start() {
    app_.emplace(launch({"app"}));
    ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; },
                                    60s))
        << app_->err_so_far() << process_log();
    ASSERT_TRUE(x11test::eventually([&] { return mapped(); }, 30s)) << process_log();
  }
  void quit() {
    const auto quit = support::run(launch({"quit"}));
    EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
    EXPECT_EQ(app_->wait(30s).status, 0);
    app_.reset();
  }

  std::optional<x11test::Xvfb> display_{std::in_place};
  std::optional<support::DbusDaemon> bus_;
  support::TempDir data_;
  std::optional<support::Child> app_;
};

// The window's state is made by its one load: the note is cleared with one replacement of the
// file, the plain scene's title bar is listed where it is drawn, and a setting changed from the
// command line is taken over without the window writing the file again.
TEST_F(MainWindowApp, TheNoteIsClearedOnceTheTitleIsListedAndAChangedSettingIsNotWrittenBack) {
  const auto settings = data_ / "settings.json";
  // A file as an earlier run of the app left it (nothing is left to normalise), with the note
  // that a load's repair of a mouse shortcut stores.
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  quit();
  auto document = nlohmann::json::parse(support::read_file(settings));
  document["mouse_shortcut_notice"] = true;
  support::write_file(settings, document.dump(2));
  std::error_code error;
  fs::remove(data_ / "logs" / "process.log", error);
  FolderWatch watch(data_.path());
  ASSERT_TRUE(watch.ok()) << "inotify: " << errno;
  start();
  if (HasFatalFailure()) return;

  std::optional<nlohmann::json> title;
  ASSERT_TRUE(support::eventually([&] { return (title = element("title")).has_value(); }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << process_log();
  EXPECT_EQ((*title)["rect"], (nlohmann::json{24.0, 24.0, 932.0, 44.0})) << title->dump();
  EXPECT_EQ((*title)["text"], "Tavrin");
  EXPECT_EQ(support::read_file(settings).find("mouse_shortcut_notice"), std::string::npos) << support::read_file(settings);
  EXPECT_EQ(watch.replaced("settings.json"), 1) << process_log();

  const auto set = support::run(launch({"settings", "set", "ui_language", "et"}));
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  const auto written = support::read_file(settings);
  EXPECT_NE(written.find("\"et\""), std::string::npos) << written;
  // Turns of the window after the change: its adoption of the running app's settings leaves the
  // file as the command left it.
  for (int turn = 0; turn < 4; ++turn) {
    ASSERT_TRUE(element("title").has_value());
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(support::read_file(settings), written);
  quit();
}

// The window's host attaches when the app starts: a launch-at-login request handed to the
// window's state, as its switch hands it, reaches the host's "login-item" worker, which writes
// the autostart entry; turning it off again removes the entry.
TEST_F(MainWindowApp, ALaunchAtLoginRequestOfTheWindowReachesItsHostAndWritesTheAutostartEntry) {
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  const auto entry = data_ / "config" / "autostart" / "tavrin.desktop";
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return process_log().find("the main window's hosts attached") != std::string::npos; },
                                  60s))
      << process_log();

  const auto request = [&](int value) {
    const auto answer = developer(R"({"command":"window-request","request":{"kind":2,"value":)" + std::to_string(value) + "}}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["status"], "ok") << answer->dump();
  };
  request(1);
  std::error_code error;
  ASSERT_TRUE(support::eventually([&] { return fs::exists(entry, error); }, 30s)) << process_log();
  const auto text = support::read_file(entry);
  const auto executable = fs::canonical(support::built(TAVRIN_EXE)).string();
  EXPECT_NE(text.find("Exec=" + executable + " app --hidden"), std::string::npos) << text;

  request(0);
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(entry, error); }, 30s)) << process_log();
  quit();
}

// Recording a shortcut in the running window: the window's keys reach the shortcut monitor
// through the app's event filter, and the recorded chord is what "settings.json" holds.
TEST_F(MainWindowApp, AShortcutRecordedFromRealKeysIsSavedWithItsKeyCodeAndModifiers) {
  const auto settings = data_ / "settings.json";
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return process_log().find("the main window's hosts attached") != std::string::npos; },
                                  60s))
      << process_log();
  const auto reloads = [&] {
    const auto log = process_log();
    std::size_t n = 0;
    for (auto at = log.find("settings reloaded"); at != std::string::npos; at = log.find("settings reloaded", at + 1)) ++n;
    return n;
  };
  const auto reloads_before = reloads();
  const auto answer = developer(R"({"command":"record-shortcut","slot":0})");
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ((*answer)["status"], "ok") << answer->dump();
  std::string out;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowfocus", "--sync"}, &out), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+shift+d"}, &out), 0);
  // Stored as its keys: each modifier with its side, then the key with its macOS code.
  const auto expected = nlohmann::json::parse(R"([{"modifier":"control","side":"any"},)"
                                              R"({"modifier":"shift","side":"any"},{"code":2,"label":"D"}])");
  ASSERT_TRUE(support::eventually([&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document.contains("dictation_hotkey") &&
           document["dictation_hotkey"]["keys"] == expected;
  }, 30s)) << support::read_file(settings) << process_log();
  // The window told the running app, which took the new settings.
  EXPECT_TRUE(support::eventually([&] { return reloads() > reloads_before; }, 30s)) << process_log();
  quit();
}

}  // namespace
