#include "marvex_capture/window_log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "marvex_capture/test_sink.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/wayland_desktop.hpp"

namespace marvex_capture::window_log {
namespace {

constexpr std::int32_t kOwn = 100;
constexpr std::int32_t kFront = 200;
constexpr std::int32_t kOther = 300;
const Rect kDisplay{0, 0, 1280, 800};

RawWindow window(std::uint32_t number, std::int32_t pid, std::int32_t layer, double width = 400, double height = 300,
                 double x = 10, double y = 10) {
  return {"App" + std::to_string(pid), "W" + std::to_string(number), x, y, width, height, 1.0, number, pid, layer};
}

AppMeta regular_app(std::int32_t) { return {"org.example", true}; }
AppMeta background_app(std::int32_t) { return {std::nullopt, false}; }

std::vector<std::uint32_t> ids(const std::vector<model::WindowEntry>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}
std::vector<std::uint32_t> frontmost_ids(const std::vector<model::WindowEntry>& entries) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) {
    if (e.frontmost) out.push_back(e.id);
  }
  return out;
}

TEST(WindowLogFilter, KeepsTheWindowsAnAgentShouldSee) {
  struct Case {
    const char* name;
    std::vector<RawWindow> windows;
    std::vector<std::uint32_t> excluded;
    std::optional<std::int32_t> frontmost;
    AppMeta (*app)(std::int32_t);
    std::vector<std::uint32_t> listed;
    std::vector<std::uint32_t> front;
  };
  RawWindow transparent = window(3, kOther, 0);
  transparent.alpha = 0.01;
  const Case cases[] = {
      {"too narrow or too low", {window(1, kOther, 0, 23, 100), window(2, kOther, 0, 100, 15), window(3, kOther, 0, 24, 16)},
       {}, std::nullopt, regular_app, {3}, {}},
      {"off the display or invisible",
       {window(1, kOther, 0, 100, 100, 1280, 0), window(2, kOther, 0, 100, 100, -100, 0), transparent},
       {}, std::nullopt, regular_app, {}, {}},
      {"the front window is the frontmost app's larger floating one",
       {window(1, kFront, 3, 100, 100), window(2, kFront, 8, 300, 300), window(3, kOther, 0)},
       {}, kFront, background_app, {1, 2, 3}, {2}},
      {"a layer-0 window of the frontmost app wins over a larger floating one",
       {window(1, kFront, 8, 900, 700), window(2, kFront, 0, 100, 100), window(4, kFront, 0, 100, 100)},
       {}, kFront, background_app, {1, 2, 4}, {2}},
      {"this process's main window, not its overlay",
       {window(1, kOwn, 101, 1280, 800), window(2, kOwn, 0)}, {}, std::nullopt, regular_app, {2}, {}},
      {"excluded numbers", {window(1, kOther, 0), window(2, kOther, 0)}, {1}, std::nullopt, regular_app, {2}, {}},
      {"floating windows of background apps are dropped, other layers always",
       {window(1, kOther, 3), window(2, kFront, 3), window(3, kOther, 500)}, {}, kFront, background_app, {2}, {2}},
  };
  for (const Case& c : cases) {
    const auto entries = filter_windows(c.windows, kDisplay, kOwn, c.excluded, c.frontmost, std::nullopt, c.app);
    EXPECT_EQ(ids(entries), c.listed) << c.name;
    EXPECT_EQ(frontmost_ids(entries), c.front) << c.name;
  }
}

TEST(WindowLogFilter, EntriesAreRelativeToTheDisplay) {
  const Rect display{1280, 0, 1920, 1080};
  RawWindow w = window(9, kOther, 0, 100.5, 50.4, 1290.5, -10.5);
  const auto entries = filter_windows({w}, display, kOwn, {}, std::nullopt, std::nullopt, regular_app);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (model::WindowEntry{9, "App300", "org.example", true, "W9", {11, -11, 101, 50}, 0, false}));
}

TEST(WindowLogFilter, TheDockTakesItsRectangleOrIsLeftOut) {
  RawWindow dock{"Dock", "", 0, 0, 0, 0, 1.0, 5, kOther, 20};
  EXPECT_TRUE(filter_windows({dock}, kDisplay, kOwn, {}, std::nullopt, std::nullopt, background_app).empty());
  const auto entries =
      filter_windows({dock}, kDisplay, kOwn, {}, std::nullopt, Rect{0, 730, 1280, 70}, background_app);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bounds, (std::array<std::int32_t, 4>{0, 730, 1280, 70}));
}

TEST(WindowLogPrompts, OnlyPromptsOverTheRectangle) {
  RawWindow over{"SecurityAgent", "", 100, 100, 300, 200, 1.0, 9, kOther, 1000};
  RawWindow elsewhere = over;
  elsewhere.number = 4;
  elsewhere.x = 2000;
  RawWindow notice{"UserNotificationCenter", "", 0, 0, 50, 50, 1.0, 2, kOther, 1000};
  RawWindow other = window(1, kOther, 0);
  EXPECT_EQ(system_prompts_over({over, elsewhere, notice, other}, kDisplay), (std::vector<std::uint32_t>{2, 9}));
}

