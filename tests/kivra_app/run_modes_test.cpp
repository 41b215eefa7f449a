// Starting a Kivra app as its developer would, with and without Kivra's tooling options.

#include <gtest/gtest.h>

#include "support/dbus_daemon.hpp"
#include "support/drag_picture.hpp"
#include "support/x11_image.hpp"
#include "support/file_chooser_standin.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xdnd_target.hpp"
#include "support/xvfb.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace {

constexpr const char* kLoopRan = "kivra-test-app: a worker's closure ran on the main thread\n";

support::Launch app(std::vector<std::string> args) {
  support::Launch launch;
  launch.program = support::built(KIVRA_TEST_APP);
  launch.args = std::move(args);
  return launch;
}

class RunModes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.ok()) GTEST_SKIP() << display_.why();
  }
  x11test::Xvfb display_;
};

TEST_F(RunModes, NormalRunsEnterTheEventLoop) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--scene", "home"},
      {"--playground"},
      {"--size", "800x600"},
      {"--window", "main"},
      {"--native", "--frames", "3", "--out", "frames"},
  };
  for (const auto& args : cases) {
    const auto outcome = support::run(app(args));
    const std::string name = args.empty() ? "no options" : args.front();
    EXPECT_EQ(outcome.status, 0) << name << "\n" << outcome.err;
    EXPECT_NE(outcome.out.find(kLoopRan), std::string::npos) << name << "\n" << outcome.out;
  }
}

// KIVRA_COMMIT_BUDGET_MS reports slow commits, at most a line a second; the old variable does
// nothing.
TEST_F(RunModes, TheCommitBudgetReportsCommitsOverIt) {
  const auto snap = std::filesystem::path(::testing::TempDir()) / ("kivra-budget-" + std::to_string(::getpid()) + ".png");
  auto over = app({"--snap", snap.string()});
  over.env["KIVRA_COMMIT_BUDGET_MS"] = "0.001";
  const auto began = std::chrono::steady_clock::now();
  const auto told = support::run(over);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  ASSERT_EQ(told.status, 0) << told.err;
  std::size_t lines = 0;
  std::istringstream err(told.err);
  for (std::string line; std::getline(err, line);) {
    if (!line.starts_with("kivra: commit took ")) continue;
    ++lines;
    EXPECT_NE(line.find(" ms, over KIVRA_COMMIT_BUDGET_MS=0.001: view "), std::string::npos) << line;
  }
  EXPECT_GE(lines, 1U) << told.err;
  EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 1) << "at most a line a second: " << told.err;

  auto old = app({"--snap", snap.string()});
  old.env["KIVRA_FRAME_BUDGET_MS"] = "0.001";
  const auto quiet = support::run(old);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("kivra: commit took "), std::string::npos) << quiet.err;
  std::filesystem::remove(snap);
}

TEST_F(RunModes, ToolingRunsListAndSelectTheMainWindow) {
  const auto list = support::run(app({"--list-windows"}));
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "main\nkivra-test-app: run returned (prewarm requested 0, discarded 1)\n");

  const auto snap = std::filesystem::path(::testing::TempDir()) / ("kivra-run-modes-" + std::to_string(::getpid()) + ".png");
  const auto other = support::run(app({"--window", "other", "--snap", snap.string()}));
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err, "no such window; this app has only 'main'\n");
  EXPECT_FALSE(std::filesystem::exists(snap));
}

// With further windows the list is flat and depth first, and a choice is made among all of them.
TEST_F(RunModes, FurtherWindowsAreListedDepthFirstAndChosenByKey) {
  const auto list = support::run(app({"--windows", "--list-windows"}));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out.starts_with("main\nnotes\nnotes-tools\n")) << list.out;

  const auto snap = std::filesystem::path(::testing::TempDir()) / ("kivra-windows-" + std::to_string(::getpid()) + ".png");
  struct Case {
    const char* window;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"zz", 2, "no window zz; use --list-windows\n"},
      {"notes-tools", 2, "window notes-tools has no headless run\n"},
      {"main", 0, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(snap);
    const auto outcome = support::run(app({"--windows", "--window", c.window, "--size", "60x40", "--snap", snap.string()}));
    EXPECT_EQ(outcome.status, c.status) << c.window << "\n" << outcome.err;
    if (c.status != 0) {
      EXPECT_EQ(outcome.err, c.err) << c.window;
      EXPECT_FALSE(std::filesystem::exists(snap)) << c.window;
    } else {
      EXPECT_TRUE(std::filesystem::exists(snap)) << "the main window's own headless run";
    }
  }
}

TEST_F(RunModes, OwnArgumentsReplaceTheProcessArguments) {
  const auto outcome = support::run(app({"--own-args", "--list-windows"}));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("main\n")) << outcome.out;
}

TEST_F(RunModes, BadOptionsExitWithTwoAndHelpWithZero) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case cases[] = {
      {{"--fps"}, "--fps needs a value\n"},
      {{"--own-args", "--keys-theme", "Auto"}, "--keys-theme is auto, light or dark\n"},
      {{"--snap", "s.png", "--scale", "0"}, "--scale is a number above 0: 0\n"},
  };
  for (const auto& c : cases) {
    const auto bad = support::run(app(c.args));
    EXPECT_EQ(bad.status, 2) << c.err;
    EXPECT_EQ(bad.err, c.err);
    EXPECT_EQ(bad.out, "") << c.err;
  }
  for (const char* flag : {"-h", "--help"}) {
    const auto help = support::run(app({flag}));
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(std::count(help.err.begin(), help.err.end(), '\n'), 49) << help.err;
    EXPECT_TRUE(help.err.starts_with("usage: <app> [window]\n")) << help.err;
    EXPECT_TRUE(help.err.ends_with("(kivra::tooling::extra_args)\n")) << help.err;
  }
}

