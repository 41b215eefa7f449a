// The desktop app's main window as a user meets it: `tavrin app` under an X server of the test's
// own maps the window "Tavrin" with its size limits, the command line shows and hides it, a second
// launch brings it back, `--hidden` keeps it away while a tray is there, and its taskbar entry
// follows the tray and the dock-icon setting.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/portal_standin.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_host.hpp"
#include "support/tree_paths.hpp"
#include "support/wm_close.hpp"
#include "support/x_damage.hpp"
#include "support/xvfb.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "tavrin_launch.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    for (const char* tool : {"xdotool", "xprop"}) {
      if (!x11test::have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    // Settings alone would count as a finished set-up from before the markers.
    support::write_file(data_ / "onboarding-pending", "");
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    if (program_) l.program = *program_;
    // The desktop entries an installed copy writes stay in the test's folder.
    l.env["XDG_DATA_HOME"] = (data_ / "share").string();
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = bus_.value_or("unix:path=" + (data_ / "run" / "no-bus").string());
    if (ready_dir_) l.env["KIVRA_READY_DIR"] = ready_dir_->string();
    return l;
  }
  support::Outcome tavrin(std::vector<std::string> args) { return support::run(launch(std::move(args))); }
  // Runs the app from a scratch install folder: the marker and the built executable as
  // "bin/tavrin".
  void install() {
    const auto folder = data_ / "install";
    fs::create_directories(folder / "bin");
    support::write_file(folder / "tavrin.install", "");
    std::error_code error;
    fs::create_hard_link(support::built(TAVRIN_EXE), folder / "bin" / "tavrin", error);
    if (error) fs::copy_file(support::built(TAVRIN_EXE), folder / "bin" / "tavrin");
    program_ = folder / "bin" / "tavrin";
  }
  std::optional<fs::path> program_;
  std::optional<fs::path> ready_dir_;  // where the app tells a watcher it is ready
  void start(std::vector<std::string> args = {"app"}) {
    app_.emplace(launch(std::move(args)));
    ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; },
                                    60s))
        << app_->err_so_far() << process_log();
  }
  // `tavrin app` with the GPU log on, until its window maps and a surface draws in it.
  void start_drawing() {
    auto l = launch({"app"});
    l.env["KIVRA_GPU_LOG"] = "1";
    app_.emplace(l);
    ASSERT_TRUE(eventually_mapped()) << app_->err_so_far() << process_log();
    ASSERT_TRUE(support::eventually([&] { return app_->err_so_far().find("kivra: a surface draws") != std::string::npos; },
                                    30s))
        << app_->err_so_far();
  }
  // Onboarding done and the dock icon off, started hidden beside a tray that takes its item.
  void start_hidden_in_a_tray() {
    fs::remove(data_ / "onboarding-pending");
    support::write_file(data_ / "onboarding-complete", "");
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "show_dock_icon": false})");
    tray_bus_.emplace();
    watcher_.emplace(tray_bus_->address());
    bus_ = tray_bus_->address();
    start({"app", "--hidden"});
    ASSERT_TRUE(support::eventually([&] { return !watcher_->registered().empty(); }, 30s)) << process_log();
  }
  std::string process_log() const {
    std::error_code error;
    if (!fs::exists(data_ / "logs" / "process.log", error)) return "";
    return support::read_file(data_ / "logs" / "process.log");
  }
  // The mapped window named exactly "Tavrin", if there is one: once the test has started its app,
  // one of that app's. On a shared machine another test's app can put a window of that name on
  // this display (a freed display number is soon another server's), and it goes with that app.
  std::optional<std::string> mapped_window() const {
    std::vector<std::string> search{"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"};
    if (app_) search.insert(search.begin() + 2, {"--pid", std::to_string(app_->pid())});
    std::string out;
    if (x11test::run(search, &out) != 0) return std::nullopt;
    const auto end = out.find('\n');
    if (out.empty() || end == 0) return std::nullopt;
    return out.substr(0, end);
  }
  bool eventually_mapped() {
    return x11test::eventually([&] { return mapped_window().has_value(); }, 30s);
  }
  std::string xprop(const std::string& id, const std::string& property) const {
    std::string out;
    x11test::run({"xprop", "-id", id, property}, &out);
    return out;
  }
  void quit() {
    const auto quit = tavrin({"quit"});
    EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
    EXPECT_EQ(app_->wait(30s).status, 0);
    app_.reset();
    // A later start() waits for its own app's line, not this one's.
    std::error_code error;
    fs::remove(data_ / "logs" / "process.log", error);
  }

  std::optional<x11test::Xvfb> display_{std::in_place};
  support::TempDir data_;
  std::optional<std::string> bus_;
  std::optional<support::DbusDaemon> tray_bus_;
  std::optional<support::FakeStatusWatcher> watcher_;  // after the bus it talks on
  std::optional<support::Child> app_;
};

