// The capture engine's Linux desktop against a real X server with a window manager: the RandR
// display, the pointer and modifiers, the shareable windows, an exactly sized screenshot, and the
// front application's activation and focus.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "capture_host/screen_access.hpp"
#include "capture_windows.hpp"
#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/test_sink.hpp"
#include "platform/replay.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/error_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
namespace desktop_platform = marvex_capture::capture::platform;

TEST(CaptureDesktopX11, TheDesktopGivesDisplaysPointerWindowsScreenshotsAndTheFrontApp) {
  x11test::Xvfb server({"-screen", "0", "1280x800x24"});
  if (!server.ok()) GTEST_SKIP() << server.why();
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
  support::Child openbox(wm);
  support::Launch window;
  window.program = support::built(KEY_WINDOW_EXE);
  window.args = {"--size", "300", "200", "0000ff", "--active", "Probe", "Probe notes"};
  support::Child probe(window);
  ASSERT_TRUE(x11test::eventually([&] { return probe.err_so_far().find("ready") != std::string::npos; }, 30s));
  const auto desktop = desktop_platform::linux_desktop();

  const auto displays = desktop->displays();
  ASSERT_EQ(displays.size(), 1U);
  EXPECT_EQ(displays[0].id, 1U);
  EXPECT_EQ(displays[0].bounds, (desktop_platform::Rect{0, 0, 1280, 800}));
  EXPECT_EQ(displays[0].pixel_width, displays[0].point_width);  // scale 1
  EXPECT_EQ(desktop->main_display_id(), 1U);

  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--sync", "1000", "700"}), 0);
  EXPECT_EQ(desktop->pointer(), (std::pair<double, double>{1000, 700}));
  struct Held {
    const char* key;
    std::uint32_t flag;
  };
  for (const Held held : {Held{"shift", 0x20000}, Held{"ctrl", 0x40000}, Held{"alt", 0x80000}, Held{"super", 0x100000}}) {
    ASSERT_EQ(x11test::run({"xdotool", "keydown", held.key}), 0);
    EXPECT_TRUE(x11test::eventually([&] { return desktop->modifier_flags() == held.flag; }, 30s)) << held.key;
    ASSERT_EQ(x11test::run({"xdotool", "keyup", held.key}), 0);
    EXPECT_TRUE(x11test::eventually([&] { return desktop->modifier_flags() == 0; }, 30s)) << held.key;
  }

  std::optional<desktop_platform::ShareableWindow> listed;
  ASSERT_TRUE(x11test::eventually(
      [&] {
        auto content = desktop->shareable_content();
        if (!content) return false;
        EXPECT_EQ(content->displays.size(), 1U);
        for (const auto& w : content->windows)
          if (w.title == "Probe notes") listed = w;
        // The window may be listed a moment before its map reaches the server.
        return listed.has_value() && listed->on_screen;
      },
      30s))
      << (listed ? "listed, but never on screen" : "never listed");
  EXPECT_EQ(listed->owner_name, "Probe");
  EXPECT_EQ(listed->pid, probe.pid());
  EXPECT_EQ(listed->layer, 0);
  EXPECT_TRUE(listed->on_screen);
  EXPECT_EQ(listed->frame.width, 300);

  // A 480-pixel screenshot is exactly the size asked, the root red where no window stands.
  desktop_platform::ScreenshotRequest request{desktop_platform::DisplaySource{1}, 480, 300, false, {}};
  auto shot = desktop->screenshot(request);
  ASSERT_TRUE(shot.has_value()) << shot.error().message();
  EXPECT_EQ(shot->width, 480U);
  EXPECT_EQ(shot->height, 300U);
  ASSERT_EQ(shot->rgba.size(), std::size_t(4) * 480 * 300);
  const std::uint8_t* corner = &shot->rgba[(std::size_t(299) * 480 + 479) * 4];
  EXPECT_EQ((std::array<std::uint8_t, 4>{corner[0], corner[1], corner[2], corner[3]}),
            (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  auto window_shot = desktop->screenshot({desktop_platform::WindowSource{listed->id}, 150, 100, false, {}});
  ASSERT_TRUE(window_shot.has_value()) << window_shot.error().message();
  ASSERT_EQ(window_shot->rgba.size(), std::size_t(4) * 150 * 100);
  EXPECT_EQ(window_shot->rgba[2], 255);  // blue
  EXPECT_EQ(window_shot->rgba[0], 0);
  EXPECT_TRUE(desktop->screen_capture_preflight());

  // Activation brings the probe back in front of another window, and gives it the focus.
  window.args = {"--size", "200", "100", "00ff00", "--active", "Other", "Other"};
  support::Child other(window);
  ASSERT_TRUE(x11test::eventually([&] { return other.err_so_far().find("ready") != std::string::npos; }, 30s));
  ASSERT_TRUE(x11test::eventually([&] {
    const auto front = desktop->frontmost_app();
    return front && front->pid == other.pid();
  }, 30s));
  desktop->activate(probe.pid());
  EXPECT_TRUE(x11test::eventually([&] {
    const auto front = desktop->frontmost_app();
    return front && front->pid == probe.pid() && front->name == "Probe";
  }, 30s));
  EXPECT_TRUE(x11test::eventually([&] { return desktop->focused_app_pid() == probe.pid(); }, 30s));

  // The front application follows the window manager's activation, and names the target under
  // the pointer.
  desktop_platform::install(desktop);
  desktop_platform::reset_for_testing();
  for (const auto& [pid, name] : {std::pair{other.pid(), std::string("Other")}, {probe.pid(), std::string("Probe")}}) {
    ASSERT_EQ(x11test::run({"xdotool", "search", "--class", "^" + name + "$", "windowactivate", "--sync"}), 0) << name;
    EXPECT_TRUE(x11test::eventually([&] {
      const auto front = desktop_platform::frontmost_app_info();
      return front && front->pid == pid && front->name == name;
    }, 30s)) << name;
    EXPECT_EQ(desktop_platform::discover_target_at(std::nullopt, desktop->pointer()).app, name);
  }
  desktop_platform::install(nullptr);
  desktop_platform::reset_for_testing();
}

// A screenshot as the sampler takes it, 480 pixels wide: the pointer drawn in; this process's
// always-on-top windows left out unless overlays are to be shown; a window in the set of windows
// the app's panels keep out of captures left out either way.
TEST(CaptureDesktopX11, AScreenshotDrawsThePointerAndLeavesTheAppsOverlaysOut) {
  x11test::Xvfb server({"-screen", "0", "1280x800x24"});
  if (!server.ok()) GTEST_SKIP() << server.why();
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
  support::Child openbox(wm);
  // Windows mapped while the window manager is still starting can be left unshown, or shown
  // over one another.
  ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s)) << openbox.err_so_far();
  const auto desktop = desktop_platform::linux_desktop();
  using Pixel = std::array<std::uint8_t, 3>;
  auto shoot = [&](bool pointer, const std::vector<std::uint32_t>& excluded) {
    auto shot = desktop->screenshot({desktop_platform::DisplaySource{1}, 480, 300, pointer, excluded});
    EXPECT_TRUE(shot.has_value()) << shot.error().message();
    return shot ? std::move(*shot) : desktop_platform::Image{};
  };
  auto at = [](const desktop_platform::Image& image, double x, double y) {
    const std::size_t i = (std::size_t(y * 300 / 800) * 480 + std::size_t(x * 480 / 1280)) * 4;
    return image.rgba.size() > i + 2 ? Pixel{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]} : Pixel{};
  };
  auto reddish = [](const std::uint8_t* p) { return p[0] >= 254 && p[1] <= 1 && p[2] <= 1; };

  // Red everywhere but where the pointer stands, which is drawn only when asked for.
  // Not the screen's centre, where the pointer starts: a move there never ends.
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--sync", "500", "300"}), 0);
  const auto plain = shoot(false, {});
  const auto with_pointer = shoot(true, {});
  ASSERT_EQ(with_pointer.rgba.size(), std::size_t(4) * 480 * 300);
  ASSERT_EQ(plain.rgba.size(), with_pointer.rgba.size());
  std::size_t drawn = 0;
  for (std::size_t y = 0; y < 300; ++y) {
    for (std::size_t x = 0; x < 480; ++x) {
      const std::size_t i = (y * 480 + x) * 4;
      EXPECT_TRUE(reddish(&plain.rgba[i])) << x << "," << y;
      if (reddish(&with_pointer.rgba[i])) continue;
      ++drawn;
      // The pointer's image lies within 32 screen pixels of its spot (187, 112 here).
      EXPECT_LE(std::abs(int(x) - 187), 13) << x << "," << y;
      EXPECT_LE(std::abs(int(y) - 112), 13) << x << "," << y;
    }
  }
  EXPECT_GT(drawn, 0U);

  // A green window that claims this process and the "above" state stands for an overlay of the
  // app's own: the capture knows its own windows by pid and layer.
  support::Launch window;
  window.program = support::built(KEY_WINDOW_EXE);
  window.args = {"--size", "200", "150", "00ff00", "--active", "Overlay", "Own overlay"};
  support::Child own(window);
  window.args = {"--size", "200", "150", "0000ff", "--active", "Panel", "Kept out"};
  support::Child panel(window);
  ASSERT_TRUE(x11test::eventually([&] { return own.err_so_far().find("ready") != std::string::npos; }, 30s));
  ASSERT_TRUE(x11test::eventually([&] { return panel.err_so_far().find("ready") != std::string::npos; }, 30s));
  std::optional<desktop_platform::ShareableWindow> overlay, kept_out;
  ASSERT_TRUE(x11test::eventually(
      [&] {
        auto content = desktop->shareable_content();
        if (!content) return false;
        for (const auto& w : content->windows) {
          if (w.title == "Own overlay") overlay = w;
          if (w.title == "Kept out") kept_out = w;
        }
        return overlay && kept_out;
      },
      30s))
      << own.err_so_far() << panel.err_so_far();
  const std::string id = std::to_string(overlay->id);
  ASSERT_EQ(x11test::run({"xprop", "-id", id, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                          std::to_string(::getpid())}),
            0);
  ASSERT_EQ(x11test::run({"xprop", "-id", id, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                          "_NET_WM_STATE_ABOVE"}),
            0);
  ASSERT_TRUE(x11test::eventually(
      [&] {
        auto content = desktop->shareable_content();
        if (!content) return false;
        for (const auto& w : content->windows)
          if (w.id == overlay->id && w.pid == ::getpid() && w.layer == 3) return true;
        return false;
      },
      30s));
  // The panel's layer marks the window as kept out of the app's own captures.
  const capture_windows::LeftOut panel_left_out(kept_out->id);
  const auto centre = [](const desktop_platform::ShareableWindow& w) {
    return std::pair{w.frame.x + w.frame.width / 2, w.frame.y + w.frame.height / 2};
  };
  const auto [ox, oy] = centre(*overlay);
  const auto [kx, ky] = centre(*kept_out);
  const Pixel red{255, 0, 0}, green{0, 255, 0};
  for (const bool show_overlays : {false, true}) {
    auto content = desktop->shareable_content();
    ASSERT_TRUE(content.has_value());
    std::vector<std::uint32_t> excluded;
    for (const auto& w : desktop_platform::own_shareable_windows(content->windows, {}, !show_overlays, ::getpid()))
      excluded.push_back(w.id);
    const auto shot = shoot(false, excluded);
    EXPECT_EQ(at(shot, ox, oy), show_overlays ? green : red) << "show overlays " << show_overlays;
    EXPECT_EQ(at(shot, kx, ky), red) << "show overlays " << show_overlays;
  }
}