TEST_F(RunModes, AHeadlessRunRefusesBeforeItsFirstFrame) {
  const auto script = std::filesystem::path(::testing::TempDir()) / ("kivra-run-modes-" + std::to_string(::getpid()) + ".json");
  std::ofstream(script) << R"({"events":5})";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--snap", "s.png", "--script", script.string()}, "script must be an array of events or {\"events\": [...]}\n"},
      {{"--video", "v.mkv"}, "--video v.mkv: use a .mp4, .mov or .webm file\n"},
      {{"--trace", "/dev/null/t.jsonl"}, "/dev/null/t.jsonl: Not a directory\n"},
      {{"--snap", "s.png", "--at", "mark:gone"}, "no mark gone in the script (marks: none)\n"},
  };
  for (const auto& c : cases) {
    const auto outcome = support::run(app(c.args));
    EXPECT_EQ(outcome.status, 2) << c.err;
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.out.find("kivra-test-app: a worker's closure ran"), std::string::npos) << outcome.out;
  }
  std::filesystem::remove(script);
}

TEST_F(RunModes, AGlobalShortcutReachesTheAppWhileAnotherWindowHasTheFocus) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  support::Child running(app({"--shortcut", "cmd+shift+k"}));
  // The shortcut is registered when the loop opens the window, before the window shows; the
  // other window takes the focus after it.
  ASSERT_TRUE(x11test::eventually([] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}) == 0; },
                                  std::chrono::seconds(60)))
      << running.err_so_far();
  support::Launch focused;
  focused.program = support::built(KEY_WINDOW_EXE);
  support::Child other(focused);
  ASSERT_TRUE(x11test::eventually([&] { return x11test::contains(other.err_so_far(), "ready"); },
                                  std::chrono::seconds(30)));
  const std::string line = "kivra-test-app: shortcut shift+super+k\n";
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+shift+k"}), 0);
  EXPECT_TRUE(x11test::eventually([&] { return x11test::contains(running.out_so_far(), line); }, std::chrono::seconds(30)))
      << running.err_so_far();
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+k"}), 0);
  EXPECT_TRUE(x11test::eventually([&] { return x11test::contains(other.err_so_far(), "press k"); }, std::chrono::seconds(30)))
      << "the plain chord goes to the focused window";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string out = running.out_so_far();
  EXPECT_EQ(out.find(line), out.rfind(line)) << "printed once: " << out;
  EXPECT_FALSE(x11test::contains(running.err_so_far(), "kivra: ")) << running.err_so_far();
}

// The colour on the screen at a root point, 0xRRGGBB (0 when it cannot be read).
unsigned long screen_rgb(int x, int y) {
  const std::vector<std::uint8_t> rgba = support::x11_rgba(0, x, y, 1, 1);
  if (rgba.size() < 3) return 0;
  return (static_cast<unsigned long>(rgba[0]) << 16) | (static_cast<unsigned long>(rgba[1]) << 8) | rgba[2];
}

// The picture of a drag under way: `width` × `height` pixels, drawn in `colour` near its top
// left, following the pointer as it moves 7 right and 3 down. Gives its offset from the pointer.
std::optional<std::pair<int, int>> drag_picture_follows(int width, int height, unsigned long colour) {
  const auto pointer = [] { return x11test::pointer_on_screen().value_or(std::pair{-1, -1}); };
  std::optional<x11test::SeenPicture> seen;
  std::pair<int, int> at;
  // The picture moves on the drag's next motion; the pointer may be read between the two.
  const auto offset = [&] {
    seen = x11test::drag_picture_on_screen();
    at = pointer();
    return seen ? std::optional(std::pair{seen->x - at.first, seen->y - at.second}) : std::nullopt;
  };
  std::optional<std::pair<int, int>> first;
  const auto settled = [&](std::optional<std::pair<int, int>>& into) {
    return x11test::eventually([&] {
      const auto one = offset();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto two = offset();
      into = two;
      return one && one == two;
    }, std::chrono::seconds(60));
  };
  EXPECT_TRUE(settled(first)) << "a picture under the pointer";
  if (!first) return std::nullopt;
  EXPECT_EQ(seen->width, width);
  EXPECT_EQ(seen->height, height);
  EXPECT_EQ(screen_rgb(seen->x + 5, seen->y + 5), colour);
  const x11test::SeenPicture before = *seen;
  x11test::run({"xdotool", "mousemove_relative", "7", "3"});
  std::optional<std::pair<int, int>> second;
  EXPECT_TRUE(x11test::eventually([&] { return settled(second) && seen && seen->x != before.x; },
                                  std::chrono::seconds(60)))
      << "it moves with the pointer";
  EXPECT_EQ(second, first) << "at its offset";
  return first;
}

