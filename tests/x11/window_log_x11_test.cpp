// The window log against a real X server with a window manager: the windows on the display, the
// active one marked, and the pointer trail, over one short run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "marvex_capture/frontmost.hpp"
#include "marvex_capture/test_sink.hpp"
#include "marvex_capture/window_log.hpp"
#include "support/pattern.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace window_log = marvex_capture::window_log;

std::unique_ptr<support::Child> key_window(const std::string& name, unsigned width, unsigned height) {
  support::Launch launch;
  launch.program = support::built(KEY_WINDOW_EXE);
  launch.args = {"--size", std::to_string(width), std::to_string(height), "000000", "--active", name, name};
  auto child = std::make_unique<support::Child>(launch);
  std::string said;
  EXPECT_TRUE(x11test::eventually([&] { return (said += child->err_so_far()).find("ready") != std::string::npos; }, 30s))
      << name << (child->running() ? " runs" : " ended") << ", said: " << said;
  return child;
}

void move_pointer(int x, int y) {
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}), 0);
}

bool multiple_of_ten_thousandth(float value) {
  const double scaled = static_cast<double>(value) * 10000;
  return std::abs(scaled - std::round(scaled)) < 1e-3;
}

TEST(WindowLogX11, LogsTheWindowsAndThePointerOfOneRun) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  if (!x11test::have("openbox")) GTEST_SKIP() << "openbox is not installed";
  // The windows are mapped before the window manager starts, which takes them over as it starts:
  // a window mapped while it is still starting can be left unmapped.
  auto tiny = key_window("Tiny", 20, 10);
  auto notes = key_window("Notes", 200, 100);
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  support::Child openbox(wm);
  std::string found;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--class", "^Notes$"}, &found), 0);
  const auto notes_id = static_cast<std::uint32_t>(std::stoul(found));
  ASSERT_TRUE(x11test::eventually(
      [&] {
        std::string stacking;
        x11test::run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, &stacking);
        if (std::count(stacking.begin(), stacking.end(), ',') < 1) return false;
        x11test::run({"xdotool", "windowactivate", "--sync", std::to_string(notes_id)});
        return marvex_capture::capture::platform::frontmost_external_pid() == notes->pid();
      },
      30s));

  auto& sink = marvex_capture::log::testing::recording_sink();
  sink.take();
  // A region of the screen: entries and samples are relative to it, and the pointer outside it
  // leaves no sample.
  std::string info;
  ASSERT_EQ(x11test::run({"xwininfo", "-id", std::to_string(notes_id)}, &info), 0);
  int notes_x = 0, notes_y = 0;
  const auto at_x = info.find("Absolute upper-left X:"), at_y = info.find("Absolute upper-left Y:");
  ASSERT_TRUE(at_x != std::string::npos && at_y != std::string::npos) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + at_x, "Absolute upper-left X: %d", &notes_x), 1) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + at_y, "Absolute upper-left Y: %d", &notes_y), 1) << info;
  move_pointer(64, 48);
  const window_log::Rect display{100, 40, 400, 400};
  auto logger = window_log::WindowLogger::start(display, std::chrono::steady_clock::now(),
                                                std::make_shared<std::atomic<bool>>(false),
                                                std::make_shared<window_log::ExcludedWindows>());
  std::this_thread::sleep_for(400ms);
  move_pointer(300, 240);
  std::this_thread::sleep_for(400ms);
  move_pointer(420, 340);
  std::this_thread::sleep_for(700ms);
  const window_log::ActivityLog log = logger.stop();

  ASSERT_FALSE(log.windows.empty());
  EXPECT_GE(log.snapshots_taken, log.windows.size());
  for (std::size_t i = 0; i < log.windows.size(); ++i) {
    const auto& snapshot = log.windows[i];
    if (i > 0) {
      EXPECT_NE(snapshot.windows, log.windows[i - 1].windows) << "snapshot " << i << " repeats";
    }
    std::optional<std::uint32_t> front;
    bool foreign_front = false;
    for (const auto& entry : snapshot.windows) {
      EXPECT_FALSE(entry.app.empty()) << entry.id;
      EXPECT_NE(entry.title, "Tiny");
      if (entry.id == notes_id) {
        EXPECT_EQ(entry.bounds, (std::array{notes_x - 100, notes_y - 40, 200, 100}));
      }
      if (!entry.frontmost) continue;
      EXPECT_FALSE(front.has_value()) << "two front windows in snapshot " << i;
      front = entry.id;
      // The machine's other test runs reuse display numbers: a program meant for another server
      // can show up on this one and take the focus, and is then rightly the front window.
      foreign_front = entry.app != "Notes";
    }
    if (!foreign_front) {
      EXPECT_EQ(front, notes_id) << "snapshot " << i;
    }
  }

  // One sample per resting place inside the region: a still pointer adds none.
  ASSERT_EQ(log.cursor.size(), 2u);
  const float expected[2][2] = {{0.5f, 0.5f}, {0.8f, 0.75f}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(multiple_of_ten_thousandth(log.cursor[i].x) && multiple_of_ten_thousandth(log.cursor[i].y));
    EXPECT_FLOAT_EQ(log.cursor[i].x, expected[i][0]);
    EXPECT_FLOAT_EQ(log.cursor[i].y, expected[i][1]);
    if (i > 0) {
      EXPECT_GT(log.cursor[i].t, log.cursor[i - 1].t);
    }
  }

  const auto lines = sink.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(support::matches(
      lines[0], R"(Window log: \d+ snapshots taken, \d+ stored, \d+\.\d\d ms each; \d+ cursor samples)"))
      << lines[0];
}

}  // namespace