TEST(WindowLogPrompts, LinuxPromptsAreKnownByTheirClassOrApplicationId) {
  struct Case {
    std::string owner;
    std::optional<std::string> app_id;
    bool prompt;
  };
  const Case cases[] = {
      {"Gcr-prompter", std::nullopt, true},
      {"polkit-gnome-authentication-agent-1", std::nullopt, true},
      {"Polkit-kde-authentication-agent-1", std::nullopt, true},
      {"polkit-mate-authentication-agent-1", std::nullopt, true},
      {"Lxpolkit", std::nullopt, true},
      {"Pinentry-gtk-2", std::nullopt, true},
      {"pinentry-gnome3", std::nullopt, true},
      {"pinentry-qt", std::nullopt, true},
      {"Ssh-askpass", std::nullopt, true},
      {"ksshaskpass", std::nullopt, true},
      {"kwalletd5", std::nullopt, true},
      {"Some-app", "org.gnome.keyring.SystemPrompter", true},
      // Look-alikes and ordinary applications are not prompts.
      {"gcr-prompter-helper", std::nullopt, false},
      {"Gnome-terminal", "org.gnome.Terminal", false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    RawWindow w{c.owner, "", 100, 100, 300, 200, 1.0, 7, kOther, 0, c.app_id};
    EXPECT_EQ(is_system_prompt(w), c.prompt) << c.owner;
    EXPECT_EQ(system_prompts_over({w}, kDisplay).size(), c.prompt ? 1u : 0u) << c.owner;
  }
}

TEST(WindowLogDock, TheGapBesideTheVisibleFrame) {
  const Rect frame{0, 0, 1280, 800};
  struct Case {
    Rect visible;
    std::optional<Rect> dock;
  };
  const Case cases[] = {
      {{70, 25, 1210, 775}, Rect{0, 25, 70, 775}},   // left, 70 wide
      {{0, 25, 1280, 705}, Rect{0, 730, 1280, 70}},  // bottom
      {{0, 25, 1200, 775}, Rect{1200, 25, 80, 775}},  // right
      {{0, 25, 1280, 775}, std::nullopt},            // only a top bar
      {{5, 0, 1275, 800}, std::nullopt},             // a gap under 8 points
  };
  for (const Case& c : cases) EXPECT_EQ(dock_rect_in(frame, {{frame, c.visible}}), c.dock);
  EXPECT_EQ(dock_rect_in({1280, 0, 1280, 800}, {{frame, {70, 25, 1210, 775}}}), std::nullopt);  // no such monitor
}

TEST(WindowLogActivity, RepeatedSnapshotsAreStoredOnce) {
  ActivityLog log;
  const model::WindowEntry a{1, "A", std::nullopt, true, "", {0, 0, 10, 10}, 0, false};
  model::WindowEntry b = a;
  b.frontmost = true;
  EXPECT_TRUE(log.push_windows(0, {a}));
  EXPECT_FALSE(log.push_windows(66, {a}));
  EXPECT_TRUE(log.push_windows(132, {b}));
  EXPECT_TRUE(log.push_windows(198, {}));
  EXPECT_FALSE(log.push_windows(264, {}));
  ASSERT_EQ(log.windows.size(), 3u);
  EXPECT_EQ(log.windows[1].t, 132u);
}

TEST(WindowLogToplevels, NativeWindowsJoinTheXListAndTheActivatedOneIsFrontmost) {
  namespace wt = ::platform::wayland_toplevels;
  const model::WindowEntry xwayland{0x400001, "xterm", std::string("xterm"), true, "a shell", {0, 0, 640, 480}, 0, true};
  const wt::Window same_xterm{7, "a shell", "xterm", false, false, {}};
  const wt::Window editor{8, "notes.txt", "org.gnome.TextEditor", true, false, {}};
  const wt::Window hidden{9, "minimised", "org.gnome.Nautilus", false, true, {}};
  const auto merged = merge_toplevels({xwayland}, {same_xterm, editor, hidden});
  // The XWayland window keeps its entry and bounds, once; the editor joins without bounds; the
  // minimised window is not on the screen.
  ASSERT_EQ(ids(merged), (std::vector<std::uint32_t>{0x400001, 8}));
  EXPECT_EQ(merged[0].bounds, xwayland.bounds);
  EXPECT_EQ(merged[1].app, "org.gnome.TextEditor");
  EXPECT_EQ(merged[1].bundle_id, "org.gnome.TextEditor");
  EXPECT_EQ(merged[1].title, "notes.txt");
  EXPECT_EQ(merged[1].bounds, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  // The X list thought the xterm frontmost; the compositor has the editor activated.
  EXPECT_EQ(frontmost_ids(merged), std::vector<std::uint32_t>{8});

  // The focus back on the XWayland window: its entry is the frontmost one.
  wt::Window focused_xterm = same_xterm;
  focused_xterm.activated = true;
  wt::Window editor_behind = editor;
  editor_behind.activated = false;
  EXPECT_EQ(frontmost_ids(merge_toplevels({xwayland}, {focused_xterm, editor_behind})),
            std::vector<std::uint32_t>{0x400001});
}

// Under a headless sway, the compositor's list fills the window log: the native windows' titles and
// app ids, and the focus moving from one to the other, at the time it moved.
TEST(WindowLogToplevels, TheLogFollowsTheFocusBetweenNativeWindowsOnSway) {
  using namespace std::chrono_literals;
  waylandtest::Desktop desktop(waylandtest::Compositor::sway);
  if (desktop.unavailable()) GTEST_SKIP() << desktop.why();
  ASSERT_TRUE(desktop.ok()) << desktop.why();
  // The desktop's XWayland is private to its namespaces: the X list here is empty, of a display
  // that is not there, and the windows come from the compositor's list alone.
  support::ScopedEnv no_x("DISPLAY", ":65000");
  const auto joined = desktop.join_display();
  waylandtest::NativeWindow first(desktop, "first native", "336699");
  if (!first.ok()) GTEST_SKIP() << first.why();
  ASSERT_TRUE(support::eventually([&] { return first.events().find("focus in") != std::string::npos; }, 30s));

  const auto started = std::chrono::steady_clock::now();
  auto logger = WindowLogger::start(kDisplay, started, std::make_shared<std::atomic<bool>>(false),
                                    std::make_shared<ExcludedWindows>());
  std::this_thread::sleep_for(300ms);
  const auto before_second = std::chrono::steady_clock::now();
  waylandtest::NativeWindow second(desktop, "second native", "993366");
  ASSERT_TRUE(second.ok()) << second.why();
  ASSERT_TRUE(support::eventually([&] { return second.events().find("focus in") != std::string::npos; }, 30s));
  std::this_thread::sleep_for(300ms);
  const ActivityLog log = logger.stop();
  EXPECT_TRUE(log.toplevels_listed);

  // The frontmost window of each stored snapshot, by title.
  const auto front_of = [](const model::WindowSnapshot& s) -> std::string {
    for (const auto& w : s.windows) {
      if (w.frontmost) return w.title;
    }
    return "";
  };
  ASSERT_FALSE(log.windows.empty());
  EXPECT_EQ(front_of(log.windows.front()), "first native");
  const auto moved = std::find_if(log.windows.begin(), log.windows.end(),
                                  [&](const auto& s) { return front_of(s) == "second native"; });
  ASSERT_NE(moved, log.windows.end());
  const auto earliest = std::chrono::duration_cast<std::chrono::milliseconds>(before_second - started).count();
  EXPECT_GE(moved->t, static_cast<std::uint64_t>(earliest));
  for (const auto& w : moved->windows) {
    EXPECT_NE(w.app.find("native"), std::string::npos) << w.title << ": " << w.app;
    EXPECT_EQ(w.bundle_id, w.app) << w.title;
  }
  EXPECT_EQ(moved->windows.size(), 2U);
}

// Without a display there are no windows and no pointer: the one empty snapshot is stored once,
// however often one is taken.
TEST(WindowLogger, RunsWithoutADisplayAndReportsOnStop) {
  support::ScopedEnv display("DISPLAY", ":65000");
  auto& sink = log::testing::recording_sink();
  sink.take();
  auto now = std::make_shared<std::atomic<bool>>(false);
  auto logger = WindowLogger::start(kDisplay, std::chrono::steady_clock::now(), now,
                                    std::make_shared<ExcludedWindows>());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  now->store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (now->load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const ActivityLog log = logger.stop();
  EXPECT_GE(log.snapshots_taken, 2u);
  ASSERT_EQ(log.windows.size(), 1u);
  EXPECT_TRUE(log.windows[0].windows.empty());
  EXPECT_TRUE(log.cursor.empty());
  const auto lines = sink.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Window log: " + std::to_string(log.snapshots_taken) + " snapshots taken, 1 stored, ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(" ms each; 0 cursor samples"), std::string::npos) << lines[0];

  // A second stop hands out nothing and says nothing; a logger dropped unstopped does not wait.
  EXPECT_EQ(logger.stop().snapshots_taken, 0u);
  { auto dropped = WindowLogger::start(kDisplay, std::chrono::steady_clock::now(), now,
                                       std::make_shared<ExcludedWindows>()); }
  EXPECT_TRUE(sink.take().empty());
}

}  // namespace
}  // namespace marvex_capture::window_log