// The Labs playground, which frees the size (860 by 560 at least, no maximum), is for development
// builds only; the app's description is tested for it where it is made.
// A watcher that named a ready folder finds the app's line there once the window has drawn its
// first frame, and finds it gone after a quit.
TEST_F(AppWindow, OnboardingMapsTheWindowAtItsOneSizeAndTellsAWatcherWhenItIsReady) {
  ready_dir_ = data_ / "ready" / "below";
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const auto hints = xprop(*mapped_window(), "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("program specified minimum size: 980 by 760"), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified maximum size: 980 by 760"), std::string::npos) << hints;
  const fs::path ready = *ready_dir_ / ("tavrin." + std::to_string(app_->pid()));
  ASSERT_TRUE(support::eventually([&] { return fs::exists(ready); }, 30s)) << process_log();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(*ready_dir_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{ready.filename().string()});  // no temporary file left
  struct stat info {};
  ASSERT_EQ(::stat(ready_dir_->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string line = support::read_file(ready);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"pid":)" + std::to_string(app_->pid()) +
                                                R"(,"bundle_id":"tavrin","ready_ms":\d+,"kivra":"0\.0\.1"\}\n)")))
      << line;
  quit();
  EXPECT_FALSE(fs::exists(ready));
}

// On a screen whose work area (under a 20-pixel panel, as a window manager sets it) is shorter
// than the window, onboarding opens at the area's height as its one size, wholly inside the area.
TEST_F(AppWindow, OnboardingOnAShortScreenOpensInsideItsWorkArea) {
  display_.reset();
  display_.emplace(std::vector<std::string>{"-screen", "0", "1024x700x24"});
  if (!display_->ok()) GTEST_SKIP() << display_->why();
  ASSERT_EQ(x11test::run({"xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0, 20, 1024, 680"}), 0);
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const auto hints = xprop(*mapped_window(), "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("program specified minimum size: 980 by 680"), std::string::npos) << hints;
  EXPECT_NE(hints.find("program specified maximum size: 980 by 680"), std::string::npos) << hints;
  const auto frame = x11test::window_frame(*mapped_window());  // x, y, width, height
  EXPECT_GE(frame[1], 20) << "below the panel";
  EXPECT_LE(frame[1] + frame[3], 700) << "the Skip and Start row on the screen";
  quit();
}

// The GPU is opened once, by the prewarm that starts with the app, and the window takes it over:
// asked to, the app names its choice once; the command line opens no GPU and names none.
TEST_F(AppWindow, TheGpuChoiceIsNamedOnceAndOnlyByTheApp) {
  start_drawing();
  if (HasFatalFailure()) return;
  const std::string err = app_->err_so_far();
  const std::string choice = "kivra: GPU \"";
  const auto first = err.find(choice);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(choice, first + 1), std::string::npos) << err;
  const auto line = err.substr(first, err.find('\n', first) - first);
  EXPECT_TRUE(line.ends_with("(kivra backend; Vulkan, Cpu): lowest power")) << line;

  auto status = launch({"status"});
  status.env["KIVRA_GPU_LOG"] = "1";
  const auto answered = support::run(status);
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(answered.err.find("kivra:"), std::string::npos) << answered.err;
  quit();
}

