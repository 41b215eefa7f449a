// Still images of a real X server through capture_core's X11 backing: the monitors and the
// window manager's list as the shareable content, the root's pixels, and a window's own pixels
// also where another window covers it.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "capture_core/platform.hpp"
#include "capture_windows.hpp"
#include "capture_core/screenshot.hpp"
#include "platform/x11_screen.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using capture_core::Display;
using capture_core::Region;
using capture_core::Window;
using capture_core::screenshot::screenshot_with;

std::array<std::uint8_t, 4> pixel(const capture_core::screenshot::Screenshot& shot, std::uint32_t x, std::uint32_t y) {
  const auto* p = &shot.pixels[(std::size_t(y) * shot.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

class ScreenCaptureX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  }

  // A window of the given colour, titled, listed by openbox; its id, or 0.
  std::uint32_t open_window(const std::string& title, const std::string& colour, unsigned width, unsigned height) {
    return capture_windows::open_listed(windows_, *platform_, title, colour, width, height);
  }

  x11test::Xvfb server_{{"-screen", "0", "1440x900x24"}};
  std::unique_ptr<support::Child> openbox_;
  std::vector<std::unique_ptr<support::Child>> windows_;
  std::shared_ptr<capture_core::platform::Platform> platform_ = capture_core::platform::linux_platform();
};

TEST_F(ScreenCaptureX11, TheDisplayAndRegionsShowTheRootAndClosedSourcesFail) {
  auto content = platform_->shareable_content();
  ASSERT_TRUE(content) << content.error().message();
  ASSERT_EQ(content->displays.size(), 1u);
  EXPECT_EQ(content->displays[0].id, 1u);
  EXPECT_EQ(content->displays[0].frame, (capture_core::Rect{0, 0, 1440, 900}));

  auto shot = screenshot_with(*platform_, Display{1}, {}, std::nullopt, false);
  ASSERT_TRUE(shot) << shot.error().text();
  EXPECT_EQ(std::pair(shot->width, shot->height), std::pair(1440u, 900u));
  EXPECT_EQ(pixel(*shot, 10, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

  auto edge = screenshot_with(*platform_, Region{1, {1400, 850, 100, 100}}, {}, std::nullopt, false);
  ASSERT_TRUE(edge) << edge.error().text();
  EXPECT_EQ(std::pair(edge->width, edge->height), std::pair(40u, 50u));
  EXPECT_EQ(screenshot_with(*platform_, Window{4242}, {}, std::nullopt, false).error().text(),
            "capture source is no longer available: Window(4242)");
  ASSERT_TRUE(screenshot_with(*platform_, Display{1}, {{4242}, {}}, std::nullopt, false));
}

TEST_F(ScreenCaptureX11, AWindowShowsItsOwnPixelsUnderAnother) {
  openbox_ = capture_windows::start_window_manager();
  if (!openbox_) GTEST_SKIP() << "openbox is not installed";
  const auto notes = open_window("Notes", "0000ff", 301, 201);
  ASSERT_NE(notes, 0u) << windows_[0]->err_so_far();
  auto content = platform_->shareable_content();
  ASSERT_TRUE(content);
  const auto* window = content->window(notes);
  ASSERT_NE(window, nullptr) << notes;
  EXPECT_EQ(window->frame.width, 301);
  ASSERT_TRUE(window->pid);
  ASSERT_NE(content->app(*window->pid), nullptr);
  EXPECT_EQ(content->app(*window->pid)->name, "Editor");

  // The cover opens over Notes; Notes' pixmap still holds its blue.
  const auto cover = open_window("Cover", "00ff00", 600, 400);
  ASSERT_NE(cover, 0u);
  ASSERT_EQ(x11test::run({"xdotool", "windowmove", "--sync", std::to_string(cover), std::to_string(int(window->frame.x) - 50),
                          std::to_string(int(window->frame.y) - 50)}),
            0);
  std::optional<capture_core::screenshot::Screenshot> shot;
  EXPECT_TRUE(x11test::eventually([&] {
    auto taken = screenshot_with(*platform_, Window{notes}, {}, 1280, false);
    if (!taken) return false;
    shot = std::move(*taken);
    return pixel(*shot, 150, 100) == std::array<std::uint8_t, 4>{0, 0, 255, 255};
  }, 30s));
  ASSERT_TRUE(shot);
  EXPECT_EQ(std::pair(shot->width, shot->height), std::pair(300u, 200u));
}

// A display grab that leaves a window out shows what lies beneath it: the red root.
TEST_F(ScreenCaptureX11, LeftOutWindowsShowTheRootBeneath) {
  openbox_ = capture_windows::start_window_manager();
  if (!openbox_) GTEST_SKIP() << "openbox is not installed";
  const auto notes = open_window("Notes", "0000ff", 300, 200);
  ASSERT_NE(notes, 0u);
  auto content = platform_->shareable_content();
  ASSERT_TRUE(content);
  const auto* window = content->window(notes);
  ASSERT_NE(window, nullptr);
  const auto x = std::uint32_t(window->frame.x) + 150, y = std::uint32_t(window->frame.y) + 100;
  const std::array<std::uint8_t, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  auto centre = [&](const capture_core::manifest::Exclusions& exclusions) {
    auto shot = screenshot_with(*platform_, Display{1}, exclusions, std::nullopt, false);
    return shot ? pixel(*shot, x, y) : std::array<std::uint8_t, 4>{};
  };
  ASSERT_TRUE(x11test::eventually([&] { return centre({}) == blue; }, 30s));
  EXPECT_EQ(centre({{notes}, {}}), red);
  EXPECT_EQ(centre({{notes}, {*window->pid}}), red);
  EXPECT_EQ(screenshot_with(*platform_, Display{1}, {{notes}, {*window->pid + 100000}}, std::nullopt, false)
                .error()
                .text(),
            "cannot build the exclusion filter: window " + std::to_string(notes) + " does not belong to an excluded app");
  {
    capture_windows::LeftOut left_out(notes);
    EXPECT_EQ(centre({}), red);
  }
  EXPECT_EQ(centre({}), blue);
}

// Overlays are windows no window manager holds: one left out of captures shows the root beneath
// it in a display shot, and another beside it still shows.
TEST_F(ScreenCaptureX11, ALeftOutOverlayShowsTheRootBeneathItAndAnotherStillShows) {
  const auto overlay = [](std::vector<std::string> args) {
    support::Launch l;
    l.program = support::built(OVERLAY_WINDOW_EXE);
    l.args = std::move(args);
    return std::make_unique<support::Child>(l);
  };
  // The window id an overlay says it is ready with; 0 until then.
  const auto id_of = [](support::Child& c) -> std::uint32_t {
    const std::string err = c.err_so_far();
    const auto at = err.find("ready ");
    return at == std::string::npos || err.find('\n', at) == std::string::npos ? 0 : std::uint32_t(std::stoul(err.substr(at + 6)));
  };
  auto green_one = overlay({"500", "100", "200", "200", "00ff00"});
  auto blue_one = overlay({"800", "100", "200", "200", "0000ff"});
  ASSERT_TRUE(x11test::eventually([&] { return id_of(*green_one) != 0 && id_of(*blue_one) != 0; }, 30s));
  const std::uint32_t left_out = id_of(*green_one);
  const std::array<std::uint8_t, 4> red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  std::optional<capture_core::screenshot::Screenshot> shot;
  const auto take = [&] {
    auto taken = screenshot_with(*platform_, Display{1}, {}, std::nullopt, false);
    if (taken) shot = std::move(*taken);
    return taken.has_value();
  };
  ASSERT_TRUE(x11test::eventually(
      [&] { return take() && pixel(*shot, 600, 200) == green && pixel(*shot, 850, 200) == blue; }, 30s));
  {
    capture_windows::LeftOut excluded(left_out);
    ASSERT_TRUE(take());
    EXPECT_EQ(pixel(*shot, 600, 200), red) << "the overlay left out";
    EXPECT_EQ(pixel(*shot, 850, 200), blue) << "the other overlay";
  }
  ASSERT_TRUE(take());
  EXPECT_EQ(pixel(*shot, 600, 200), green);
}

// While a grab that leaves a window out is composed, the pointer still stands on the window under
// it: what the compose maps over the display for that moment takes no input.
TEST_F(ScreenCaptureX11, ComposingALeftOutGrabTakesNoPointer) {
  openbox_ = capture_windows::start_window_manager();
  if (!openbox_) GTEST_SKIP() << "openbox is not installed";
  const auto notes = open_window("Notes", "0000ff", 300, 200);
  ASSERT_NE(notes, 0u);
  const auto left_out = open_window("Left out", "00ff00", 100, 100);
  ASSERT_NE(left_out, 0u);
  auto content = platform_->shareable_content();
  ASSERT_TRUE(content);
  const auto* window = content->window(notes);
  ASSERT_NE(window, nullptr);
  const int x = int(window->frame.x) + 150, y = int(window->frame.y) + 100;
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
  // The window xdotool finds under the pointer; empty when it cannot say.
  const auto under_pointer = [] {
    std::string out;
    if (x11test::run({"xdotool", "getmouselocation", "--shell"}, &out) != 0) return std::string();
    const auto at = out.find("WINDOW=");
    return at == std::string::npos ? std::string() : out.substr(at + 7, out.find('\n', at) - at - 7);
  };
  ASSERT_TRUE(x11test::eventually([&] { return !under_pointer().empty(); }, 30s));
  const std::string frame = under_pointer();
  std::atomic<bool> done{false};
  std::atomic<int> grabs{0};
  std::thread grabber([&] {
    while (!done) {
      (void)screenshot_with(*platform_, Display{1}, {{left_out}, {}}, std::nullopt, false);
      ++grabs;
    }
  });
  int elsewhere = 0;
  while (grabs < 40) {
    if (under_pointer() != frame) ++elsewhere;
  }
  done = true;
  grabber.join();
  EXPECT_EQ(elsewhere, 0);
}

// A recording hands each finished frame back to the grabber: the next grab fills that buffer,
// also when a window left out of the capture is composed away (the capture capsule always is),
// so a recording allocates no frame-sized block a grab. What the buffer held before is gone.
TEST_F(ScreenCaptureX11, AGrabThatLeavesAWindowOutFillsTheFrameItIsHanded) {
  support::Launch l;
  l.program = support::built(OVERLAY_WINDOW_EXE);
  l.args = {"500", "100", "200", "200", "00ff00"};
  support::Child green_one(l);
  l.args = {"800", "100", "200", "200", "0000ff"};
  support::Child blue_one(l);
  const auto id_of = [](support::Child& c) -> std::uint32_t {
    const std::string err = c.err_so_far();
    const auto at = err.find("ready ");
    return at == std::string::npos || err.find('\n', at) == std::string::npos ? 0 : std::uint32_t(std::stoul(err.substr(at + 6)));
  };
  ASSERT_TRUE(x11test::eventually([&] { return id_of(green_one) != 0 && id_of(blue_one) != 0; }, 30s));
  const std::set<std::uint32_t> left_out{id_of(green_one)};
  auto grabber = platform::x11::Grabber::open_area({0, 0, 1440, 900}, 1);
  ASSERT_TRUE(grabber) << grabber.error().pretty();
  // The grab's pixels are B, G, R and a padding byte that readers take as opaque: the screen's
  // grab leaves it as the server sent it, the parts composed beneath a left-out window set it.
  const std::array<std::uint8_t, 3> red{0, 0, 255}, blue{255, 0, 0};
  const auto at = [](const platform::x11::Grab& g, std::uint32_t x, std::uint32_t y) {
    const auto* p = &g.pixels[(std::size_t(y) * g.width + x) * 4];
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  platform::x11::Grab spare{std::vector<std::uint8_t>(std::size_t(1440) * 900 * 4, 0xab), 1440, 900};
  for (int round = 0; round < 2; ++round) {
    const std::uint8_t* buffer = spare.pixels.data();
    std::optional<platform::x11::Grabber::Frame> frame;
    // The overlays map in their own time: a grab may come before the blue one shows.
    ASSERT_TRUE(x11test::eventually([&] {
      auto grabbed = (*grabber)->grab(false, left_out, std::move(spare));
      if (!grabbed) return false;
      frame = std::move(*grabbed);
      if (at(frame->image, 850, 200) == blue) return true;
      spare = std::move(frame->image);
      buffer = spare.pixels.data();
      return false;
    }, 30s));
    EXPECT_EQ(frame->image.pixels.data(), buffer) << "round " << round;
    ASSERT_EQ(frame->image.width, 1440U);
    ASSERT_EQ(frame->image.height, 900U);
    EXPECT_EQ(at(frame->image, 600, 200), red) << "the overlay left out, round " << round;
    EXPECT_EQ(at(frame->image, 10, 10), red) << "the root, round " << round;
    EXPECT_EQ(at(frame->image, 1439, 899), red) << "the root, round " << round;
    spare = std::move(frame->image);
  }
}

// A left-out window that closed before the grab (the app's own window went away since it was
// named) is no reason to refuse the grab: the lookup's BadWindow stays the lookup's.
TEST_F(ScreenCaptureX11, AGrabLeavingOutAClosedWindowStillReadsTheScreen) {
  support::Launch l;
  l.program = support::built(OVERLAY_WINDOW_EXE);
  l.args = {"500", "100", "200", "200", "00ff00"};
  std::optional<support::Child> gone(std::in_place, l);
  std::uint32_t id = 0;
  ASSERT_TRUE(x11test::eventually([&] {
    const std::string err = gone->err_so_far();
    const auto at = err.find("ready ");
    if (at == std::string::npos || err.find('\n', at) == std::string::npos) return false;
    id = std::uint32_t(std::stoul(err.substr(at + 6)));
    return true;
  }, 30s));
  gone.reset();
  auto grabber = platform::x11::Grabber::open_area({0, 0, 1440, 900}, 1);
  ASSERT_TRUE(grabber) << grabber.error().pretty();
  // The first grab sets up the shared memory the later ones read through.
  ASSERT_TRUE((*grabber)->grab(false, {}, {}));
  for (int round = 0; round < 3; ++round) {
    auto grabbed = (*grabber)->grab(false, {id}, {});
    ASSERT_TRUE(grabbed) << "round " << round << ": " << grabbed.error().pretty();
    EXPECT_EQ(grabbed->image.width, 1440U);
  }
}

// A lent frame keeps the pixels of its own grab for as long as it is kept, even as the screen
// changes; a dropped frame's segment is lent again, and a grab beyond the lent ones is copied.
TEST_F(ScreenCaptureX11, LentFramesKeepTheirPixelsUntilDropped) {
  auto grabber = platform::x11::Grabber::open_area({0, 0, 1440, 900}, 1);
  ASSERT_TRUE(grabber) << grabber.error().pretty();
  using Rows = platform::x11::Grabber::Rows;
  const auto bgr = [](const Rows& rows, std::uint32_t x, std::uint32_t y) {
    const auto* p = rows.data + std::size_t(y) * rows.stride + std::size_t(x) * 4;
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  const std::array<std::uint8_t, 3> red{0, 0, 255}, blue{255, 0, 0};
  std::vector<platform::x11::Grabber::Frame> kept;
  std::set<const std::uint8_t*> segments;
  std::optional<platform::x11::Grabber::Frame> copied;
  for (int i = 0; i < 64 && !copied; ++i) {
    auto frame = (*grabber)->grab_lent(false, {});
    ASSERT_TRUE(frame) << frame.error().pretty();
    if (!frame->lent.data) {
      copied = std::move(*frame);
      break;
    }
    EXPECT_TRUE(segments.insert(frame->lent.data).second) << "a kept frame's segment was lent again";
    EXPECT_EQ(bgr(frame->pixels(), 10, 10), red);
    kept.push_back(std::move(*frame));
  }
  ASSERT_GE(kept.size(), 2u);
  ASSERT_TRUE(copied) << "the grabber lends without bound";
  EXPECT_EQ(std::pair(copied->image.width, copied->image.height), std::pair(1440u, 900u));
  EXPECT_EQ(bgr(copied->pixels(), 1439, 899), red);

  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "blue"}), 0);
  for (const auto& frame : kept) EXPECT_EQ(bgr(frame.pixels(), 700, 450), red);
  const std::uint8_t* dropped = kept.front().lent.data;
  kept.erase(kept.begin());
  auto again = (*grabber)->grab_lent(false, {});
  ASSERT_TRUE(again) << again.error().pretty();
  EXPECT_EQ(again->lent.data, dropped);
  EXPECT_EQ(bgr(again->pixels(), 700, 450), blue);
  for (const auto& frame : kept) EXPECT_EQ(bgr(frame.pixels(), 700, 450), red);
}

}  // namespace

// A left-out window that keeps drawing (an xterm printing the time) changes nothing the picture
// shows: its damage alone makes no new frame, while a change beside it still does, and the
// picture where it stands shows what lies beneath it.
TEST_F(ScreenCaptureX11, ALeftOutWindowsOwnDrawingIsNoChange) {
  const support::TempDir folder;
  const auto id_file = folder / "window";
  support::Launch l;
  l.program = x11test::find_program("xterm");
  l.args = {"-geometry", "40x10+500+100", "-e", "sh", "-c",
            "echo $WINDOWID > '" + id_file.string() + "'; while :; do date +%N; sleep 0.02; done"};
  support::Child xterm(l);
  std::uint32_t id = 0;
  ASSERT_TRUE(x11test::eventually([&] {
    const std::string text = support::read_file(id_file);
    if (text.find('\n') == std::string::npos) return false;
    id = std::uint32_t(std::stoul(text));
    return true;
  }, 30s));
  auto grabber = platform::x11::Grabber::open_area({0, 0, 1440, 900}, 1);
  ASSERT_TRUE(grabber) << grabber.error().pretty();
  const auto changes = [&](const std::set<std::uint32_t>& left_out) {
    int changed = 0;
    for (int i = 0; i < 25; ++i) {
      auto frame = (*grabber)->grab_lent(false, left_out);
      EXPECT_TRUE(frame) << frame.error().pretty();
      if (frame && frame->changed) ++changed;
      std::this_thread::sleep_for(40ms);
    }
    return changed;
  };
  // Shown, the xterm's drawing is a change: it draws while the test grabs.
  ASSERT_TRUE(x11test::eventually([&] { return changes({}) >= 5; }, 30s));
  const std::set<std::uint32_t> left_out{id};
  (void)(*grabber)->grab_lent(false, left_out);
  EXPECT_EQ(changes(left_out), 0);

  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "blue"}), 0);
  std::optional<platform::x11::Grabber::Frame> frame;
  ASSERT_TRUE(x11test::eventually([&] {
    auto grabbed = (*grabber)->grab_lent(false, left_out);
    if (!grabbed || !grabbed->changed) return false;
    frame = std::move(*grabbed);
    return true;
  }, 30s));
  const auto rows = frame->pixels();
  const auto bgr = [&](std::uint32_t x, std::uint32_t y) {
    const auto* p = rows.data + std::size_t(y) * rows.stride + std::size_t(x) * 4;
    return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
  };
  const std::array<std::uint8_t, 3> blue{255, 0, 0};
  EXPECT_EQ(bgr(10, 10), blue) << "beside the xterm";
  EXPECT_EQ(bgr(520, 120), blue) << "where the xterm stands";
}