// The server writes a display's screenshot into shared memory where it has MIT-SHM; without it
// the same pixels come over the socket. Either way a smaller picture is sampled by the nearest
// pixel, pixel (x, y) from the screen's (x·640 / 250, y·400 / 170), with the pointer as though
// drawn on the screen first. The root is tiled with a pattern whose period fits neither step, so
// that a sample taken one pixel off, or a pointer drawn one pixel off, shows.
TEST(CaptureDesktopX11, AScreenshotIsTheSameWithAndWithoutSharedMemory) {
  using Pixel = std::array<std::uint8_t, 4>;
  constexpr std::uint32_t kWidth = 640, kHeight = 400, kSmallWidth = 250, kSmallHeight = 170;
  constexpr std::array<std::uint8_t, 5> kTile{0x4d, 0x32, 0x1b, 0x65, 0x2a};  // 7 × 5, a row a byte
  support::TempDir folder;
  const auto tile = (folder / "tile.xbm").string();
  {
    std::ofstream out(tile);
    // Xlib's reader takes no comma after the last byte.
    out << "#define tile_width 7\n#define tile_height 5\nstatic unsigned char tile_bits[] = {\n";
    for (std::size_t i = 0; i < kTile.size(); ++i) out << (i ? ", 0x" : " 0x") << std::hex << int(kTile[i]);
    out << "};\n";
  }
  const Pixel set{0, 255, 128, 255}, clear{40, 0, 200, 255};
  auto tile_at = [&](std::uint32_t x, std::uint32_t y) { return (kTile[y % 5] >> (x % 7)) & 1 ? set : clear; };
  auto pixel = [](const desktop_platform::Image& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t(y) * image.width + x) * 4;
    return Pixel{image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
  };
  std::optional<desktop_platform::Image> shared_small;
  for (const bool shared : {true, false}) {
    std::vector<std::string> arguments{"-screen", "0", "640x400x24"};
    if (!shared) arguments.insert(arguments.end(), {"-extension", "MIT-SHM"});
    x11test::Xvfb server(arguments);
    if (!server.ok()) GTEST_SKIP() << server.why();
    ASSERT_EQ(x11test::run({"xsetroot", "-bitmap", tile, "-fg", "#00ff80", "-bg", "#2800c8"}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--sync", "101", "77"}), 0);
    const auto desktop = desktop_platform::linux_desktop();
    auto shoot = [&](desktop_platform::Source source, std::uint32_t width, std::uint32_t height, bool pointer) {
      auto image = desktop->screenshot({source, width, height, pointer, {}});
      EXPECT_TRUE(image.has_value()) << image.error().message();
      if (!image) return desktop_platform::Image{};
      EXPECT_EQ(image->rgba.size(), std::size_t(4) * width * height);
      return std::move(*image);
    };
    // A region first, then the whole screen in a larger segment: both are the tile from the
    // root's corner.
    const auto region = shoot(desktop_platform::CroppedDisplaySource{1, {13, 9, 100, 60}}, 100, 60, false);
    ASSERT_EQ(region.rgba.size(), std::size_t(4) * 100 * 60);
    for (std::uint32_t y = 0; y < 60; ++y)
      for (std::uint32_t x = 0; x < 100; ++x)
        ASSERT_EQ(pixel(region, x, y), tile_at(x + 13, y + 9)) << "shared " << shared << ", region " << x << "," << y;
    const auto whole = shoot(desktop_platform::DisplaySource{1}, kWidth, kHeight, false);
    ASSERT_EQ(whole.rgba.size(), std::size_t(4) * kWidth * kHeight);
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(pixel(whole, x, y), tile_at(x, y)) << "shared " << shared << ", pixel " << x << "," << y;
    for (const bool pointer : {false, true}) {
      const auto full = shoot(desktop_platform::DisplaySource{1}, kWidth, kHeight, pointer);
      ASSERT_EQ(full.rgba.size(), whole.rgba.size());
      if (pointer) EXPECT_NE(full.rgba, whole.rgba) << "the pointer is drawn in";
      for (int shot = 0; shot < 2; ++shot) {  // the second reuses the first one's memory
        const auto small = shoot(desktop_platform::DisplaySource{1}, kSmallWidth, kSmallHeight, pointer);
        ASSERT_EQ(small.rgba.size(), std::size_t(4) * kSmallWidth * kSmallHeight);
        for (std::uint32_t y = 0; y < kSmallHeight; ++y)
          for (std::uint32_t x = 0; x < kSmallWidth; ++x)
            ASSERT_EQ(pixel(small, x, y), pixel(full, x * kWidth / kSmallWidth, y * kHeight / kSmallHeight))
                << "shared " << shared << ", pointer " << pointer << ", pixel " << x << "," << y;
        if (!pointer || shot == 0) continue;
        if (shared) shared_small = small;
        else if (shared_small) EXPECT_EQ(small.rgba, shared_small->rgba) << "with and without shared memory";
      }
    }
  }
}

// A thread's screenshots share one connection of its own, so it must follow DISPLAY to another
// server, and never ask a server that ended again (Xlib would end the process), not even once a
// new server has taken the same number. A thread's connection ends with the thread: a server
// that takes 64 clients serves a hundred threads one after another.
TEST(CaptureDesktopX11, ScreenshotsFollowTheDisplayAndEndWithTheirThread) {
  using Pixel = std::array<std::uint8_t, 3>;
  const auto desktop = desktop_platform::linux_desktop();
  auto colour = [&]() -> std::optional<Pixel> {
    auto shot = desktop->screenshot({desktop_platform::DisplaySource{1}, 32, 20, true, {}});
    if (!shot || shot->rgba.size() < 4) return std::nullopt;
    return Pixel{shot->rgba[0], shot->rgba[1], shot->rgba[2]};
  };
  const Pixel red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0};
  auto first = std::make_unique<x11test::Xvfb>(std::vector<std::string>{"-maxclients", "64"});
  if (!first->ok()) GTEST_SKIP() << first->why();
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  EXPECT_EQ(colour(), red);
  {
    x11test::Xvfb second;
    if (!second.ok()) GTEST_SKIP() << second.why();
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", "blue"}), 0);
    EXPECT_EQ(colour(), blue);
  }
  EXPECT_EQ(colour(), red) << "DISPLAY names the first server again";

  std::atomic<int> answered{0};
  for (int i = 0; i < 100; ++i)
    std::thread([&] { answered += colour() == red ? 1 : 0; }).join();
  EXPECT_EQ(answered.load(), 100);
  EXPECT_EQ(colour(), red);

  const std::string name = first->display();
  first.reset();
  support::ScopedEnv display("DISPLAY", name);
  auto gone = desktop->screenshot({desktop_platform::DisplaySource{1}, 32, 20, true, {}});
  // Tests running beside this one start servers too: one of them may take the freed number, and
  // then the screenshot was of its screen. The server started again tells.
  x11test::Xvfb again({name});
  if (!again.ok()) GTEST_SKIP() << "another server took " << name << ": " << again.why();
  EXPECT_FALSE(gone.has_value()) << "no server at " << name;
  ASSERT_EQ(again.display(), name);
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "green"}), 0);
  EXPECT_EQ(colour(), green);
}