TEST_F(AppWindow, TheCommandLineShowsAndHidesItAndASecondLaunchBringsItBack) {
  // What `tavrin status` says of the window.
  const auto window_report = [&] {
    const auto status = tavrin({"status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err;
    return nlohmann::json::parse(status.out)["window"];
  };
  install();
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  // The socket through which a second launch reaches this one is the user's alone.
  const fs::path socket = data_ / "run" / "kivra-tavrin.sock";
  struct stat info {};
  ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << process_log();
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The installed copy makes tavrin links its own, and a link that xdg-open hands over opens in
  // the window.
  const auto with_desktop_env = [&](std::string program, std::vector<std::string> args) {
    auto l = launch(std::move(args));
    l.program = std::move(program);
    return support::run(l);
  };
  EXPECT_TRUE(support::eventually(
      [&] { return with_desktop_env("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/tavrin"}).out == "tavrin.desktop\n"; },
      30s))
      << process_log();
  EXPECT_EQ(with_desktop_env("/usr/bin/xdg-open", {"tavrin://settings/history"}).status, 0);
  EXPECT_TRUE(x11test::eventually([&] { return window_report()["pane"] == "history"; }, 30s)) << window_report()
                                                                                                 << process_log();
  EXPECT_TRUE(x11test::eventually([&] { return window_report()["open"] == true; }, 30s)) << window_report();
  const auto hide = tavrin({"window", "hide"});
  EXPECT_EQ(hide.out, "Closed the window\n") << hide.err;
  EXPECT_TRUE(x11test::eventually([&] { return !mapped_window(); }, 30s));
  EXPECT_EQ(window_report(), (nlohmann::json{{"open", false}, {"pane", nullptr}}));
  const auto show = tavrin({"window", "show"});
  EXPECT_EQ(show.out, "Opened the window\n") << show.err;
  EXPECT_TRUE(eventually_mapped());
  EXPECT_TRUE(x11test::eventually([&] { return window_report()["open"] == true; }, 30s)) << window_report();
  // `tavrin window show <pane>` selects the pane, and the status names it.
  ASSERT_EQ(tavrin({"window", "show", "settings"}).status, 0);
  EXPECT_TRUE(x11test::eventually([&] { return window_report()["pane"] == "settings"; }, 30s)) << window_report();
  ASSERT_EQ(tavrin({"window", "show", "dictation"}).status, 0);
  EXPECT_TRUE(x11test::eventually([&] { return window_report()["pane"] == "dictation"; }, 30s)) << window_report();
  // A story link handed over by a second launch ends well and opens only the window, saying why.
  const auto story_launch = tavrin({"app", "tavrin://story/linux-settings"});
  EXPECT_EQ(story_launch.status, 0) << story_launch.err << process_log();
  EXPECT_TRUE(support::eventually([&] {
    const auto log = process_log();
    return log.find("a story link opened only the window") != std::string::npos &&
           log.find("Window/General/Settings") != std::string::npos;
  }, 30s)) << process_log();
  EXPECT_EQ(process_log().find("opened a playground story"), std::string::npos);

  ASSERT_EQ(tavrin({"window", "hide"}).status, 0);
  ASSERT_TRUE(x11test::eventually([&] { return !mapped_window(); }, 30s));
  // With the playground off in Labs a story opens only the window, which says why in its log.
  const auto story = tavrin({"window", "story", "hud"});
  EXPECT_EQ(story.status, 1);
  EXPECT_NE(story.err.find("the playground is in Labs; turn it on with `tavrin labs on playground` and restart Tavrin; "
                           "opened the window"),
            std::string::npos)
      << story.err;
  EXPECT_TRUE(eventually_mapped()) << process_log();
  EXPECT_TRUE(support::eventually([&] {
    const auto log = process_log();
    return log.find("tavrin window story opened only the window") != std::string::npos &&
           log.find("the playground is in Labs") != std::string::npos;
  }, 30s)) << process_log();
  EXPECT_EQ(process_log().find("opened a playground story"), std::string::npos);
  ASSERT_EQ(tavrin({"window", "hide"}).status, 0);
  ASSERT_TRUE(x11test::eventually([&] { return !mapped_window(); }, 30s));

  const auto second = tavrin({"app"});
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
  EXPECT_TRUE(eventually_mapped()) << "the first one's window, reopened over its socket";
  quit();
  EXPECT_FALSE(fs::exists(socket)) << "the socket goes with the app";

  // The link a first launch is given waits for the app to listen and then opens in the window.
  start({"app", "tavrin://settings/history"});
  EXPECT_TRUE(x11test::eventually([&] { return window_report()["pane"] == "history"; }, 30s)) << window_report()
                                                                                                 << process_log();
  quit();
}

// The window takes drops from other applications: it is XdndAware version 5 and names, as its
// XdndProxy, an input-only window of the app's, which answers another process's drag of two files
// with a copy, for the window, and takes the drop; the app goes on answering.
TEST_F(AppWindow, TheWindowTakesAFileDraggedFromAnotherApplicationThroughAProxyOfItsOwn) {
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const std::string id = *mapped_window();
  std::string aware;
  EXPECT_TRUE(x11test::eventually([&] {
    aware.clear();
    x11test::run({"xprop", "-id", id, "-f", "XdndAware", "32c", "XdndAware"}, &aware);
    return aware == "XdndAware(ATOM) = 5\n";
  }, 30s)) << aware;
  const std::string proxy_line = xprop(id, "XdndProxy");
  const auto hash = proxy_line.find("# ");
  ASSERT_NE(hash, std::string::npos) << proxy_line;
  const std::string proxy = proxy_line.substr(hash + 2, proxy_line.find('\n') - hash - 2);
  EXPECT_EQ(xprop(proxy, "_NET_WM_PID"), "_NET_WM_PID(CARDINAL) = " + std::to_string(app_->pid()) + "\n")
      << "the proxy is the app's";
  EXPECT_NE(xprop(proxy, "XdndProxy").find(proxy), std::string::npos) << "a proxy names itself";

  std::string geometry;
  x11test::run({"xdotool", "getwindowgeometry", "--shell", id}, &geometry);
  const auto value = [&](const std::string& key) {
    const auto at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + key.size() + 1));
  };
  const int x = value("X") + 200;
  const int y = value("Y") + 200;
  support::Launch drag;
  drag.program = support::built(XDND_DRAG_EXE);
  drag.timeout = std::chrono::milliseconds(200000);
  drag.args = {id, std::to_string(x), std::to_string(y), "file:///tmp/one.txt", "file:///tmp/two%20b.txt"};
  const auto dragged = support::run(drag);
  EXPECT_EQ(dragged.status, 0) << dragged.err;
  char window_hex[32];
  std::snprintf(window_hex, sizeof window_hex, "0x%lx", std::stoul(id));
  const std::string status = std::string("status 1 XdndActionCopy ") + window_hex + "\n";
  EXPECT_EQ(dragged.out, status + status + "finished 1 XdndActionCopy\n") << process_log();
  const auto answered = tavrin({"status"});
  EXPECT_EQ(answered.status, 0) << answered.err;
  quit();
}

// The window manager's close button hides the main window: the app goes on, and the command line
// opens the window again, which goes idle once it has settled.
TEST_F(AppWindow, AWindowManagersCloseHidesTheWindowAndTheAppGoesOn) {
  fs::remove(data_ / "onboarding-pending");
  support::write_file(data_ / "onboarding-complete", "");
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  ASSERT_TRUE(x11test::send_wm_delete(display_->display(), *mapped_window()));
  EXPECT_TRUE(x11test::eventually([&] { return !mapped_window(); }, 30s)) << process_log();
  EXPECT_EQ(tavrin({"status"}).status, 0);
  const auto show = tavrin({"window", "show"});
  EXPECT_EQ(show.out, "Opened the window\n") << show.err;
  ASSERT_TRUE(eventually_mapped());

  // Once its content has come to rest the window draws nothing, as a compositor sees it, until
  // something changes: a new size draws again.
  // The watch ends before the app does, while its window and damage record still exist. What
  // the app finishes after its start (settings, appearance, the service) may draw late on a busy
  // machine, so the window counts as settled after four quiet seconds.
  {
    const std::string id = *mapped_window();
    x11test::DamageWatch damage(display_->display(), id);
    ASSERT_TRUE(damage.ok()) << "the X server's damage extension";
    // A window that kept drawing at any pace faster than once in four seconds never gives a
    // quiet stretch that long; a late one-off draw of a busy machine only delays it.
    EXPECT_TRUE(x11test::eventually([&] { return damage.count_over(4s) == 0; }, 90s))
        << "a settled window draws no frames";
    x11test::run({"xdotool", "windowsize", id, "900", "640"});
    // A redraw may land between two looks, so every look counts what came since the last.
    EXPECT_TRUE(x11test::eventually([&] { return damage.drain() > 0; }, 30s)) << "a resize draws";
  }
  quit();
}

