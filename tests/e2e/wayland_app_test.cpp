// `tavrin app` on a headless Wayland desktop of the test's own: sway with XWayland, where the app
// runs as an X client. The window maps and draws what it draws under an X server (its picture
// through the compositor against the X11 golden), and the dictation HUD stands above a native
// Wayland window (GTK 3) and lets a click beside its capsule through to that window.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/wayland_desktop.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The native window's colour, which shows wherever nothing stands above it.
constexpr std::array<int, 3> kBlue{0x33, 0x66, 0xcc};

bool near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

using window_shot::rgb_text;

// Whether the compositor shows the main window, where `where` finds it, as the X11 golden has it: the
// sidebar, and the Dictation pane down to its status card. Below it, on a Wayland desktop without
// a shortcuts portal the pane shows the commands to bind in the desktop's own settings, which the
// X11 golden has not. The first frame lands a little after the window maps, and the compositor
// shows it a frame later, and a window manager may move it after it maps: the window is found and
// its picture taken again until it matches or the wait runs out.
// TAVRIN_GOLDEN_OUT names a file for the last picture (PPM).
::testing::AssertionResult drawn_like_its_golden(const waylandtest::Desktop& desktop,
                                                 const std::function<std::optional<waylandtest::Placed>()>& where,
                                                 const fs::path& scratch) {
  const auto golden = window_shot::rgb_of({"convert", support::in_tree("tests/e2e/golden/main_window.png").string()}, scratch);
  if (!golden) return ::testing::AssertionFailure() << "the golden picture is 980 x 760";
  struct Region {
    const char* name;
    std::uint32_t x, y, width, height;
  };
  const Region regions[] = {{"the sidebar", 0, 0, 256, 760}, {"the pane's title and status", 256, 0, 724, 180}};
  std::string off;
  std::string why_not;
  std::optional<waylandtest::Picture> shot;
  const bool matched = support::eventually([&] {
    const auto placed = where();
    if (!placed) return false;
    shot = desktop.screenshot(placed, &why_not);
    if (!shot || shot->width != 980 || shot->height != 760) return false;
    const window_shot::Shot window{shot->width, shot->height, shot->rgb};
    off.clear();
    for (const auto& region : regions) {
      const std::size_t count = window_shot::pixels_off(window_shot::crop(window, region.x, region.y, region.width, region.height),
                                                        window_shot::crop(*golden, region.x, region.y, region.width, region.height), 2);
      if (count > std::size_t{region.width} * region.height / 200) off += std::string(region.name) + ": " + std::to_string(count) + " pixels; ";
    }
    return off.empty();
  }, 30s);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT"); keep && shot) {
    support::write_file(keep, "P6\n" + std::to_string(shot->width) + " " + std::to_string(shot->height) + "\n255\n" + shot->rgb);
  }
  if (!shot) return ::testing::AssertionFailure() << "no picture of the window: " << why_not;
  if (!matched) return ::testing::AssertionFailure() << "off the golden by more than 2/255: " << off;
  return ::testing::AssertionSuccess();
}

// Where an X window of the desktop's XWayland lies on the screen, as xwininfo finds it by `which`
// ("-id ID", "-name NAME"); none while it is not viewable.
std::optional<waylandtest::Placed> x11_frame(const waylandtest::Desktop& desktop, std::vector<std::string> which) {
  which.insert(which.begin(), "xwininfo");
  const auto info = desktop.run(which);
  if (info.status != 0 || info.out.find("Map State: IsViewable") == std::string::npos) return std::nullopt;
  const auto number = [&](const char* label) {
    const auto at = info.out.find(label);
    return at == std::string::npos ? 0 : std::stoi(info.out.substr(at + std::strlen(label)));
  };
  return waylandtest::Placed{number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                             number("Height:")};
}

// Where the HUD and the native window under it lie, and the capsule's middle row on the screen.
struct HudOverNative {
  waylandtest::Placed hud;
  waylandtest::Placed native;
  int plate_y = 0;
};

class WaylandApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main window floats at its own size, as it does under a stacking window manager: the
    // picture then compares with the X11 golden.
    desktop_.emplace(waylandtest::Compositor::sway,
                     std::vector<std::string>{R"(for_window [title="^Tavrin$"] floating enable)"});
    if (!desktop_->ok()) {
      if (desktop_->unavailable()) GTEST_SKIP() << desktop_->why();
      FAIL() << desktop_->why();
    }
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    // Set-up is done: the window opens on its panes.
    support::write_file(data_ / "onboarding-complete", "");
  }

  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_DATA_HOME"] = (data_ / "share").string();
    l.env["KIVRA_GPU_LOG"] = "1";
    return desktop_->inside(l);
  }
  support::Outcome tavrin(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }

  std::string process_log() const { return support::read_file(data_ / "logs" / "process.log"); }

  void start() {
    app_.emplace(launch({"app"}));
    ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path()); }, 60s)) << app_->err_so_far() << process_log();
  }
  void quit() {
    const auto quit = tavrin({"quit"});
    EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
    EXPECT_EQ(app_->wait(30s).status, 0);
    app_.reset();
  }

  // POSTs one developer command to the running app from inside the desktop, whose loopback is
  // its own; the reply's body. A HUD command the window's thread was too busy to answer within
  // its 2 s is sent again.
  std::string developer(const std::string& body) const {
    const auto discovery = nlohmann::json::parse(support::read_file(data_ / "local-api.json"));
    std::string answer;
    (void)support::eventually([&] {
      answer = desktop_->run({"curl", "-s", "-X", "POST", "-H", "Authorization: Bearer " + discovery["token"].get<std::string>(),
                              "-H", "Content-Type: application/json", "--data", body,
                              "http://127.0.0.1:" + std::to_string(discovery["port"].get<int>()) + "/dev/control"})
                   .out;
      return answer.find("developer-ui-timeout") == std::string::npos;
    }, 30s);
    return answer;
  }

  // Where the HUD's window lies; none while it is not viewable.
  std::optional<waylandtest::Placed> hud() const { return x11_frame(*desktop_, {"-name", "tavrin-hud"}); }

  // Another application's native window fills the screen (sway tiles it); the app starts, its main
  // window goes away as it does while the user works elsewhere, and the developer request shows
  // the recording HUD: its capsule stands above the native window, which shows beside it.
  void show_hud_over_native(std::optional<waylandtest::NativeWindow>& native, HudOverNative& shown);

  std::optional<waylandtest::Desktop> desktop_;
  support::TempDir data_;
  std::optional<support::Child> app_;  // before the desktop it runs on ends
};