// Two Kivra apps: A drags its two files out onto B's well, which hears the drag enter and takes
// both paths, and A's element learns they were copied. Dropped on A's own well, the drag is no
// drop: it ends cancelled, and neither window hears of it.
TEST_F(RunModes, FilesDraggedOutOfOneKivraAppDropOnAnotherAndOnItsOwnWindowTheDragIsCancelled) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto windows = [] {
    std::string out;
    x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}, &out);
    std::vector<std::string> ids;
    for (std::size_t at = 0; at < out.size();) {
      const auto end = out.find('\n', at);
      if (end == std::string::npos) break;
      if (end > at) ids.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return ids;
  };
  support::Child a(app({"--drags"}));
  ASSERT_TRUE(x11test::eventually([&] { return windows().size() == 1; }, std::chrono::seconds(60))) << a.err_so_far();
  const std::string a_id = windows().front();
  ASSERT_EQ(x11test::run({"xdotool", "windowmove", "--sync", a_id, "0", "0"}), 0);
  support::Child b(app({"--drags"}));
  ASSERT_TRUE(x11test::eventually([&] { return windows().size() == 2; }, std::chrono::seconds(60))) << b.err_so_far();
  std::string b_id;
  for (const auto& id : windows()) {
    if (id != a_id) b_id = id;
  }
  ASSERT_EQ(x11test::run({"xdotool", "windowmove", "--sync", b_id, "0", "240"}), 0);
  const auto said = [](support::Child& c, const std::string& line) {
    return x11test::eventually([&] { return x11test::contains(c.out_so_far(), "kivra-test-app: " + line + "\n"); },
                               std::chrono::seconds(60));
  };
  // A press on A's files that moves past the drag threshold, then over `window` at (x, y).
  const auto drag_to = [&](const std::string& window, int x, int y) {
    x11test::run({"xdotool", "mousemove", "--window", a_id, "60", "60", "mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    x11test::run({"xdotool", "mousemove", "--window", a_id, "80", "60"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    x11test::run({"xdotool", "mousemove", "--window", a_id, "100", "62"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    x11test::run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)});
  };
  drag_to(b_id, 300, 60);
  ASSERT_TRUE(said(b, "drop hover on")) << b.out_so_far() << a.out_so_far() << a.err_so_far();
  // The files' own pixels, one copy more for the second file, follow the pointer from where
  // they lay under the press.
  const auto offset = drag_picture_follows(160 + 3, 80 + 3, 0x0000FF);
  ASSERT_TRUE(offset);
  EXPECT_TRUE(offset->first > -160 && offset->first <= 0 && offset->second > -80 && offset->second <= 0)
      << offset->first << "," << offset->second;
  x11test::run({"xdotool", "mousemove", "--window", b_id, "305", "62"});
  x11test::run({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(said(b, "drop /tmp/kivra drag a.txt /tmp/kivra drag b.txt")) << b.out_so_far();
  EXPECT_TRUE(said(a, "drag end Copied")) << a.out_so_far() << a.err_so_far();
  EXPECT_FALSE(x11test::drag_picture_on_screen()) << "the picture goes with the drag";

  drag_to(a_id, 300, 60);
  // Time for the drag to reach the well, where a drag of another application's would hover.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  x11test::run({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(said(a, "drag end Cancelled")) << a.out_so_far();
  EXPECT_FALSE(x11test::contains(a.out_so_far(), "drop")) << a.out_so_far();
  const std::string b_out = b.out_so_far();
  EXPECT_EQ(b_out.find("drop hover on"), b_out.rfind("drop hover on")) << "B heard only the first drag: " << b_out;
}

// The test app's two overlays over a window of another application: a click in a region reaches
// its element and one beside it the window below; a press in a region keeps the overlay's input
// until its release, wherever that is; the click-through overlay never takes the keyboard, the
// key-taking one does once asked and hears Control+Z; and files drag out of the overlay onto
// another application, which takes them.
TEST_F(RunModes, TheOverlaysTakeClicksInTheirRegionsTheKeysWhenAskedAndDragFilesOut) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  support::TempDir dir;
  support::Launch below;
  below.program = support::built(BUTTON_WINDOW_EXE);
  below.args = {"0", "280", "640", "200"};
  support::Child other(below);
  ASSERT_TRUE(x11test::eventually([&] { return x11test::contains(other.err_so_far(), "ready"); }, std::chrono::seconds(30)));
  support::Child running(app({"--overlays", dir.path().string()}));
  const auto said = [&](const std::string& line) {
    return x11test::eventually([&] { return x11test::contains(running.out_so_far(), "kivra-test-app: " + line + "\n"); },
                               std::chrono::seconds(60));
  };
  ASSERT_TRUE(said("overlays shown")) << running.err_so_far();
  // The main window moves up out of the way, so that only the overlays lie over the window below.
  std::string main_window;
  ASSERT_TRUE(x11test::eventually([&] {
    main_window.clear();
    return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}, &main_window) == 0;
  }, std::chrono::seconds(60)));
  main_window = main_window.substr(0, main_window.find('\n'));
  ASSERT_EQ(x11test::run({"xdotool", "windowmove", "--sync", main_window, "0", "-2000"}), 0);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const auto pixel = [&](int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0UL;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  };
  // The button's red and the key overlay's grey on the screen: both are drawn.
  ASSERT_TRUE(x11test::eventually([&] { return pixel(90, 340) == 0xFF0000 && (pixel(500, 330) & 0xF0F0F0) == 0xB0B0B0; },
                                  std::chrono::seconds(60)))
      << std::hex << pixel(90, 340) << " " << pixel(500, 330) << running.err_so_far();
  const auto xdotool = [](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x11test::run(args);
  };
  const auto focused_name = [] {
    std::string out;
    x11test::run({"xdotool", "getwindowfocus", "getwindowname"}, &out);
    return out;
  };

  // Beside the regions, inside the overlay: the window below takes it. On the button: the overlay.
  xdotool({"mousemove", "150", "305", "click", "1"});
  EXPECT_TRUE(x11test::eventually([&] { return x11test::contains(other.err_so_far(), "press 150 305"); }, std::chrono::seconds(30)))
      << other.err_so_far();
  xdotool({"mousemove", "90", "340", "click", "1"});
  EXPECT_TRUE(said("overlay press")) << running.out_so_far();
  EXPECT_FALSE(x11test::contains(other.err_so_far(), "press 90 340"));
  EXPECT_NE(focused_name(), "regions\n") << "a click-through overlay never takes the keyboard";

  // A press on the button, moved off the overlay and released there: the overlay keeps it.
  xdotool({"mousemove", "80", "340", "mousedown", "1"});
  EXPECT_TRUE(said("overlay drag down"));
  xdotool({"mousemove", "85", "380"});
  xdotool({"mousemove", "90", "450"});
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(said("overlay drag up")) << running.out_so_far();
  EXPECT_FALSE(x11test::contains(other.err_so_far(), "press 90 450")) << other.err_so_far();

  // Asked for the keys, the grey overlay holds the X input focus and hears Control+Z.
  support::write_file(dir / "focus", "");
  ASSERT_TRUE(said("overlay focus asked"));
  EXPECT_TRUE(x11test::eventually([&] { return focused_name() == "keys\n"; }, std::chrono::seconds(30))) << focused_name();
  // A press whose release a slow frame lost is pressed again, as a user would.
  EXPECT_TRUE(x11test::eventually([&] {
    xdotool({"mousemove", "500", "330", "click", "1"});
    return x11test::eventually([&] { return x11test::contains(running.out_so_far(), "kivra-test-app: overlay pad press\n"); },
                               std::chrono::seconds(5));
  }, std::chrono::seconds(60))) << running.out_so_far();
  EXPECT_EQ(focused_name(), "keys\n");
  xdotool({"key", "ctrl+z"});
  EXPECT_TRUE(said("overlay key cmd z")) << running.out_so_far();
  // A typed capital keeps its Shift.
  xdotool({"type", "Q"});
  EXPECT_TRUE(said("overlay key Q")) << running.out_so_far();

  // The overlay's files dragged onto another application's window.
  x11test::XdndTarget target(true, 400, 60, 150);
  ASSERT_TRUE(target.ok());
  xdotool({"mousemove", "220", "340", "mousedown", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xdotool({"mousemove", "235", "340"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xdotool({"mousemove", "250", "342"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xdotool({"mousemove", "470", "130"});
  EXPECT_TRUE(x11test::eventually([&] {
    if (target.positions() > 0) return true;
    xdotool({"mousemove_relative", "1", "0"});
    return false;
  }, std::chrono::seconds(60))) << running.out_so_far() << running.err_so_far();
  // The files' pixels (80 x 40 at (180, 320) on the screen, one copy more for the second file)
  // follow the pointer from where they lay as the drag began, at the first or second move.
  const auto offset = drag_picture_follows(80 + 3, 40 + 3, 0x0000FF);
  ASSERT_TRUE(offset);
  EXPECT_TRUE(offset == std::pair(180 - 235, 320 - 340) || offset == std::pair(180 - 250, 320 - 342))
      << offset->first << "," << offset->second;
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(said("overlay drag end Copied")) << running.out_so_far();
  EXPECT_FALSE(x11test::drag_picture_on_screen()) << "the picture goes with the drag";
  EXPECT_EQ(target.dropped(), "file:///tmp/kivra%20overlay%20a.txt\r\nfile:///tmp/kivra%20overlay%20b.txt\r\n");
  XCloseDisplay(d);
}

TEST_F(RunModes, ATextFieldTakesClicksTypingSelectAllDeletionUndoAndArrows) {
  for (const char* program : {"xdotool", "setxkbmap"}) {
    if (!x11test::have(program)) GTEST_SKIP() << program << " is not installed";
  }
  // A French layout has "é" on a key of its own, so that xdotool types it without remapping a
  // key code behind the window's back.
  ASSERT_EQ(x11test::run({"setxkbmap", "fr"}), 0);
  support::Child running(app({"--text-field"}));
  std::string window;
  ASSERT_TRUE(x11test::eventually(
      [&] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}, &window) == 0; },
      std::chrono::seconds(60)))
      << running.err_so_far();
  window = window.substr(0, window.find('\n'));
  ASSERT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", window}), 0);
  // Each step's line is looked for after what the steps before printed.
  std::size_t seen = 0;
  const auto printed = [&](const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const std::string line = "kivra-test-app: text " + text + "\n";
    return x11test::eventually(
        [&] {
          const std::string out = running.out_so_far();
          const std::size_t at = out.find(line, seen);
          if (at == std::string::npos) return false;
          seen = at + line.size();
          return true;
        },
        limit);
  };
  // The field lies 20 points in from the window's corner, 28 points high. The first click may
  // come before the window has drawn the field: it is repeated until a typed key arrives.
  bool focused = false;
  for (int attempt = 0; attempt < 30 && !focused; ++attempt) {
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", window, "100", "34", "click", "1"}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "type", "x"}), 0);
    focused = printed("x", std::chrono::seconds(2));
  }
  ASSERT_TRUE(focused) << running.out_so_far() << running.err_so_far();
  ASSERT_EQ(x11test::run({"xdotool", "key", "BackSpace"}), 0);
  ASSERT_TRUE(printed(""));
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "50", "héllo"}), 0);
  EXPECT_TRUE(printed("héllo")) << running.out_so_far();
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+a"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "BackSpace"}), 0);
  EXPECT_TRUE(printed("")) << running.out_so_far();
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+z"}), 0);
  EXPECT_TRUE(printed("héllo")) << "undone: " << running.out_so_far();
  // Undo brings the selection back, which Left would collapse to its start: End goes to the end.
  ASSERT_EQ(x11test::run({"xdotool", "key", "End", "Left", "Left", "BackSpace"}), 0);
  EXPECT_TRUE(printed("hélo")) << running.out_so_far();
  EXPECT_FALSE(x11test::contains(running.err_so_far(), "kivra: ")) << running.err_so_far();
  EXPECT_EQ(x11test::run({"setxkbmap", "us"}), 0);
  // The default menu's "Hide" on Control+H hides the app's window.
  ASSERT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", window}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+h"}), 0);
  EXPECT_TRUE(x11test::eventually(
      [&] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}) != 0; },
      std::chrono::seconds(30)))
      << running.err_so_far();
}