// Minimised under a window manager (openbox, no taskbar), the window comes back with `tavrin
// window show`: mapped and viewable again, as its taskbar entry would bring it.
TEST_F(AppWindow, AMinimisedWindowIsBroughtBackByWindowShow) {
  if (!x11test::have("xwininfo")) GTEST_SKIP() << "x11-utils is installed by scripts/setup";
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  if (wm.program.empty()) GTEST_SKIP() << "openbox is installed by scripts/setup";
  support::Child openbox(wm);
  ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s));
  fs::remove(data_ / "onboarding-pending");
  support::write_file(data_ / "onboarding-complete", "");
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const std::string id = *mapped_window();
  const auto map_state = [&] {
    std::string out;
    x11test::run({"xwininfo", "-id", id}, &out);
    return out;
  };
  ASSERT_TRUE(x11test::eventually([&] { return x11test::contains(map_state(), "IsViewable"); }, 30s));
  ASSERT_EQ(x11test::run({"xdotool", "windowminimize", id}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return !x11test::contains(map_state(), "IsViewable"); }, 30s)) << map_state();
  // Given time to hear that it is iconic, as a user comes back to it later.
  std::this_thread::sleep_for(1s);
  const auto show = tavrin({"window", "show"});
  EXPECT_EQ(show.out, "Opened the window\n") << show.err;
  EXPECT_TRUE(x11test::eventually([&] { return x11test::contains(map_state(), "IsViewable"); }, 30s)) << map_state();
  EXPECT_FALSE(x11test::contains(xprop(id, "_NET_WM_STATE"), "_NET_WM_STATE_HIDDEN")) << xprop(id, "_NET_WM_STATE");
  quit();
  openbox.signal(SIGTERM);
}

// Left on another virtual desktop under openbox, the window comes to the one shown with `tavrin
// window show`, mapped and viewable, rather than staying out of sight on its own.
TEST_F(AppWindow, AWindowOnAnotherDesktopIsBroughtToTheCurrentOneByWindowShow) {
  if (!x11test::have("xwininfo")) GTEST_SKIP() << "x11-utils is installed by scripts/setup";
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  if (wm.program.empty()) GTEST_SKIP() << "openbox is installed by scripts/setup";
  support::Child openbox(wm);
  ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s));
  ASSERT_EQ(x11test::run({"xdotool", "set_num_desktops", "2"}), 0);
  fs::remove(data_ / "onboarding-pending");
  support::write_file(data_ / "onboarding-complete", "");
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const std::string id = *mapped_window();
  const auto viewable = [&] {
    std::string out;
    x11test::run({"xwininfo", "-id", id}, &out);
    return x11test::contains(out, "IsViewable");
  };
  const auto desktop_of = [&] {
    std::string out;
    x11test::run({"xdotool", "get_desktop_for_window", id}, &out);
    return out.substr(0, out.find('\n'));
  };
  ASSERT_TRUE(x11test::eventually(viewable, 30s));
  ASSERT_TRUE(x11test::eventually([&] {
    x11test::run({"xdotool", "set_desktop", "0"});
    return x11test::run({"xdotool", "set_desktop_for_window", id, "1"}) == 0 && desktop_of() == "1";
  }, 30s)) << desktop_of();
  ASSERT_TRUE(x11test::eventually([&] { return !viewable(); }, 30s)) << "openbox unmaps the windows of other desktops";
  const auto show = tavrin({"window", "show"});
  EXPECT_EQ(show.out, "Opened the window\n") << show.err;
  EXPECT_TRUE(x11test::eventually([&] { return desktop_of() == "0" && viewable(); }, 30s)) << desktop_of();
  std::string current;
  x11test::run({"xdotool", "get_desktop"}, &current);
  EXPECT_EQ(current, "0\n") << "the window came here; the view stayed";
  quit();
  openbox.signal(SIGTERM);
}