void WaylandApp::show_hud_over_native(std::optional<waylandtest::NativeWindow>& native, HudOverNative& shown) {
  // The developer request needs a build with the developer channel (the test configurations).
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "the HUD is shown through the developer channel";
#endif
  if (!x11test::have("xwininfo") || !x11test::have("curl")) GTEST_SKIP() << "x11-utils and curl are installed by scripts/setup";
  native.emplace(*desktop_, "Native", "3366cc");
  ASSERT_TRUE(native->ok()) << native->why();
  ASSERT_TRUE(support::eventually([&] { return desktop_->window("Native").has_value(); }, 30s));
  shown.native = *desktop_->window("Native");
  start();
  ASSERT_TRUE(support::eventually([&] { return desktop_->window("Tavrin").has_value(); }, 30s)) << process_log();
  ASSERT_EQ(tavrin({"window", "hide"}).status, 0);
  ASSERT_TRUE(support::eventually([&] { return !desktop_->window("Tavrin"); }, 30s));

  ASSERT_EQ(developer(R"({"command":"hud","state":"recording"})"), R"({"status":"ok"})");
  const auto over_blue = [](float r, float g, float b, float a) {
    return std::array<int, 3>{static_cast<int>(std::lround(r * a * 255 + (1 - a) * kBlue[0])),
                              static_cast<int>(std::lround(g * a * 255 + (1 - a) * kBlue[1])),
                              static_cast<int>(std::lround(b * a * 255 + (1 - a) * kBlue[2]))};
  };
  const auto moss = over_blue(0.145f, 0.224f, 0.141f, 0.96f);
  // The capsule's middle row, 8 points under the screen's top edge as on X11; 6 points inside the
  // recording plate's right end (its width is 112) lies its moss green at 96 % over the window.
  const auto plate_y_of = [](const waylandtest::Placed& at) { return std::max(0, at.y) + 8 + 13; };
  const auto plate_x_of = [](const waylandtest::Placed& at) { return at.x + 160 + 56 - 6; };
  // Where the compositor has the layer shell (sway does) the HUD is a layer surface, which X does
  // not see: it lies where the X11 panel would, centred at the top of the output. Whichever shows
  // first, the X11 panel or the plate drawn at the layer surface's place, says which it is.
  const waylandtest::Placed layer_place{480, 0, 320, 128};
  std::optional<waylandtest::Placed> hud_at;
  (void)support::eventually([&] {
    if ((hud_at = hud())) return true;
    const auto screen = desktop_->screenshot(std::nullopt, nullptr);
    return screen && near(screen->at(plate_x_of(layer_place), plate_y_of(layer_place)), moss, 12);
  }, 30s);
  // An X11 panel maps before it draws: one not viewable now is none.
  if (!hud_at) hud_at = hud();
  shown.hud = hud_at.value_or(layer_place);
  EXPECT_EQ(std::pair(shown.hud.width, shown.hud.height), std::pair(320, 128));
  EXPECT_NEAR(shown.hud.x + shown.hud.width / 2, 1280 / 2, 1) << "centred on the screen";
  shown.plate_y = plate_y_of(shown.hud);
  const int plate_x = plate_x_of(shown.hud);
  std::optional<waylandtest::Picture> screen;
  std::string why_not;
  EXPECT_TRUE(support::eventually([&] {
    screen = desktop_->screenshot(std::nullopt, &why_not);
    return screen && near(screen->at(plate_x, shown.plate_y), moss, 12);
  }, 30s)) << why_not << (screen ? " the plate shows " + rgb_text(screen->at(plate_x, shown.plate_y)) : std::string());
  ASSERT_TRUE(screen) << why_not;
  // Beside the plate, inside the HUD's window, the native window shows through.
  const int beside_x = shown.hud.x + 20;
  EXPECT_TRUE(near(screen->at(beside_x, shown.plate_y), kBlue, 2)) << rgb_text(screen->at(beside_x, shown.plate_y));
}

TEST_F(WaylandApp, TheWindowMapsOnXWaylandAndDrawsItsX11Golden) {
  if (!x11test::have("convert")) GTEST_SKIP() << "convert is not installed (ImageMagick)";
  start();
  std::optional<waylandtest::Placed> placed;
  ASSERT_TRUE(support::eventually([&] { return (placed = desktop_->window("Tavrin")).has_value(); }, 30s))
      << app_->err_so_far() << process_log();
  EXPECT_EQ(std::pair(placed->width, placed->height), std::pair(980, 760)) << "the window at its one size";
  ASSERT_TRUE(support::eventually([&] { return app_->err_so_far().find("kivra: a surface draws") != std::string::npos; }, 30s))
      << app_->err_so_far();
  EXPECT_TRUE(drawn_like_its_golden(*desktop_, [&] { return desktop_->window("Tavrin"); }, data_.path()));
  quit();
}

TEST_F(WaylandApp, TheHudStandsAboveANativeWindowThatShowsBesideItsCapsule) {
  std::optional<waylandtest::NativeWindow> native;
  HudOverNative shown;
  ASSERT_NO_FATAL_FAILURE(show_hud_over_native(native, shown));
  EXPECT_EQ(developer(R"({"command":"hud","state":"reset"})"), R"({"status":"ok"})");
  quit();
}

// On XWayland the HUD's surface gets no input region from the window's input shape, so sway would
// hand every press inside the HUD's window to XWayland, where it lands on no window. As a layer
// surface with its own input region, a press beside the capsule reaches the window under it.
TEST_F(WaylandApp, AClickBesideTheHudsCapsuleReachesTheNativeWindowUnderIt) {
  std::optional<waylandtest::NativeWindow> native;
  HudOverNative shown;
  ASSERT_NO_FATAL_FAILURE(show_hud_over_native(native, shown));
  const int beside_x = shown.hud.x + 20;
  ASSERT_TRUE(desktop_->click(beside_x, shown.plate_y));
  const std::string click = "click 1 " + std::to_string(beside_x - shown.native.x) + " " +
                            std::to_string(shown.plate_y - shown.native.y);
  EXPECT_TRUE(support::eventually([&] { return native->events().find(click) != std::string::npos; }, 30s))
      << "the native window heard: " << native->events();
  std::optional<waylandtest::Picture> screen = desktop_->screenshot(std::nullopt, nullptr);
  ASSERT_TRUE(screen);
  EXPECT_FALSE(near(screen->at(shown.hud.x + 160 + 56 - 6, shown.plate_y), kBlue, 12)) << "the HUD stays";
  EXPECT_EQ(developer(R"({"command":"hud","state":"reset"})"), R"({"status":"ok"})");
  quit();
}