// A window whose program was killed is no target: its capture is refused with "the window closed"
// before any bundle is written.
TEST(CaptureDesktopX11, AKilledWindowIsNoLongerATarget) {
  x11test::Xvfb server({"-screen", "0", "1280x800x24"});
  if (!server.ok()) GTEST_SKIP() << server.why();
  // The window list is the window manager's.
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
  support::Child openbox(wm);
  ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s)) << openbox.err_so_far();
  support::Launch window;
  window.program = support::built(KEY_WINDOW_EXE);
  window.args = {"--size", "300", "200", "00ff00", "--active", "Doomed", "Doomed notes"};
  auto doomed = std::make_unique<support::Child>(window);
  ASSERT_TRUE(x11test::eventually([&] { return doomed->err_so_far().find("ready") != std::string::npos; }, 30s));
  desktop_platform::install(desktop_platform::linux_desktop());
  desktop_platform::reset_for_testing();
  std::optional<std::uint32_t> id;
  ASSERT_TRUE(x11test::eventually(
      [&] {
        auto content = desktop_platform::current()->shareable_content();
        if (!content) return false;
        for (const auto& w : content->windows)
          if (w.title == "Doomed notes") id = w.id;
        return id.has_value();
      },
      30s));
  auto live = desktop_platform::resolve_target(desktop_platform::WindowTarget{*id});
  ASSERT_TRUE(live.has_value()) << live.error().message();
  doomed->signal(SIGKILL);
  doomed.reset();
  std::expected<std::optional<marvex_capture::model::TargetInfo>, desktop_platform::Error> closed;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        closed = desktop_platform::resolve_target(desktop_platform::WindowTarget{*id});
        return !closed.has_value();
      },
      30s));
  EXPECT_EQ(support::as_text(closed), std::unexpected(std::string("the window closed")));
  desktop_platform::install(nullptr);
  desktop_platform::reset_for_testing();
}