// The main menu's key equivalents run in the focused window, Control standing for Command:
// "Minimize" asks the window manager to iconify it, "Close Window" and "Hide Tavrin" unmap it,
// and "Quit Tavrin" ends the app as `tavrin quit` does.
TEST_F(AppWindow, TheMainMenusKeysCloseHideAndQuitFromTheWindow) {
  fs::remove(data_ / "onboarding-pending");
  support::write_file(data_ / "onboarding-complete", "");
  start();
  const auto focused = [&] {
    EXPECT_EQ(tavrin({"window", "show"}).status, 0);
    EXPECT_TRUE(eventually_mapped()) << process_log();
    const auto id = mapped_window();
    if (!id) return std::string();
    x11test::run({"xdotool", "windowfocus", "--sync", *id});
    return *id;
  };
  {
    x11test::IconifyWatch iconify(display_->display());
    ASSERT_TRUE(iconify.ok());
    const auto id = focused();
    ASSERT_FALSE(id.empty()) << process_log();
    EXPECT_TRUE(x11test::eventually(
        [&] {
          x11test::run({"xdotool", "key", "ctrl+m"});
          return iconify.asked(id);
        },
        30s))
        << process_log();
  }
  for (const char* key : {"ctrl+w", "ctrl+h"}) {
    SCOPED_TRACE(key);
    const auto id = focused();
    ASSERT_FALSE(id.empty()) << process_log();
    // The window may take the focus a moment after it maps; the press repeats until it lands.
    EXPECT_TRUE(x11test::eventually(
        [&] {
          x11test::run({"xdotool", "key", key});
          return !mapped_window().has_value();
        },
        30s))
        << process_log();
  }
  ASSERT_FALSE(focused().empty());
  const auto discovery = data_ / "local-api.json";
  ASSERT_TRUE(fs::exists(discovery));
  EXPECT_TRUE(x11test::eventually(
      [&] {
        x11test::run({"xdotool", "key", "ctrl+q"});
        return !app_->running();
      },
      30s));
  const auto ended = app_->wait(30s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  app_.reset();
  EXPECT_FALSE(fs::exists(discovery));
}

TEST_F(AppWindow, HiddenWithATrayMapsNoneUntilShownAndThenWithoutATaskbarEntry) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_NO_FATAL_FAILURE(start_hidden_in_a_tray());
  EXPECT_FALSE(x11test::eventually([&] { return mapped_window().has_value(); }, 3s));
  ASSERT_EQ(tavrin({"window", "show"}).status, 0);
  ASSERT_TRUE(eventually_mapped());
  EXPECT_NE(xprop(*mapped_window(), "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
      << "with a tray and the dock icon off the window has no taskbar entry";
  quit();
}

// The desktop's appearance comes from the portal on the app's session bus: a colour-scheme
// change reaches the running window, and an idle window neither spins its surface nor loses its
// display link.
TEST_F(AppWindow, ThePortalsColourSchemeChangeReachesTheWindowWhichIdlesQuietly) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon session;
  support::FakePortal portal(session.address());
  portal.set("org.freedesktop.appearance", "color-scheme", std::uint32_t{2});
  bus_ = session.address();
  start_drawing();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return portal.reads() > 0; }, 30s)) << "the app asked the portal";
  // The app subscribes as its window opens; the change is announced until it is read again.
  const int before = portal.reads();
  EXPECT_TRUE(support::eventually(
      [&] {
        portal.set("org.freedesktop.appearance", "color-scheme", std::uint32_t{1});
        return portal.reads() > before;
      },
      30s))
      << "the change was read again";
  std::this_thread::sleep_for(3s);
  const std::string err = app_->err_so_far();
  EXPECT_EQ(err.find("surface has spun"), std::string::npos) << err;
  EXPECT_EQ(err.find("display link creation failed"), std::string::npos) << err;
  quit();
}

// Memory at rest: hidden in its tray the app holds no GPU driver, neither before its window
// first shows (the child that fills the driver's shader cache with the HUD's code loads it, not
// the app) nor once the window is hidden again.
TEST_F(AppWindow, HiddenInItsTrayItHoldsNoGpuDriverBeforeOrAfterTheWindowShows) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_NO_FATAL_FAILURE(start_hidden_in_a_tray());
  // The Vulkan drivers' libraries are named libvulkan_<driver>; the loader itself is libvulkan.so.
  const auto driver_loaded = [&] {
    return support::read_file("/proc/" + std::to_string(app_->pid()) + "/maps").find("libvulkan_") != std::string::npos;
  };
  ASSERT_TRUE(support::eventually([&] { return process_log().find("HUD's shader primed") != std::string::npos; }, 60s))
      << process_log();
  EXPECT_FALSE(driver_loaded()) << "no GPU is prepared for a window that starts hidden";

  ASSERT_EQ(tavrin({"window", "show"}).status, 0);
  ASSERT_TRUE(eventually_mapped()) << process_log();
  EXPECT_TRUE(driver_loaded()) << "the shown window draws with the GPU";
  ASSERT_EQ(tavrin({"window", "hide"}).status, 0);
  ASSERT_TRUE(x11test::eventually([&] { return !mapped_window(); }, 30s));
  EXPECT_TRUE(support::eventually([&] { return !driver_loaded(); }, 30s)) << "the hidden window let go of it";

  ASSERT_EQ(tavrin({"window", "show"}).status, 0);
  EXPECT_TRUE(eventually_mapped()) << "and shows again";
  quit();
}