// The test desktop's own input reaches a native window as a user's does: a click at a point of
// it, and keys typed once the click has given it the keyboard.
TEST(WaylandDesktops, OnSwayANativeWindowHearsTheDesktopsClicksAndKeys) {
  waylandtest::Desktop desktop(waylandtest::Compositor::sway);
  if (desktop.unavailable()) GTEST_SKIP() << desktop.why();
  ASSERT_TRUE(desktop.ok()) << desktop.why();
  waylandtest::NativeWindow native(desktop, "Native", "3366cc");
  ASSERT_TRUE(native.ok()) << native.why();
  std::optional<waylandtest::Placed> at;
  ASSERT_TRUE(support::eventually([&] { return (at = desktop.window("Native")).has_value(); }, 30s));
  // A window that has just mapped may not take input yet on a busy machine: the click is given
  // again until the window has heard one.
  EXPECT_TRUE(support::eventually([&] {
    if (native.events().find("click 1 100 60\n") != std::string::npos) return true;
    (void)desktop.click(at->x + 100, at->y + 60);
    std::this_thread::sleep_for(500ms);
    return native.events().find("click 1 100 60\n") != std::string::npos;
  }, 60s)) << native.events();
  // A, then Shift+B.
  ASSERT_TRUE(desktop.press_keys("30 +42 48"));
  EXPECT_TRUE(support::eventually([&] { return native.events().find("text \"a\"\ntext \"B\"\n") != std::string::npos; }, 30s))
      << native.events();
}

// The other two families' XWayland serves the app's window as sway's does: it maps there, viewable
// at its one size, and the app ends cleanly when asked.
TEST(WaylandDesktops, TheAppsWindowMapsOnTheXWaylandOfMutterAndKWin) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo")) GTEST_SKIP() << "xdotool and x11-utils are installed by scripts/setup";
  for (const auto compositor : {waylandtest::Compositor::mutter, waylandtest::Compositor::kwin}) {
    SCOPED_TRACE(std::string(waylandtest::compositor_name(compositor)));
    waylandtest::Desktop desktop(compositor);
    if (desktop.unavailable()) continue;
    ASSERT_TRUE(desktop.ok()) << desktop.why();
    EXPECT_FALSE(desktop.environment().at("DISPLAY").empty()) << "XWayland's display";
    support::TempDir data;
    support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    support::write_file(data / "onboarding-complete", "");
    const auto launch = [&](std::vector<std::string> args) {
      auto l = tavrin_launch(data.path(), std::move(args));
      l.env["XDG_DATA_HOME"] = (data / "share").string();
      return desktop.inside(l);
    };
    support::Child app(launch({"app"}));
    std::string id;
    EXPECT_TRUE(support::eventually([&] {
      id = desktop.run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}).out;
      return !id.empty();
    }, 60s)) << app.err_so_far();
    if (!id.empty()) {
      const auto frame = x11_frame(desktop, {"-id", id.substr(0, id.find('\n'))});
      ASSERT_TRUE(frame.has_value());
      EXPECT_EQ(std::pair(frame->width, frame->height), std::pair(980, 760)) << "the window at its one size";
      // KWin shows its screen through its screenshot interface; mutter through nothing here yet.
      if (compositor == waylandtest::Compositor::kwin && x11test::have("convert")) {
        const std::string window = id.substr(0, id.find('\n'));
        EXPECT_TRUE(drawn_like_its_golden(desktop, [&] { return x11_frame(desktop, {"-id", window}); }, data.path()));
      }
    }
    const auto quit = support::run(launch({"quit"}));
    EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
    EXPECT_EQ(app.wait(30s).status, 0);
  }
}

}  // namespace