// The windows a capture may target on the desktop: a long title is shortened to 43 characters
// and "…", a window too small to work in is not offered, and a region at the screen's corner
// grows to 32 × 32 points inside it.
TEST(CaptureDesktopX11, SelectableWindowsAndRegionsOnTheDesktop) {
  x11test::Xvfb server({"-screen", "0", "1280x800x24"});
  if (!server.ok()) GTEST_SKIP() << server.why();
  support::Launch wm;
  wm.program = x11test::find_program("openbox");
  if (wm.program.empty()) GTEST_SKIP() << "openbox is not installed";
  // The windows are mapped before the window manager starts, which takes them over as it starts:
  // a window mapped while it is still starting can be left unmapped.
  const std::string title(50, 't');
  support::Launch window;
  window.program = support::built(KEY_WINDOW_EXE);
  window.args = {"--size", "300", "200", "0000ff", "--active", "Long", title};
  support::Child long_title(window);
  window.args = {"--size", "60", "60", "00ff00", "--active", "Small", "Small notes"};
  support::Child small(window);
  window.args = {"--size", "300", "200", "00ff00", "--active", "Tip", "Tip notes"};
  support::Child tip(window);
  for (auto* child : {&long_title, &small, &tip})
    ASSERT_TRUE(x11test::eventually([&] { return child->err_so_far().find("ready") != std::string::npos; }, 30s));
  support::Child openbox(wm);
  desktop_platform::install(desktop_platform::linux_desktop());
  desktop_platform::reset_for_testing();
  const auto listed_app = [](const std::vector<marvex_capture::model::TargetInfo>& windows, const char* app) {
    return std::ranges::any_of(windows, [&](const auto& w) { return w.app == app; });
  };
  std::vector<marvex_capture::model::TargetInfo> windows;
  ASSERT_TRUE(x11test::eventually([&] {
    windows = desktop_platform::list_selectable_windows();
    return listed_app(windows, "Long") && listed_app(windows, "Tip");
  }, 30s));
  // A window that becomes a tooltip is on the popup layer, which offers nothing to capture.
  std::string tip_id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--class", "^Tip$"}, &tip_id), 0);
  ASSERT_EQ(x11test::run({"xprop", "-id", tip_id.substr(0, tip_id.find('\n')), "-f", "_NET_WM_WINDOW_TYPE", "32a",
                          "-set", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_TOOLTIP"}),
            0);
  EXPECT_TRUE(x11test::eventually([&] {
    windows = desktop_platform::list_selectable_windows();
    return !listed_app(windows, "Tip") && listed_app(windows, "Long");
  }, 30s));
  const auto listed = std::ranges::find_if(windows, [](const auto& w) { return w.app == "Long"; });
  EXPECT_EQ(listed->window_title, std::string(43, 't') + "…");
  EXPECT_EQ(listed->frame.width, 300);
  EXPECT_FALSE(listed_app(windows, "Small"));
  auto region = desktop_platform::resolve_target(desktop_platform::RegionTarget{1275, 795, 10, 10});
  ASSERT_TRUE(region.has_value() && region->has_value()) << (region ? "" : region.error().message());
  const auto& frame = (*region)->frame;
  EXPECT_EQ((std::array<double, 4>{frame.x, frame.y, frame.width, frame.height}),
            (std::array<double, 4>{1248, 768, 32, 32}));
  EXPECT_EQ(frame.scale, 1);
  desktop_platform::install(nullptr);
  desktop_platform::reset_for_testing();

  // The same through capture-run, on the desktop it runs on.
  support::Launch run;
  run.program = support::built(CAPTURE_RUN_EXE);
  const auto targets = [&](std::vector<std::string> args) {
    run.args = {"targets"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    return support::run(run);
  };
  auto ran = targets({"displays"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "{\"id\":1,\"x\":0,\"y\":0,\"width\":1280,\"height\":800,\"scale\":1}\n");
  ran = targets({"windows"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find(std::string(43, 't') + "…"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("Small"), std::string::npos) << ran.out;
  ran = targets({"resolve", "region:1275,795,10,10"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find(R"("frame":{"x":1248.0,"y":768.0,"width":32.0,"height":32.0,"scale":1.0})"), std::string::npos)
      << ran.out;
  ran = targets({"resolve", "window:4242"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "the window closed\n");
}

// Without a display the desktop still answers: a target is the default display, and the probe
// fails without a second try or a second log line within its two seconds.
TEST(CaptureDesktopX11, WithoutADisplayTheTargetIsTheDefaultDisplayAndTheProbeFails) {
  support::ScopedEnv display("DISPLAY", std::nullopt);
  desktop_platform::install(desktop_platform::linux_desktop());
  desktop_platform::reset_for_testing();
  const auto target = desktop_platform::discover_target_at(std::nullopt, std::nullopt);
  EXPECT_EQ(target.mode, marvex_capture::model::CaptureMode::display);
  EXPECT_EQ(target.frame, (marvex_capture::model::TargetFrame{0, 0, 1440, 900, 2}));

  auto& sink = marvex_capture::log::testing::recording_sink();
  sink.take();
  EXPECT_FALSE(desktop_platform::screen_capture_usable(true));
  EXPECT_FALSE(desktop_platform::screen_capture_usable(true));
  const auto lines = sink.take();
  const auto probes = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("screen probe after a grant, without relaunching: failed (");
  });
  EXPECT_EQ(probes, 1) << ::testing::PrintToString(lines);
  desktop_platform::reset_for_testing();
}

// `capture-run record --screen x11`: the engine on the real desktop and its recorder, as the app's
// capture host drives it. The root turns from red to blue halfway through a 4 s capture of the
// 1280 × 800 display; without a display the capture still ends, with the voice and marks alone.
TEST(CaptureDesktopX11, RecordingTheRealDisplayAndRecordingWithoutOne) {
  if (!x11test::have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  support::TempDir dir;
  const auto record = [&] {
    support::Launch launch;
    launch.program = support::built(CAPTURE_RUN_EXE);
    launch.args = {"record", "--screen", "x11", "--duration", "4000", "--transcriber", "none"};
    launch.env = {{"MARVEX_CAPTURES_DIR", (dir / "captures").string()}, {"MARVEX_HELPER", ""}};
    launch.timeout = 120s;
    return support::run(launch);
  };
  const auto parsed = [](const std::string& out, const char* key) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_object() && json.contains(key)) return json[key];
    }
    return nlohmann::json();
  };
  const auto manifest_of = [](const nlohmann::json& finished) {
    const std::filesystem::path folder = finished.value("dir", "");
    return std::pair{folder, nlohmann::json::parse(support::read_file(folder / "marvex.json"), nullptr, false)};
  };
  {
    x11test::Xvfb server({"-screen", "0", "1280x800x24"});
    if (!server.ok()) GTEST_SKIP() << server.why();
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
    std::jthread turn([](std::stop_token stop) {
      const auto until = std::chrono::steady_clock::now() + 2s;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
      x11test::run({"xsetroot", "-solid", "blue"});
    });
    const auto ran = record();
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const auto sealed = parsed(ran.out, "sealed");
    const auto threads = sealed.value("threadsWhileRecording", std::vector<std::string>{});
    EXPECT_NE(std::find(threads.begin(), threads.end(), "marvex-frame-sa"), threads.end()) << sealed.dump();
    EXPECT_EQ(sealed["recordingAfterStop"], 0);
    const auto [folder, manifest] = manifest_of(parsed(ran.out, "finished"));
    ASSERT_TRUE(manifest.is_object()) << ran.out;
    EXPECT_EQ(manifest["target"]["frame"],
              nlohmann::json({{"x", 0.0}, {"y", 0.0}, {"width", 1280.0}, {"height", 800.0}, {"scale", 1.0}}));
    ASSERT_EQ(manifest["video"], "recording.mp4") << manifest.dump();
    support::Launch probe;
    probe.program = "/usr/bin/ffprobe";
    probe.args = {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:format=duration", "-of",
                  "json", (folder / "recording.mp4").string()};
    const auto probed = support::run(probe);
    ASSERT_EQ(probed.status, 0) << probed.err;
    const auto info = nlohmann::json::parse(probed.out, nullptr, false);
    EXPECT_EQ(info["streams"][0]["width"], 1280) << probed.out;
    EXPECT_EQ(info["streams"][0]["height"], 800) << probed.out;
    // The video starts at the first frame, which a busy machine brings late (the manifest's
    // offset), and ends at the stop.
    const double video_ms = std::stod(info["format"].value("duration", "0")) * 1000;
    EXPECT_LE(video_ms, 4000 + 300) << probed.out;
    EXPECT_NEAR(video_ms + manifest.value("videoOffsetMs", 0.0), 4000, 300) << probed.out << manifest.dump();
    ASSERT_FALSE(manifest["keyframes"].empty()) << manifest.dump();
    const auto& first = manifest["keyframes"][0];
    EXPECT_EQ(first["file"], "frames/frame-01.png");
    EXPECT_TRUE(first["reason"] == "initial" || first["reason"] == "scene_change") << first.dump();
    const std::string png = support::read_file(folder / "frames/frame-01.png");
    ASSERT_GE(png.size(), 24u);
    const auto be32 = [&](std::size_t at) {
      return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
             (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 800u);
  }
  {
    support::ScopedEnv display("DISPLAY", std::nullopt);
    const auto ran = record();
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    const auto [folder, manifest] = manifest_of(parsed(ran.out, "finished"));
    ASSERT_TRUE(manifest.is_object()) << ran.out;
    const std::string no_screen = manifest.value("noScreen", "");
    EXPECT_TRUE(no_screen == "the screen recorded no frames" || no_screen.starts_with("Screen Recording is off for "))
        << manifest.dump();
    EXPECT_TRUE(manifest["keyframes"].empty()) << manifest.dump();
    const std::string summary = support::read_file(folder / "summary.md");
    const auto second_line = summary.substr(summary.find('\n') + 1);
    EXPECT_TRUE(second_line.starts_with("No screen: ")) << summary;
    EXPECT_NE(second_line.find(". Only the voice and marks were captured.\n"), std::string::npos) << summary;
  }
}

// The window log, which no capture of the app asks for, reached through capture-run: a display
// capture with a window manager and one application window logs that window in the bundle.
TEST(CaptureDesktopX11, ACaptureRunWithTheWindowLogListsTheWindowsOnTheDisplay) {
  x11test::Xvfb server({"-screen", "0", "1280x800x24"});
  if (!server.ok()) GTEST_SKIP() << server.why();
  auto openbox = capture_windows::start_window_manager();
  if (!openbox) GTEST_SKIP() << "openbox is not installed";
  support::Launch window;
  window.program = support::built(KEY_WINDOW_EXE);
  window.args = {"--size", "300", "200", "0000ff", "--active", "Probe", "Probe notes"};
  support::Child probe(window);
  ASSERT_TRUE(support::eventually([&] { return probe.err_so_far().find("ready") != std::string::npos; }));
  support::TempDir dir;
  support::Launch launch;
  launch.program = support::built(CAPTURE_RUN_EXE);
  launch.args = {"record", "--screen", "x11", "--duration", "3000", "--transcriber", "none", "--log-windows", "yes"};
  launch.env = {{"MARVEX_CAPTURES_DIR", (dir / "captures").string()}, {"MARVEX_HELPER", ""}};
  launch.timeout = 120s;
  const auto ran = support::run(launch);
  ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
  nlohmann::json finished;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.contains("finished")) finished = json["finished"];
  }
  const std::filesystem::path folder = finished.value("dir", "");
  const auto manifest = nlohmann::json::parse(support::read_file(folder / "marvex.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object()) << ran.out;
  ASSERT_TRUE(manifest.contains("windows")) << manifest.dump();
  bool logged = false;
  for (const auto& snapshot : manifest["windows"])
    for (const auto& w : snapshot["windows"]) logged = logged || (w.value("app", "") == "Probe" && w.value("title", "") == "Probe notes");
  EXPECT_TRUE(logged) << manifest["windows"].dump();
}

// Screen Recording has no Linux form: on a real X session the preflight opens the display, the
// fresh check reads a pixel of the root window, and the answer is Granted.
TEST(ScreenAccessX11, ARealSessionIsGranted) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  support::ScopedEnv session("XDG_SESSION_TYPE", "x11");
  namespace access = tavrin::capture_host::screen_access;
  access::install_checks_for_tests(std::nullopt);
  EXPECT_TRUE(access::preflight());
  EXPECT_EQ(access::status(), access::ScreenAccess::Granted);
  EXPECT_EQ(access::refresh_status(), access::ScreenAccess::Granted);
  EXPECT_TRUE(access::usable());
}

// A compositor started from a console names itself only through WAYLAND_DISPLAY. Its X display
// (XWayland's) shows native windows black, so the screen is not readable there, whatever
// XDG_SESSION_TYPE says or leaves out.
TEST(ScreenAccessX11, AWaylandDisplayRefusesTheXScreen) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  namespace access = tavrin::capture_host::screen_access;
  access::install_checks_for_tests(std::nullopt);
  support::ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
  {
    support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-1");
    EXPECT_FALSE(access::preflight());
  }
  {
    support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_TRUE(access::preflight());
  }
}

// Under Wayland the replay's ring reads the desktop's screen cast rather than XWayland's screen
// (where native windows are black), so the replay is there even before X is asked.
TEST(ScreenAccessX11, AWaylandDisplayKeepsItsReplayRingFromTheScreenCast) {
  x11test::Xvfb server;
  if (!server.ok()) GTEST_SKIP() << server.why();
  support::ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
  support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-1");
  EXPECT_TRUE(platform::replay::clip_buffering_supported());
}

}  // namespace