// An app whose window fits its content's height opens its window at that height, not at the
// size its description gives.
TEST_F(RunModes, AContentFitWindowOpensAtItsContentsHeight) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  support::Child running(app({"--content-fit"}));
  std::string geometry;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app", "getwindowgeometry", "--shell"},
                            &geometry) == 0;
      },
      std::chrono::seconds(60)))
      << running.err_so_far();
  EXPECT_NE(geometry.find("WIDTH=400\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("HEIGHT=173\n"), std::string::npos) << geometry;
}

// A press on the window's "Open…" element shows the desktop portal's open dialog over the
// window; its answers reach the element's handler, and the default menu's Control+Q quits.
TEST_F(RunModes, AFileDialogComesFromThePortalAndControlQQuits) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon session;
  support::FakeFileChooser portal(session.address());
  auto launch = app({"--open-dialog"});
  launch.env["DBUS_SESSION_BUS_ADDRESS"] = session.address();
  support::Child running(launch);
  std::string window;
  ASSERT_TRUE(x11test::eventually(
      [&] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}, &window) == 0; },
      std::chrono::seconds(60)))
      << running.err_so_far();
  window = window.substr(0, window.find('\n'));
  char parent[32];
  std::snprintf(parent, sizeof parent, "x11:%llx", std::stoull(window));
  struct Case {
    std::uint32_t response;
    const char* uri;
    const char* printed;
  };
  const Case cases[] = {{0, "file:///d/a.txt", "kivra-test-app: dialog /d/a.txt\n"},
                        {1, "", "kivra-test-app: dialog cancelled\n"}};
  std::size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    // The first click may come before the element is drawn: it is repeated until the call comes.
    ASSERT_TRUE(x11test::eventually(
        [&] {
          x11test::run({"xdotool", "mousemove", "--window", window, "60", "40", "click", "1"});
          return x11test::eventually([&] { return portal.calls().size() > calls; }, std::chrono::seconds(2));
        },
        std::chrono::seconds(60)))
        << running.err_so_far();
    ++calls;
    EXPECT_EQ(portal.calls().back().method, "OpenFile");
    EXPECT_EQ(portal.calls().back().parent, parent);
    portal.respond(c.response, c.uri);
    EXPECT_TRUE(x11test::eventually([&] { return running.out_so_far().find(c.printed) != std::string::npos; },
                                    std::chrono::seconds(30)))
        << running.out_so_far() << running.err_so_far();
  }
  ASSERT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", window}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+q"}), 0);
  EXPECT_EQ(running.wait(std::chrono::seconds(30)).status, 0);
}