TEST_F(AppWindow, WithoutATrayOrWithUnreadableSettingsTheWindowMapsEvenWhenHidden) {
  struct Case {
    const char* name;
    const char* settings;
  };
  const Case cases[] = {
      {"no StatusNotifierWatcher", R"({"language_detection": false, "ui_language": "en", "show_dock_icon": false})"},
      {"unreadable settings", "{not json"},
  };
  fs::remove(data_ / "onboarding-pending");
  support::write_file(data_ / "onboarding-complete", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(data_ / "settings.json", c.settings);
    start({"app", "--hidden"});
    ASSERT_TRUE(eventually_mapped()) << process_log();
    EXPECT_EQ(xprop(*mapped_window(), "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos)
        << "the window is the way back, so it keeps its taskbar entry";
    quit();
  }
}

}  // namespace

using window_shot::rgb_of;
using window_shot::Shot;

// The main window as the user sees it once set-up is done: the whole window against the golden picture (the
// sidebar beside the Dictation pane's empty card), and the card's one-point border on single
// device columns with its rounded corner cut clean.
TEST_F(AppWindow, TheMainWindowMatchesItsGoldenWithCrispBordersAndCorners) {
  for (const char* tool : {"import", "convert"}) {
    if (!x11test::have(tool)) GTEST_SKIP() << tool << " is not installed (ImageMagick)";
  }
  // A screen that holds the whole window, which the server's usual one does not.
  display_.reset();
  display_.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24"});
  ASSERT_TRUE(display_->ok()) << display_->why();
  // Set-up is done: the window opens on its panes rather than on the first-run page.
  fs::remove(data_ / "onboarding-pending");
  support::write_file(data_ / "onboarding-complete", "");
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const std::string window = *mapped_window();
  std::optional<Shot> shot;
  // The first frame lands a little after the window maps.
  const bool drawn = support::eventually(
      [&] {
        shot = rgb_of({"import", "-window", window}, data_.path());
        return shot && shot->at(12, 400) != std::array{0, 0, 0} && shot->at(268, 400) != shot->at(256, 400);
      },
      30s);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    x11test::run({"import", "-window", window, std::string("png:") + keep}, nullptr, {}, 30s);
  }
  ASSERT_TRUE(drawn) << process_log();
  const auto golden = rgb_of({"convert", support::in_tree("tests/e2e/golden/main_window.png").string()},
                             data_.path());
  ASSERT_TRUE(golden) << "the golden picture is 980 x 760";
  std::size_t off = 0;
  for (std::size_t i = 0; i < shot->rgb.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(static_cast<unsigned char>(shot->rgb[i + c]) - static_cast<unsigned char>(golden->rgb[i + c])) > 2) {
        ++off;
        break;
      }
    }
  }
  EXPECT_LE(off, shot->rgb.size() / 3 / 200) << "pixels off the golden by more than 2/255";
  // The Dictation page's cards end on whole pixels: the window's background on one side of an
  // edge and the card's fill on the other.
  EXPECT_NE(shot->at(267, 400), shot->at(268, 400));
  EXPECT_EQ(shot->at(268, 400), shot->at(269, 400));
  EXPECT_NE(shot->at(955, 400), shot->at(956, 400));
  EXPECT_EQ(shot->at(954, 400), shot->at(955, 400));
  EXPECT_EQ(shot->at(268, 106), shot->at(256, 400)) << "outside the card's corner lies the window's background";
  quit();
}

// The window's own pixels: the title "Tavrin" is drawn inside the title bar less its padding, and
// an idle window draws the same frame again, since every node of an unchanged turn pairs with
// its old twin as unchanged.
// On a screen that holds the whole window, so that its screenshot is the whole window.
class AppWindowPixels : public AppWindow {
 protected:
  void SetUp() override {
    display_.reset();
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24"});
    AppWindow::SetUp();
    // Set-up is done: these look at the panes, not at the first-run page.
    fs::remove(data_ / "onboarding-pending");
    support::write_file(data_ / "onboarding-complete", "");
  }

  // The window's picture once the app has drawn its first frame and two screenshots 1 s apart
  // agree; empty when that never happens. A window not yet drawn is black, and agrees with itself
  // for as long as a busy machine holds the first frame back.
  std::string settled_frame(const std::string& id) {
    Shot first;
    const bool settled = support::eventually(
        [&] {
          auto taken = rgb_of({"import", "-window", id}, data_.path());
          if (!taken) return false;
          first = std::move(*taken);
          if (first.at(12, 400) == std::array{0, 0, 0} || first.at(268, 400) == first.at(256, 400)) return false;
          std::this_thread::sleep_for(1s);
          taken = rgb_of({"import", "-window", id}, data_.path());
          return taken && taken->rgb == first.rgb;
        },
        60s);
    EXPECT_TRUE(settled) << "the window was never drawn, or two screenshots 1 s apart never agreed; the app's window "
                         << id << " is now " << mapped_window().value_or("none") << "\n"
                         << process_log();
    return settled ? first.rgb : std::string();
  }
};

// A new size from the window manager reaches the surface: the window's picture takes the size,
// and its far corner is what the same scene draws offscreen at that size.
TEST_F(AppWindowPixels, AWindowSizedTo1200By800DrawsAtThatSizeLikeAnOffscreenRender) {
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const std::string id = *mapped_window();
  ASSERT_FALSE(settled_frame(id).empty());
  // At the screen's corner, so that the screen holds the whole of the larger window.
  x11test::run({"xdotool", "windowmove", id, "0", "0"});
  x11test::run({"xdotool", "windowsize", id, "1200", "800"});
  std::optional<Shot> shot;
  const bool sized = support::eventually(
      [&] {
        shot = rgb_of({"import", "-window", id}, data_.path(), 1200, 800);
        return shot && shot->at(1190, 790) != std::array{0, 0, 0};
      },
      60s);
  ASSERT_TRUE(sized) << "no 1200 x 800 picture of the window was drawn";
  quit();

  auto headless =
      launch({"app", "--", "--snap", (data_ / "offscreen.png").string(), "--size", "1200x800", "--scale", "1"});
  headless.unset_env.push_back("DISPLAY");
  headless.timeout = std::chrono::minutes(4);
  const auto drawn = support::run(headless);
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const auto offscreen = rgb_of({"convert", (data_ / "offscreen.png").string()}, data_.path(), 1200, 800);
  ASSERT_TRUE(offscreen) << "the offscreen render is 1200 x 800";
  const auto on_screen = shot->at(1190, 790);
  const auto rendered = offscreen->at(1190, 790);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_LE(std::abs(on_screen[c] - rendered[c]), 2) << "channel " << c << ": " << on_screen[c] << " against " << rendered[c];
  }
}

// The window is titled as the app names it, and a wider window lays its panes out again at the
// new width: the content card's right edge moves with the window's, in the same colours.
TEST_F(AppWindowPixels, TheWindowIsTitledTavrinAndAWiderWindowLaysTheCardOutToItsNewWidth) {
  start();
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const std::string id = *mapped_window();
  EXPECT_EQ(xprop(id, "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Tavrin\"\n");
  ASSERT_FALSE(settled_frame(id).empty());
  const auto before = rgb_of({"import", "-window", id}, data_.path());
  ASSERT_TRUE(before);
  const auto border = before->at(955, 400);
  const auto background = before->at(957, 400);
  ASSERT_NE(border, background) << "the card's right edge at x = 955";

  x11test::run({"xdotool", "windowmove", id, "0", "0"});
  x11test::run({"xdotool", "windowsize", id, "1200", "800"});
  std::optional<Shot> shot;
  const bool moved = support::eventually(
      [&] {
        shot = rgb_of({"import", "-window", id}, data_.path(), 1200, 800);
        return shot && shot->at(1175, 400) == border && shot->at(1177, 400) == background;
      },
      60s);
  EXPECT_TRUE(moved) << "the card's edge did not follow the window's: "
                     << (shot ? std::to_string(shot->at(1175, 400)[0]) + " and " + std::to_string(shot->at(1177, 400)[0])
                              : std::string("no 1200 x 800 picture"));
  quit();
}

TEST_F(AppWindowPixels, TheBrandInkSitsInTheSidebarAndAnIdleWindowDrawsTheSameFrame) {
  if (!x11test::have("import")) GTEST_SKIP() << "import is not installed (imagemagick)";
  start_drawing();
  if (HasFatalFailure()) return;
  const std::string id = *mapped_window();
  constexpr std::size_t kWidth = 980;
  constexpr std::size_t kHeight = 760;
  // The window takes its one size once the app has laid it out.
  ASSERT_TRUE(x11test::eventually(
      [&] {
        std::string info;
        x11test::run({"xwininfo", "-id", id}, &info);
        return x11test::contains(info, "Width: 980") && x11test::contains(info, "Height: 760");
      },
      30s));
  const std::string first = settled_frame(id);
  ASSERT_FALSE(first.empty());
  std::size_t inside = 0;
  std::size_t outside = 0;
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(&first[(y * kWidth + x) * 3]);
      if (p[0] <= 180 || p[1] <= 180 || p[2] <= 180) continue;
      const bool in_brand = x >= 10 && x < 216 && y >= 36 && y < 64;
      const bool in_gap = x >= 10 && x < 216 && y >= 200 && y < 540;
      if (in_brand) ++inside;
      if (in_gap) ++outside;
    }
  }
  EXPECT_GT(inside, 30U) << "the brand's letters are drawn";
  EXPECT_EQ(outside, 0U) << "no text-coloured ink in the sidebar's gap between its navigation and its footer";
  quit();
}

// A wheel step over the Dictation page (its "Advanced" open, so that it scrolls) moves the
// window's kept picture and draws only what the move cannot bring; each step's picture is the
// one a window that draws every scroll again (KIVRA_SCROLL_MOVES=0) shows, pixel for pixel.
TEST_F(AppWindowPixels, AWheelStepMovesThePictureAndShowsWhatAWholeRedrawShows) {
  if (!x11test::have("import")) GTEST_SKIP() << "import is not installed (imagemagick)";
  std::array<std::vector<std::string>, 2> pictures;
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "moving the picture" : "drawing it again");
    auto l = launch({"app"});
    l.env["KIVRA_FRAME_LOG"] = "1";
    l.env["KIVRA_SCROLL_MOVES"] = moves ? "1" : "0";
    app_.emplace(l);
    ASSERT_TRUE(eventually_mapped()) << app_->err_so_far() << process_log();
    const std::string id = *mapped_window();
    ASSERT_FALSE(settled_frame(id).empty());
    x11test::run({"xdotool", "mousemove", "--window", id, "340", "537", "click", "1"});
    ASSERT_FALSE(settled_frame(id).empty());
    x11test::run({"xdotool", "mousemove", "--window", id, "588", "380"});
    for (const char* button : {"5", "5", "4", "5"}) {
      x11test::run({"xdotool", "click", button});
      pictures[moves ? 0 : 1].push_back(settled_frame(id));
      ASSERT_FALSE(pictures[moves ? 0 : 1].back().empty());
    }
    const std::string frames = app_->err_so_far();
    if (moves) {
      EXPECT_NE(frames.find(" by 0,-"), std::string::npos) << "a step down moved the picture:\n" << frames;
    } else {
      EXPECT_EQ(frames.find(" by 0,-"), std::string::npos) << "no step moved the picture:\n" << frames;
    }
    quit();
  }
  for (std::size_t step = 0; step < pictures[0].size(); ++step) {
    SCOPED_TRACE(step);
    EXPECT_NE(pictures[0][step], step == 0 ? std::string() : pictures[0][step - 1]) << "the step scrolled the page";
    EXPECT_TRUE(pictures[0][step] == pictures[1][step]) << "the moved picture differs from the one drawn again";
  }
}