TEST_F(RunModes, ACopyReachesTheX11ClipboardWhileTheAppRunsAndItsWorkerEndsWithTheApp) {
  if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";
  const std::filesystem::path done = std::filesystem::temp_directory_path() / ("kivra-copy-done-" + std::to_string(::getpid()));
  std::filesystem::remove(done);
  support::Child running(app({"--copy", "abc", "--until", done.string()}));
  ASSERT_TRUE(x11test::eventually([&] { return x11test::contains(running.out_so_far(), "kivra-test-app: copied\n"); },
                                  std::chrono::seconds(60)))
      << running.err_so_far();
  const auto pasted = [] {
    std::string out;
    x11test::run({"xclip", "-o", "-selection", "clipboard"}, &out, {}, std::chrono::milliseconds(10000));
    return out;
  };
  EXPECT_TRUE(x11test::eventually([&] { return pasted() == "abc"; }, std::chrono::seconds(30))) << pasted();
  std::ofstream(done.string()) << "done";
  const auto outcome = running.wait(std::chrono::seconds(60));
  std::filesystem::remove(done);
  EXPECT_TRUE(x11test::contains(outcome.out, "kivra-test-app: clipboard threads 0\n")) << outcome.out << outcome.err;
}

// The overlay's X window, the stacking order of the root's children and the root's pixels, read
// over a connection of the test's own.
struct Screen {
  // A window the app destroys between the tree query and a read of it (a parked overlay) is no
  // fault of the test's: Xlib's default handler would end the whole test program over it.
  explicit Screen(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display != nullptr) XCloseDisplay(display);
  }
  // The top-level window titled `title` that is mapped; 0 without one.
  ::Window mapped(const char* title) {
    XSync(display, 0);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == title && XGetWindowAttributes(display, children[i], &a) != 0 &&
            a.map_state == IsViewable) {
          found = children[i];
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  // Whether `upper` is stacked above `lower` among the root's children.
  bool above(::Window upper, ::Window lower) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
    int u = -1;
    int l = -1;
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == upper) u = static_cast<int>(i);
      if (children[i] == lower) l = static_cast<int>(i);
    }
    if (children != nullptr) XFree(children);
    return u > l && l >= 0;
  }
  int input_rectangles(::Window window) {
    int count = -1;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    if (rects != nullptr) XFree(rects);
    return count;
  }
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }
  Display* display;
};

TEST_F(RunModes, TheLiveTextOverlayShowsAboveTheAppLetsClicksThroughAndParksWhenItHides) {
  const auto dir = std::filesystem::temp_directory_path() / ("kivra-overlay-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto touch = [&](const char* name) { std::ofstream((dir / name).string()) << name; };
  support::Child running(app({"--overlay", dir.string()}));
  Screen screen(display_.display());
  ASSERT_NE(screen.display, nullptr);
  ::Window overlay = 0;
  ::Window main = 0;
  ASSERT_TRUE(x11test::eventually(
      [&] {
        overlay = screen.mapped("live text");
        main = screen.mapped("Kivra test app");
        return overlay != 0 && main != 0;
      },
      std::chrono::seconds(60)))
      << running.out_so_far() << running.err_so_far();
  EXPECT_TRUE(screen.above(overlay, main));
  EXPECT_EQ(screen.input_rectangles(overlay), 0) << "every click falls through";
  // Centred at the top of the 640-pixel screen, from x = 40 to 600.
  unsigned long left = 0;
  unsigned long right = 0;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        left = screen.pixel(140, 20);
        right = screen.pixel(440, 20);
        return left == 0xFF0000 && right == 0xFFFFFF;
      },
      std::chrono::seconds(30)))
      << std::hex << left << " " << right;

  const auto asked = std::chrono::steady_clock::now();
  touch("hide");
  EXPECT_TRUE(x11test::eventually([&] { return screen.mapped("live text") == 0; }, std::chrono::seconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(150));
  touch("show");
  ::Window again = 0;
  EXPECT_TRUE(x11test::eventually([&] { return (again = screen.mapped("live text")) != 0; }, std::chrono::seconds(30)));
  EXPECT_NE(again, overlay) << "the hide parked the overlay: a new X window";
  touch("quit");
  const auto outcome = running.wait(std::chrono::seconds(60));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(x11test::contains(outcome.out, "kivra-test-app: overlay shown\n")) << outcome.out;
  EXPECT_FALSE(x11test::contains(outcome.err, "can't show")) << outcome.err;
}

// How many of the app's lines so far start with `prefix`.
int lines_starting(const std::string& out, const std::string& prefix) {
  int n = 0;
  for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1)) {
    n += at == 0 || out[at - 1] == '\n' ? 1 : 0;
  }
  return n;
}

int live_presents(support::Child& running) { return lines_starting(running.out_so_far(), "kivra-test-app: present "); }

// Idle: no present for two seconds, so that the loop waits for events with nothing to do.
bool live_settled(support::Child& running) {
  const int before = live_presents(running);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return before > 0 && live_presents(running) == before;
}

// The loop, waiting for events with nothing to do, wakes for a worker's publication and presents
// it within a second (label timed: it runs alone).
TEST_F(RunModes, ALiveValueWakesTheWaitingLoopWithinASecond) {
  const auto dir = std::filesystem::temp_directory_path() / ("kivra-live-timed-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  support::Child running(app({"--live", dir.string()}));
  Screen screen(display_.display());
  ASSERT_NE(screen.display, nullptr);
  ASSERT_TRUE(x11test::eventually([&] { return screen.mapped("Kivra test app") != 0; }, std::chrono::seconds(60)))
      << running.out_so_far() << running.err_so_far();
  ASSERT_TRUE(x11test::eventually([&] { return live_settled(running); }, std::chrono::seconds(60))) << running.out_so_far();
  const int seen = live_presents(running);
  const auto asked = std::chrono::steady_clock::now();
  std::ofstream((dir / "red").string()) << "red";
  EXPECT_TRUE(x11test::eventually([&] { return live_presents(running) > seen; }, std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  // The worker runs through its other steps to the quit.
  for (const char* name : {"blue", "unbind", "late", "quit"}) std::ofstream((dir / name).string()) << name;
  const auto outcome = running.wait(std::chrono::seconds(60));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// The live-values window: a worker's publication wakes the loop out of its wait and is presented
// with the view built once; an unmapped window draws nothing for a publication and shows it
// once mapped again; a publication after a rebuild without the bindings wakes nobody.
TEST_F(RunModes, TheLiveValuesWindowWakesForAWorkersValueOnlyWhileShownAndBound) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("kivra-live-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto touch = [&](const char* name) { std::ofstream((dir / name).string()) << name; };
  support::Child running(app({"--live", dir.string()}));
  Screen screen(display_.display());
  ASSERT_NE(screen.display, nullptr);
  ::Window main = 0;
  ASSERT_TRUE(x11test::eventually([&] { return (main = screen.mapped("Kivra test app")) != 0; }, std::chrono::seconds(60)))
      << running.out_so_far() << running.err_so_far();
  // The box's centre, 80 points in on both axes, on the screen.
  const auto box = [&] {
    int rx = 0;
    int ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.display, main, DefaultRootWindow(screen.display), 80, 80, &rx, &ry, &child);
    return screen.pixel(rx, ry);
  };
  const auto presents = [&] { return live_presents(running); };
  const auto settled = [&] { return live_settled(running); };
  ASSERT_TRUE(x11test::eventually(settled, std::chrono::seconds(60))) << running.out_so_far();
  const auto near = [](unsigned long p, unsigned long want) {
    for (int shift : {16, 8, 0}) {
      if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 2) return false;
    }
    return true;
  };

  int seen = presents();
  const auto asked = std::chrono::steady_clock::now();
  touch("red");
  EXPECT_TRUE(x11test::eventually([&] { return presents() > seen; }, std::chrono::seconds(30))) << running.out_so_far();
  const auto woke = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(x11test::eventually([&] { return near(box(), 0xFF0000); }, std::chrono::seconds(30))) << std::hex << box();
  std::printf("the publication was presented %.0f ms after the test asked for it\n",
              std::chrono::duration<double, std::milli>(woke).count());

  // Unmapped, a publication draws nothing; mapped again, it is shown by the frames that any
  // map draws (two here: the first frame and its settling one), and no more.
  const auto unmap = [&] {
    ASSERT_EQ(x11test::run({"xdotool", "windowunmap", "--sync", std::to_string(main)}), 0);
    ASSERT_TRUE(x11test::eventually(settled, std::chrono::seconds(60)));
  };
  const auto map = [&] {
    ASSERT_EQ(x11test::run({"xdotool", "windowmap", "--sync", std::to_string(main)}), 0);
    ASSERT_TRUE(x11test::eventually(settled, std::chrono::seconds(60)));
  };
  // Each unmap and map ends on a settled window.
  unmap();
  seen = presents();
  map();
  const int map_presents = presents() - seen;
  unmap();
  seen = presents();
  touch("blue");
  ASSERT_TRUE(x11test::eventually([&] { return x11test::contains(running.out_so_far(), "kivra-test-app: published blue\n"); },
                                  std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(presents(), seen) << "a hidden window drew for a publication";
  map();
  EXPECT_TRUE(near(box(), 0x0000FF)) << std::hex << box();
  // The value pending while hidden wakes the window once when it is shown. Unloaded that wake is
  // served by the map's own frames; on a busy machine it can come after them and draw one more.
  EXPECT_LE(presents(), seen + map_presents + 1) << running.out_so_far();

  // The wheel over the rows moves the overlay bar's thumb down from the top of its track, where
  // it shows over the rows, and builds nothing.
  const auto thumb_top = [&]() -> int {
    int rx = 0;
    int ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.display, main, DefaultRootWindow(screen.display), 500, 0, &rx, &ry, &child);
    XImage* strip = XGetImage(screen.display, DefaultRootWindow(screen.display), rx, ry, 56, 440, AllPlanes, ZPixmap);
    if (strip == nullptr) return -1;
    // The thumb's column (x = 555) against the same rows where no bar lies (x = 500).
    int top = -1;
    for (int y = 22; y < 418 && top < 0; ++y) {
      if (!near(XGetPixel(strip, 55, y) & 0xFFFFFF, XGetPixel(strip, 0, y) & 0xFFFFFF)) top = y;
    }
    XDestroyImage(strip);
    return top;
  };
  int top = -1;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        x11test::run({"xdotool", "mousemove", "--window", std::to_string(main), "360", "220"});
        x11test::run({"xdotool", "click", "--repeat", "3", "5"});
        for (int i = 0; i < 20 && top <= 26; ++i) {
          top = thumb_top();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return top > 26;
      },
      std::chrono::seconds(60)))
      << top;
  EXPECT_EQ(lines_starting(running.out_so_far(), "kivra-test-app: build "), 1) << running.out_so_far();

  // Built again without the bindings, the window no longer hears the box's source.
  touch("unbind");
  ASSERT_TRUE(x11test::eventually([&] { return x11test::contains(running.out_so_far(), "kivra-test-app: build 2\n"); },
                                  std::chrono::seconds(30)));
  ASSERT_TRUE(x11test::eventually(settled, std::chrono::seconds(60)));
  seen = presents();
  touch("late");
  ASSERT_TRUE(x11test::eventually([&] { return x11test::contains(running.out_so_far(), "kivra-test-app: published late\n"); },
                                  std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(presents(), seen) << "an unbound source woke the window";

  touch("quit");
  const auto outcome = running.wait(std::chrono::seconds(60));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(lines_starting(outcome.out, "kivra-test-app: build "), 2) << "the publications built nothing\n" << outcome.out;
}

// The video scene in a desktop run: the clip plays on the host clock in the window, red for its
// first three seconds and blue after, and the file that can't be read shows the grey placeholder.
// No sound server runs here: the clip plays silent.
TEST_F(RunModes, AVideoPlaysInTheWindowOnTheHostClock) {
  const auto dir = std::filesystem::temp_directory_path() / ("kivra-run-video-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string clip = (dir / "clip.mkv").string();
  const auto made = support::run({"/usr/bin/ffmpeg",
                                  {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=128x72:r=10:d=3", "-f",
                                   "lavfi", "-i", "color=c=blue:s=128x72:r=10:d=60", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:duration=63", "-filter_complex",
                                   "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a", "-pix_fmt",
                                   "yuv420p", "-c:v", "libx264", "-c:a", "pcm_s16le", clip}});
  ASSERT_EQ(made.status, 0) << made.err;
  support::Launch launch = app({"--plays", "--size", "300x200"});
  launch.env["KIVRA_TEST_APP_VIDEO"] = clip;
  launch.env["PULSE_SERVER"] = "unix:" + (dir / "no-server").string();
  support::Child running(launch);
  Screen screen(display_.display());
  ASSERT_NE(screen.display, nullptr);
  ::Window main = 0;
  ASSERT_TRUE(x11test::eventually([&] { return (main = screen.mapped("Kivra test app")) != 0; }, std::chrono::seconds(60)))
      << running.out_so_far() << running.err_so_far();
  // The clip's element lies 16 points in, 128 x 72; the broken one below it, 64 x 36.
  const auto at = [&](int x, int y) {
    int rx = 0;
    int ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.display, main, DefaultRootWindow(screen.display), x, y, &rx, &ry, &child);
    const unsigned long p = screen.pixel(rx, ry);
    const unsigned r = (p >> 16) & 0xFF;
    const unsigned g = (p >> 8) & 0xFF;
    const unsigned b = p & 0xFF;
    return r > 200 && g < 60 && b < 60 ? std::string("red")
           : b > 200 && r < 60 && g < 60 ? std::string("blue")
           : r == g && g == b && r > 50 && r < 90 ? std::string("grey")
                                                  : "other " + std::to_string(p);
  };
  EXPECT_TRUE(x11test::eventually([&] { return at(80, 52) == "red"; }, std::chrono::seconds(60)))
      << at(80, 52) << running.err_so_far();
  EXPECT_TRUE(x11test::eventually([&] { return at(80, 52) == "blue"; }, std::chrono::seconds(60)))
      << at(80, 52) << running.err_so_far();
  EXPECT_TRUE(x11test::eventually([&] { return at(48, 114) == "grey"; }, std::chrono::seconds(30))) << at(48, 114);
  running.signal(SIGTERM);
  (void)running.wait(std::chrono::seconds(30));
  std::filesystem::remove_all(dir);
}

TEST_F(RunModes, TheServerShowsTheHandOverAnElementThatAsksForIt) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  support::Child running(app({"--cursor"}));
  std::string window;
  ASSERT_TRUE(x11test::eventually(
      [&] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}, &window) == 0; },
      std::chrono::seconds(60)))
      << running.err_so_far();
  window = window.substr(0, window.find('\n'));
  Screen screen(display_.display());
  ASSERT_NE(screen.display, nullptr);
  const auto shown = [&] {
    XFixesCursorImage* image = XFixesGetCursorImage(screen.display);
    if (image == nullptr) return std::string();
    std::string name = image->name != nullptr ? image->name : "";
    XFree(image);
    return name;
  };
  std::string seen;
  // The window may take the pointer before it has drawn: the move is repeated until it shows.
  EXPECT_TRUE(x11test::eventually(
      [&] {
        x11test::run({"xdotool", "mousemove", "--window", window, "50", "40"});
        seen = shown();
        return seen == "hand2";
      },
      std::chrono::seconds(30)))
      << seen;
}