// Hidden, the app lets go of the window, its GPU state and glyph pages, and a little later gives
// back the pages it no longer reads; shown again, the window draws the same picture as before,
// its text rasterised again.
TEST_F(AppWindowPixels, HiddenLongEnoughToRestTheWindowShowsTheSamePictureAgain) {
  if (!x11test::have("import")) GTEST_SKIP() << "import is not installed (imagemagick)";
  start_drawing();
  if (HasFatalFailure()) return;
  const std::string before = settled_frame(*mapped_window());
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(tavrin({"window", "hide"}).status, 0);
  ASSERT_TRUE(x11test::eventually([&] { return !mapped_window(); }, 30s));
  // The rest comes three seconds after the hide.
  std::this_thread::sleep_for(5s);
  ASSERT_EQ(tavrin({"window", "show"}).status, 0);
  ASSERT_TRUE(eventually_mapped()) << process_log();
  const std::string after = settled_frame(*mapped_window());
  ASSERT_EQ(after.size(), before.size());
  std::size_t off = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (std::abs(static_cast<unsigned char>(after[i]) - static_cast<unsigned char>(before[i])) > 2) ++off;
  }
  EXPECT_EQ(off, 0U) << "bytes off the picture before the hide by more than 2/255";
  EXPECT_TRUE(app_->running());
  quit();
}

// A user's clicks, keys, typing and wheel steps in the main window reach its runtime through the
// input intake: the app goes on, answers on its command line, keeps its window and its picture,
// and says nothing about them on standard error. They land in the sidebar's empty gap, where
// nothing answers them.
TEST_F(AppWindowPixels, InputIntoThePanesEmptyCardChangesNothingTheUserSees) {
  if (!x11test::have("import")) GTEST_SKIP() << "import is not installed (imagemagick)";
  start_drawing();
  if (HasFatalFailure()) return;
  const std::string id = *mapped_window();
  const std::string before = settled_frame(id);
  ASSERT_FALSE(before.empty());
  const std::size_t err_before = app_->err_so_far().size();
  x11test::run({"xdotool", "windowfocus", "--sync", id});
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"mousemove", "--window", id, "110", "400"},
           {"click", "1"},
           {"click", "3"},
           {"key", "Escape", "ctrl+a"},
           {"type", "abc"},
           {"click", "5"},
           {"click", "5"},
       }) {
    std::vector<std::string> args{"xdotool"};
    args.insert(args.end(), step.begin(), step.end());
    EXPECT_EQ(x11test::run(args), 0) << step.front();
  }
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(tavrin({"status"}).status, 0);
  EXPECT_TRUE(mapped_window().has_value());
  const auto taken = rgb_of({"import", "-window", id}, data_.path());
  ASSERT_TRUE(taken);
  const std::string& after = taken->rgb;
  ASSERT_EQ(after.size(), before.size());
  std::size_t off = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (std::abs(static_cast<unsigned char>(after[i]) - static_cast<unsigned char>(before[i])) > 2) ++off;
  }
  EXPECT_EQ(off, 0U) << "bytes off the picture before by more than 2/255";
  // Nothing the input did is told on standard error; the GPU lines this test asks for are told of
  // each surface made, also the HUD's, which is made and warmed while the window shows.
  std::string err;
  std::istringstream lines(app_->err_so_far().substr(err_before));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("kivra: a surface draws with ")) err += line + "\n";
  }
  EXPECT_FALSE(x11test::contains(err, "kivra:")) << err;
  quit();
}

namespace {

// A colour as the renderer writes it into the window: sRGB-encoded bytes.
std::array<int, 3> written(const kivra::color::Color& c) {
  const std::string hex = c.hex();
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

}  // namespace

// The main window in the built-in theme: the sidebar's ground, its selected row away from its
// text and the Dictation page's settings card show the kit's roles of the window's appearance
// (dark unless the settings ask for light), and beside the card lies the window's ground.
TEST_F(AppWindowPixels, TheMainWindowShowsTheBuiltInKitsRoles) {
  if (!x11test::have("import")) GTEST_SKIP() << "import is not installed (imagemagick)";
  start_drawing();
  if (HasFatalFailure()) return;
  const std::string id = *mapped_window();
  const auto& kit = kivra_theme_rozodedu::kit(true);
  struct Probe {
    const char* where;
    std::uint32_t x, y;
    std::array<int, 3> expected;
  };
  const Probe probes[] = {
      {"sidebar", 12, 400, written(kit.background_base)},
      {"selected row", 200, 85, written(kit.surface_raised)},
      {"settings card", 600, 400, written(kit.surface_raised)},
      {"beside the card", 256, 400, written(kit.background_base)},
  };
  const auto near = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(a[c] - b[c]) > 2) return false;
    }
    return true;
  };
  std::optional<Shot> shot;
  // The first frames may land a little after the window maps.
  support::eventually(
      [&] {
        shot = rgb_of({"import", "-window", id}, data_.path());
        return shot && std::all_of(std::begin(probes), std::end(probes),
                                   [&](const Probe& p) { return near(shot->at(p.x, p.y), p.expected); });
      },
      30s);
  ASSERT_TRUE(shot) << "no screenshot of the window";
  for (const Probe& p : probes) {
    const auto got = shot->at(p.x, p.y);
    EXPECT_TRUE(near(got, p.expected)) << p.where << ": got " << got[0] << "," << got[1] << "," << got[2]
                                       << " for " << p.expected[0] << "," << p.expected[1] << ","
                                       << p.expected[2];
  }
  quit();
}