// The pop-up menu of the test app's "Menu" element (20, 20, 200 x 40 points in its window), drawn
// at scale 1: rows 24 points high below 4 points of padding, a separator 9 high before "More".
TEST_F(RunModes, APopUpMenuMapsBelowItsElementAndAnswersClicksKeysAndCancels) {
  if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kivra-popup-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  support::Child running(app({"--popup", dir.string()}));
  std::string window;
  ASSERT_TRUE(x11test::eventually(
      [&] { return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "Kivra test app"}, &window) == 0; },
      std::chrono::seconds(60)))
      << running.err_so_far();
  window = window.substr(0, window.find('\n'));
  Screen screen(display_.display());
  ASSERT_NE(screen.display, nullptr);
  const ::Window app_window = std::stoul(window);
  // The mapped menu windows, by their origin in the app window's coordinates.
  const auto menus = [&] {
    std::vector<std::pair<int, int>> found;
    XSync(screen.display, 0);
    // A window may go between the tree's listing and the questions about it (a menu closing):
    // its errors are ignored for the walk, where Xlib's own handler would end the test program.
    const auto previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    struct Restore {
      ::Display* display;
      XErrorHandler previous;
      ~Restore() {
        XSync(display, 0);
        XSetErrorHandler(previous);
      }
    } restore{screen.display, previous};
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(screen.display, DefaultRootWindow(screen.display), &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(screen.display, children[i], &name) != 0 && name != nullptr) {
        int x = 0;
        int y = 0;
        ::Window child = 0;
        if (std::string(name) == "pop-up menu" && XGetWindowAttributes(screen.display, children[i], &a) != 0 &&
            a.map_state == IsViewable &&
            XTranslateCoordinates(screen.display, children[i], app_window, 0, 0, &x, &y, &child) != 0) {
          found.emplace_back(x, y);
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto at = [&](int x, int y) {
    return x11test::run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y)}) == 0;
  };
  std::size_t answers = 0;
  const auto answered = [&](const std::string& said) {
    const std::string line = "kivra-test-app: popup " + said + "\n";
    const bool came = x11test::eventually(
        [&] {
          const std::string out = running.out_so_far();
          std::size_t n = 0;
          for (auto p = out.find("kivra-test-app: popup "); p != std::string::npos; p = out.find("kivra-test-app: popup ", p + 1)) ++n;
          return n > answers;
        },
        std::chrono::seconds(30));
    ++answers;
    const std::string out = running.out_so_far();
    return came && out.ends_with(line);
  };
  const auto open = [&] {
    // The first click may come before the element is drawn: it is repeated until the menu maps.
    return x11test::eventually(
        [&] {
          at(60, 40);
          x11test::run({"xdotool", "click", "1"});
          return x11test::eventually([&] { return menus().size() == 1; }, std::chrono::seconds(5));
        },
        std::chrono::seconds(60));
  };
  const auto closed = [&] { return x11test::eventually([&] { return menus().empty(); }, std::chrono::seconds(30)); };

  ASSERT_TRUE(open()) << running.err_so_far();
  EXPECT_EQ(menus(), (std::vector<std::pair<int, int>>{{20, 60}}));
  // "Two" names the symbol "copy": Kivra's copy icon stands where a row's title starts, and its
  // title moves right past it. "One" names a symbol Kivra has no icon of and shows none. Of a row
  // 24 points high at `top`, the light ink's columns from the menu's left edge: the rightmost and
  // how many pixels lie in the icon's column (26 to 40).
  const auto ink = [&](int top) {
    int ox = 0;
    int oy = 0;
    ::Window child = 0;
    XTranslateCoordinates(screen.display, app_window, DefaultRootWindow(screen.display), 20, top, &ox, &oy, &child);
    XImage* image = XGetImage(screen.display, DefaultRootWindow(screen.display), ox, oy, 200, 24, AllPlanes, ZPixmap);
    std::pair<int, int> seen{-1, 0};
    if (image == nullptr) return seen;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 200; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        if (((p >> 16) & 0xFF) <= 0x90 || ((p >> 8) & 0xFF) <= 0x90 || (p & 0xFF) <= 0x90) continue;
        seen.first = std::max(seen.first, x);
        seen.second += x >= 26 && x <= 40;
      }
    }
    XDestroyImage(image);
    return seen;
  };
  std::pair<int, int> one;
  std::pair<int, int> two;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        one = ink(64);
        two = ink(88);
        return one.first > 0 && two.first > 0;
      },
      std::chrono::seconds(30)));
  EXPECT_GT(two.first, one.first + 10) << "the title of the row with a symbol does not move past its icon";
  EXPECT_GT(two.second, 10) << "no icon stands before the title";
  if (const char* keep = std::getenv("KIVRA_SHOT_OUT")) {
    x11test::run({"import", "-window", "root", std::string("png:") + keep});
  }
  // The third item, "Three", is the row from 112 to 136.
  ASSERT_TRUE(at(80, 124));
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  EXPECT_TRUE(answered("three")) << running.out_so_far();
  EXPECT_TRUE(closed());

  // A disabled item takes no click; Escape cancels.
  ASSERT_TRUE(open());
  ASSERT_TRUE(at(80, 148));
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(answered("cancelled")) << running.out_so_far();
  EXPECT_TRUE(closed());

  // A click outside every menu window cancels.
  ASSERT_TRUE(open());
  ASSERT_TRUE(at(380, 20));
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  EXPECT_TRUE(answered("cancelled")) << running.out_so_far();
  EXPECT_TRUE(closed());

  // Hovering "More" opens its submenu beside it, whose second item is picked by its own id.
  ASSERT_TRUE(open());
  ASSERT_TRUE(at(80, 181));
  EXPECT_TRUE(x11test::eventually([&] { return menus().size() == 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(menus(), (std::vector<std::pair<int, int>>{{20, 60}, {220, 165}}));
  ASSERT_TRUE(at(250, 205));
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  EXPECT_TRUE(answered("five")) << running.out_so_far();
  EXPECT_TRUE(closed());

  // The arrows pass over the separator and the disabled item; Return picks.
  ASSERT_TRUE(open());
  ASSERT_EQ(x11test::run({"xdotool", "key", "Up", "Up", "Return"}), 0);
  EXPECT_TRUE(answered("three")) << running.out_so_far();
  EXPECT_TRUE(closed());

  // Hiding the window closes its open menu, whose request hears a cancel.
  ASSERT_TRUE(open());
  std::ofstream(dir / "hide").put('\n');
  EXPECT_TRUE(answered("cancelled")) << running.out_so_far();
  EXPECT_TRUE(closed());
  std::filesystem::remove_all(dir);
}

TEST(RunModesWithoutDisplay, TheAppEndsAsAFaultWithTheSessionText) {
  auto launch = app({});
  launch.unset_env.push_back("DISPLAY");
  const auto outcome = support::run(launch);
  EXPECT_EQ(outcome.status, 101);
  EXPECT_NE(outcome.err.find("event loop: no window server session (no X display: DISPLAY is unset or unreachable)"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(outcome.out.find(kLoopRan), std::string::npos);
}

}  // namespace
