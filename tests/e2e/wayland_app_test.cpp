// `tavrin app` on a headless Wayland desktop of the test's own: sway with XWayland, where the app
// runs as an X client. The window maps and draws what it draws under an X server (its picture
// through the compositor against the X11 golden), and the dictation HUD stands above a native
// Wayland window (GTK 3) and lets a click beside its capsule through to that window. On sway
// with and without XWayland and on mutter without it, the status and the pages say what each
// desktop facility does there, in each interface language where nothing but the window works.
// The desktop's shortcuts portal dictates over a focused native window.

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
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
#include "portal_take.hpp"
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

// The click a native window heard last: its window coordinates, none while it heard none.
std::optional<std::pair<int, int>> last_click(const std::string& events) {
  const auto at = events.rfind("click 1 ");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream words(events.substr(at + 8));
  int x = 0, y = 0;
  if (!(words >> x >> y)) return std::nullopt;
  return std::pair{x, y};
}

// The recording HUD's plate, moss green at 96 % over the blue native window.
constexpr std::array<int, 3> kMossOverBlue = [] {
  const float moss[3] = {0.145f, 0.224f, 0.141f};
  constexpr float a = 0.96f;
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(moss[i] * a * 255 + (1 - a) * kBlue[i] + 0.5f);
  return out;
}();
// Where the HUD's layer surface lies on its output: centred at the top.
constexpr waylandtest::Placed kLayerHud{480, 0, 320, 128};
// The capsule's middle row, 8 points under the screen's top edge as on X11; 6 points inside the
// recording plate's right end (its width is 112) lies its moss green over the window.
int plate_y_of(const waylandtest::Placed& at) { return std::max(0, at.y) + 8 + 13; }
int plate_x_of(const waylandtest::Placed& at) { return at.x + 160 + 56 - 6; }

// Where the HUD and the native window under it lie, and the capsule's middle row on the screen.
struct HudOverNative {
  waylandtest::Placed hud;
  waylandtest::Placed native;
  int plate_y = 0;
};

// A data folder for the app on one of these desktops: English, set up, no language detection.
void set_up_data(const fs::path& data) {
  support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  support::write_file(data / "onboarding-complete", "");
}

// `tavrin ARGS` with `data` as its folder, run inside `desktop`.
support::Launch tavrin_on(const waylandtest::Desktop& desktop, const fs::path& data, std::vector<std::string> args) {
  auto l = tavrin_launch(data, std::move(args));
  l.env["XDG_DATA_HOME"] = (data / "share").string();
  return desktop.inside(l);
}

// `tavrin app` on a headless desktop of the test's own, driven from inside it as a user's
// terminal would: the command line, and the developer channel over the desktop's own loopback.
class WaylandSession : public ::testing::Test {
 protected:
  // Starts the desktop and writes the app's settings (English) with set-up done, so the window
  // opens on its panes; false, with the test skipped or failed, when the desktop did not start.
  bool open_desktop(waylandtest::Compositor compositor, const std::vector<std::string>& sway_config = {},
                    waylandtest::XServer x_server = waylandtest::XServer::xwayland) {
    desktop_.emplace(compositor, sway_config, x_server);
    if (!desktop_->ok()) {
      // A skip recorded in SetUp keeps the test's body from running; a body that opens its own
      // desktop returns on the false.
      const std::string why = desktop_->why();
      if (desktop_->unavailable()) {
        [&] { GTEST_SKIP() << why; }();
      } else {
        [&] { FAIL() << why; }();
      }
      return false;
    }
    set_up_data(data_.path());
    return true;
  }

  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_on(*desktop_, data_.path(), std::move(args));
    l.env["KIVRA_GPU_LOG"] = "1";
    return l;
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
  // its own; the reply's body. A command the window's thread was too busy to answer within its
  // 2 s is sent again.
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

  // The "On this desktop" row of the capability `name` as the window lists it: its state's text
  // and its reason's; empty while the page shows no such row.
  std::pair<std::string, std::string> capability_row(const std::string& name) const {
    const auto listing = nlohmann::json::parse(developer(R"({"command":"elements"})"), nullptr, false);
    std::pair<std::string, std::string> found;
    if (!listing.is_object()) return found;
    for (const auto& e : listing.value("elements", nlohmann::json::array())) {
      const std::string path = e.is_object() ? e.value("key_path", "") : "";
      if (path.find("desktop-capabilities/") == std::string::npos || path.find("/" + name + "/") == std::string::npos) continue;
      if (e.value("key", "") == "state") found.first = e.value("text", "");
      if (e.value("key", "") == "description") found.second = e.value("text", "");
    }
    return found;
  }

  // The texts that the listed element `key` shows, joined by spaces; empty while none is listed.
  std::string element_text(const std::string& key) const {
    const auto listing = nlohmann::json::parse(developer(R"({"command":"elements"})"), nullptr, false);
    if (!listing.is_object()) return {};
    for (const auto& e : listing.value("elements", nlohmann::json::array())) {
      if (e.is_object() && e.value("key", "") == key) return e.value("text", "");
    }
    return {};
  }

  // The window rectangle (x, y, width, height in points) of the listed element `key`.
  std::optional<std::array<int, 4>> element_rect(const std::string& key) const {
    const auto listing = nlohmann::json::parse(developer(R"({"command":"elements"})"), nullptr, false);
    if (!listing.is_object()) return std::nullopt;
    for (const auto& e : listing.value("elements", nlohmann::json::array())) {
      if (!e.is_object() || e.value("key", "") != key || !e.contains("rect")) continue;
      const auto& r = e["rect"];
      return std::array<int, 4>{static_cast<int>(r[0].get<double>()), static_cast<int>(r[1].get<double>()),
                                static_cast<int>(r[2].get<double>()), static_cast<int>(r[3].get<double>())};
    }
    return std::nullopt;
  }

  // `tavrin status --json`'s "desktop" member; null when the reply was no JSON object.
  nlohmann::json desktop_status() const {
    const auto status = tavrin({"status", "--json"});
    EXPECT_EQ(status.status, 0) << status.err;
    const auto reply = nlohmann::json::parse(status.out, nullptr, false);
    EXPECT_TRUE(reply.is_object()) << status.out;
    if (!reply.is_object()) return nullptr;
    EXPECT_EQ(reply.value("capabilities", nlohmann::json::object()).size(), 12u) << "the platform's twelve stay: " << status.out;
    return reply.value("desktop", nlohmann::json());
  }

  std::optional<waylandtest::Desktop> desktop_;
  support::TempDir data_;
  std::optional<support::Child> app_;  // before the desktop it runs on ends
};

class WaylandApp : public WaylandSession {
 protected:
  void SetUp() override {
    // The main window floats at its own size, as it does under a stacking window manager: the
    // picture then compares with the X11 golden.
    (void)open_desktop(waylandtest::Compositor::sway, {R"(for_window [title="^Tavrin$"] floating enable)"});
  }

  // Where the HUD's window lies; none while it is not viewable.
  std::optional<waylandtest::Placed> hud() const { return x11_frame(*desktop_, {"-name", "tavrin-hud"}); }

  // Another application's native window fills the screen (sway tiles it); the app starts, its main
  // window goes away as it does while the user works elsewhere, and the developer request shows
  // the recording HUD: its capsule stands above the native window, which shows beside it.
  void show_hud_over_native(std::optional<waylandtest::NativeWindow>& native, HudOverNative& shown);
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
  const auto moss = kMossOverBlue;
  // Where the compositor has the layer shell (sway does) the HUD is a layer surface, which X does
  // not see: it lies where the X11 panel would, centred at the top of the output. Whichever shows
  // first, the X11 panel or the plate drawn at the layer surface's place, says which it is.
  const waylandtest::Placed layer_place = kLayerHud;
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

// Two outputs side by side, the native window focused on the second: the HUD shows at the top of
// the second output, where the compositor's foreign-toplevel list puts the focused window, and
// not on the first, where the app's own window was when it started.
TEST_F(WaylandApp, TheHudShowsOnTheOutputOfTheFocusedNativeWindow) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "the HUD is shown through the developer channel";
#endif
  if (!x11test::have("curl")) GTEST_SKIP() << "curl is installed by scripts/setup";
  start();
  ASSERT_TRUE(support::eventually([&] { return desktop_->window("Tavrin").has_value(); }, 30s)) << process_log();
  ASSERT_EQ(tavrin({"window", "hide"}).status, 0);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"swaymsg", "create_output"},
        {"swaymsg", "output", "HEADLESS-2", "resolution", "1280x800", "position", "1280", "0"},
        {"swaymsg", "focus", "output", "HEADLESS-2"}}) {
    ASSERT_EQ(desktop_->run(command).status, 0) << command.back();
  }
  waylandtest::NativeWindow native(*desktop_, "Native", "3366cc");
  ASSERT_TRUE(native.ok()) << native.why();
  ASSERT_TRUE(support::eventually([&] { return native.events().find("focus in") != std::string::npos; }, 30s));

  ASSERT_EQ(developer(R"({"command":"hud","state":"recording"})"), R"({"status":"ok"})");
  const auto plate_on = [&](int output_left) {
    const auto screen = desktop_->screenshot(waylandtest::Placed{output_left, 0, 1280, 800});
    return screen && near(screen->at(plate_x_of(kLayerHud), plate_y_of(kLayerHud)), kMossOverBlue, 12);
  };
  EXPECT_TRUE(support::eventually([&] { return plate_on(1280); }, 30s)) << "on the second output " << process_log();
  EXPECT_FALSE(plate_on(0)) << "and not on the first";
  EXPECT_EQ(developer(R"({"command":"hud","state":"reset"})"), R"({"status":"ok"})");
  quit();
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

// On GNOME the HUD stays an XWayland override-redirect panel above the native windows (mutter
// has no layer shell), with an empty X input shape: mutter hands a press inside its rectangle,
// beside the capsule, to the native window under it, when the HUD first maps, when its shape
// changes while it shows, and when it maps again. The press comes through mutter's own seat, as
// a user's mouse gives it; a press sent into XWayland (XTest) would never leave X.
TEST_F(WaylandSession, OnMutterAClickBesideTheHudsCapsuleReachesTheNativeWindowUnderIt) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "the HUD is shown through the developer channel";
#endif
  if (!x11test::have("xwininfo") || !x11test::have("curl")) GTEST_SKIP() << "x11-utils and curl are installed by scripts/setup";
  if (!open_desktop(waylandtest::Compositor::mutter)) return;
  // Full screen, without a title bar, so that it lies under the whole HUD.
  waylandtest::NativeWindow native(*desktop_, "Native", "3366cc", "fullscreen");
  ASSERT_TRUE(native.ok()) << native.why();
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(tavrin({"window", "hide"}).status, 0);
  ASSERT_TRUE(support::eventually([&] {
    return desktop_->run({"xwininfo", "-name", "Tavrin"}).out.find("IsViewable") == std::string::npos;
  }, 30s));
  // Mutter shows no window's place: a click below the HUD says where the native window's origin
  // lies on the screen. One a busy window missed is given again.
  std::optional<std::pair<int, int>> heard;
  ASSERT_TRUE(support::eventually([&] {
    (void)desktop_->click(640, 400);
    std::this_thread::sleep_for(500ms);
    return (heard = last_click(native.events())).has_value();
  }, 60s)) << native.events();
  const int origin_x = 640 - heard->first;
  const int origin_y = 400 - heard->second;

  // The HUD as it first maps, as its capsule changes while it shows (a shape set after the
  // mapping), and as it maps again after it went away.
  for (const char* state : {"recording", "transcribing", "reset", "recording"}) {
    SCOPED_TRACE(state);
    ASSERT_EQ(developer(std::string(R"({"command":"hud","state":")") + state + R"("})"), R"({"status":"ok"})");
    std::optional<waylandtest::Placed> hud;
    if (std::string(state) == "reset") {
      EXPECT_TRUE(support::eventually([&] { return !x11_frame(*desktop_, {"-name", "tavrin-hud"}).has_value(); }, 30s));
      continue;
    }
    ASSERT_TRUE(support::eventually([&] { return (hud = x11_frame(*desktop_, {"-name", "tavrin-hud"})).has_value(); }, 30s))
        << process_log();
    EXPECT_EQ(std::pair(hud->width, hud->height), std::pair(320, 128));
    // Beside the capsule (the top 42 points), inside the HUD's rectangle and over the native
    // window; a click a busy desktop missed is given again.
    const int beside_x = hud->x + 20;
    const int beside_y = std::max(0, hud->y) + 100;
    ASSERT_GE(std::max(0, hud->y) + 8, origin_y) << "the native window lies under the whole HUD";
    const auto expected = std::pair(beside_x - origin_x, beside_y - origin_y);
    const std::size_t clicks_before = native.events().size();
    EXPECT_TRUE(support::eventually([&] {
      (void)desktop_->click(beside_x, beside_y);
      std::this_thread::sleep_for(500ms);
      return native.events().size() > clicks_before && last_click(native.events()) == expected;
    }, 30s)) << "the native window heard: " << native.events();
    EXPECT_TRUE(x11_frame(*desktop_, {"-name", "tavrin-hud"}).has_value()) << "the HUD stays";
  }
  EXPECT_EQ(developer(R"({"command":"hud","state":"reset"})"), R"({"status":"ok"})");
  quit();
}

// What each desktop facility does on a real compositor, as `tavrin status --json` says it and as
// the Dictation and Screen recording pages list it: the reason the page shows is the one the
// status gives.
struct CapabilityCase {
  const char* name;
  waylandtest::Compositor compositor;
  waylandtest::XServer x_server;
  const char* family;
  std::map<std::string, std::string> states;
};

void PrintTo(const CapabilityCase& c, std::ostream* out) { *out << c.name; }

class WaylandCapabilities : public WaylandSession, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(WaylandCapabilities, TheStatusAndThePagesSayEachCapabilitysState) {
  const CapabilityCase& c = GetParam();
  if (!x11test::have("curl")) GTEST_SKIP() << "curl is installed by scripts/setup";
  if (!open_desktop(c.compositor, {}, c.x_server)) return;
  start();
  if (HasFatalFailure()) return;
  const bool without_x = c.x_server == waylandtest::XServer::none;
  // Without an X display the app gives up shortcuts and paste, not its start.
  EXPECT_EQ(process_log().find("no keyboard layout without an X display") != std::string::npos, without_x) << process_log();
  EXPECT_NE(process_log().find(std::string("session=wayland family=") + c.family), std::string::npos) << process_log();
  EXPECT_NE(process_log().find(without_x ? " x11=no" : " x11=yes"), std::string::npos) << process_log();

  const auto desktop = desktop_status();
  ASSERT_TRUE(desktop.is_object()) << desktop.dump();
  EXPECT_EQ(desktop.value("session", ""), "wayland");
  EXPECT_EQ(desktop.value("family", ""), c.family);
  const auto& listed = desktop.value("capabilities", nlohmann::json::object());
  EXPECT_EQ(listed.size(), c.states.size()) << desktop.dump();
  for (const auto& [name, state] : c.states) {
    EXPECT_EQ(listed.value(name, nlohmann::json::object()).value("state", ""), state) << name << ": " << desktop.dump();
  }
  const auto reason = [&](const std::string& name) {
    return listed.value(name, nlohmann::json::object()).value("reason", std::string());
  };
  const std::map<std::string, std::string> titles = {
      {"works", "Works"}, {"needs-consent", "Works once you allow it"}, {"unavailable", "Not on this desktop"}};

  ASSERT_EQ(tavrin({"window", "show", "dictation"}).status, 0);
  for (const char* name : {"shortcuts", "paste", "clipboard", "overlays"}) {
    SCOPED_TRACE(name);
    const std::pair<std::string, std::string> want{titles.at(c.states.at(name)), reason(name)};
    std::pair<std::string, std::string> row;
    EXPECT_TRUE(support::eventually([&] { return (row = capability_row(name)) == want; }, 30s))
        << "the page lists " << row.first << ": " << row.second << "; the status says " << want.second;
  }
  EXPECT_EQ(capability_row("capture").first, "") << "capture is the Screen recording page's";
  // The Screen recording page opens from the sidebar, with a click where the desktop gives one
  // (sway's virtual pointer); a click a loaded window missed is given again.
  const std::pair<std::string, std::string> capture{titles.at(c.states.at("capture")), reason("capture")};
  if (c.compositor == waylandtest::Compositor::sway) {
    const auto nav = element_rect("nav-annotate");
    const auto window = desktop_->window("Tavrin");
    ASSERT_TRUE(nav && window);
    EXPECT_TRUE(support::eventually([&] {
      if (capability_row("capture") == capture) return true;
      (void)desktop_->click(window->x + (*nav)[0] + (*nav)[2] / 2, window->y + (*nav)[1] + (*nav)[3] / 2);
      std::this_thread::sleep_for(500ms);
      return capability_row("capture") == capture;
    }, 30s)) << capability_row("capture").first << ": " << capability_row("capture").second;
  }
  EXPECT_TRUE(app_->running()) << app_->err_so_far() << process_log();
  quit();
}

// Sway with its XWayland (no portal on the desktop's bus), sway without, and mutter without: sway
// pastes and copies through its own protocols with or without XWayland; the last has neither the
// layer shell, nor data control, nor an X server, so nothing but the window itself is there.
INSTANTIATE_TEST_SUITE_P(
    Compositors, WaylandCapabilities,
    ::testing::Values(
        CapabilityCase{"sway_with_xwayland", waylandtest::Compositor::sway, waylandtest::XServer::xwayland, "wlroots",
                       {{"shortcuts", "unavailable"}, {"paste", "works"}, {"clipboard", "works"},
                        {"capture", "unavailable"}, {"overlays", "works"}}},
        CapabilityCase{"sway_without_xwayland", waylandtest::Compositor::sway, waylandtest::XServer::none, "wlroots",
                       {{"shortcuts", "unavailable"}, {"paste", "works"}, {"clipboard", "works"},
                        {"capture", "unavailable"}, {"overlays", "works"}}},
        CapabilityCase{"mutter_without_xwayland", waylandtest::Compositor::mutter, waylandtest::XServer::none, "gnome",
                       {{"shortcuts", "unavailable"}, {"paste", "unavailable"}, {"clipboard", "unavailable"},
                        {"capture", "unavailable"}, {"overlays", "unavailable"}}}),
    [](const ::testing::TestParamInfo<CapabilityCase>& info) { return std::string(info.param.name); });

// On a compositor with neither the layer shell nor XWayland (mutter started without X) the app
// stays up on the compositor's own protocol, and its Dictation page says in each interface
// language why the shortcuts and the overlays are not there.
// The longest run of pixels in one row or column of `shot` that stands out from both its
// neighbours across the line by more than `contrast` on some channel: a line one pixel wide.
int longest_hairline(const waylandtest::Picture& shot, int contrast) {
  const auto differs = [&](std::array<int, 3> a, std::array<int, 3> b) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(a[c] - b[c]) > contrast) return true;
    }
    return false;
  };
  int longest = 0;
  for (int across = 0; across < 2; ++across) {
    const std::uint32_t lines = across == 0 ? shot.height : shot.width;
    const std::uint32_t along = across == 0 ? shot.width : shot.height;
    for (std::uint32_t l = 1; l + 1 < lines; ++l) {
      int run = 0;
      for (std::uint32_t a = 0; a < along; ++a) {
        const auto at = [&](std::uint32_t line) { return across == 0 ? shot.at(a, line) : shot.at(line, a); };
        const auto here = at(l);
        run = differs(here, at(l - 1)) && differs(here, at(l + 1)) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
  }
  return longest;
}

// On an output at scale 2 the window draws at twice its size: a half-point rule is one pixel
// wide and sharp, which a picture drawn at scale 1 and enlarged by the compositor never has,
// and a click at a control's place (in points) reaches it. Moved to an output at scale 1, it
// follows that output's scale.
TEST_F(WaylandSession, OnAScaledOutputTheWindowDrawsSharpTakesClicksWhereItsControlsAreAndFollowsAMove) {
  if (!x11test::have("curl")) GTEST_SKIP() << "curl is installed by scripts/setup";
  if (!open_desktop(waylandtest::Compositor::sway,
                    {"output HEADLESS-1 scale 2", R"(for_window [title="^Tavrin$"] floating enable)"},
                    waylandtest::XServer::none)) {
    return;
  }
  start();
  if (HasFatalFailure()) return;
  std::optional<waylandtest::Placed> window;
  std::optional<waylandtest::Picture> shot;
  int hairline = 0;
  EXPECT_TRUE(support::eventually([&] {
    window = desktop_->window("Tavrin");
    if (!window) return false;
    shot = desktop_->screenshot(window);
    return shot && (hairline = longest_hairline(*shot, 24)) >= 100;
  }, 30s)) << "the longest one-pixel line runs " << hairline << " pixels";
  ASSERT_TRUE(window && shot);
  EXPECT_EQ(shot->width, static_cast<std::uint32_t>(window->width) * 2);
  EXPECT_EQ(shot->height, static_cast<std::uint32_t>(window->height) * 2);

  ASSERT_EQ(tavrin({"window", "show", "dictation"}).status, 0);
  auto nav = element_rect("nav-annotate");
  ASSERT_TRUE(nav);
  ASSERT_EQ(capability_row("capture").first, "") << "capture is the Screen recording page's";
  // The desktop's pointer moves over a 1280 x 800 layout, which the scaled output shows as
  // 640 x 400 points: a point is two of its units.
  // The window's place and the entry's are asked again before each click: the compositor may
  // have placed the floating window anew since the first picture.
  std::pair<int, int> clicked{0, 0};
  EXPECT_TRUE(support::eventually([&] {
    if (!capability_row("capture").first.empty()) return true;
    if (auto now = desktop_->window("Tavrin")) window = now;
    if (auto now = element_rect("nav-annotate")) nav = now;
    clicked = {2 * (window->x + (*nav)[0] + (*nav)[2] / 2), 2 * (window->y + (*nav)[1] + (*nav)[3] / 2)};
    (void)desktop_->click(clicked.first, clicked.second);
    std::this_thread::sleep_for(500ms);
    return !capability_row("capture").first.empty();
  }, 30s)) << "the click on the sidebar's Screen recording entry did not open its page: clicked at " << clicked.first
           << "," << clicked.second << ", the window at " << window->x << "," << window->y << " " << window->width
           << "x" << window->height << ", the entry at " << (*nav)[0] << "," << (*nav)[1] << " " << (*nav)[2] << "x"
           << (*nav)[3];

  // The picture of the page the click opened, at scale 2, with the pointer off the sidebar: moved
  // to the other output, the window has no pointer over it, and the hovered row's look would
  // show in one picture only.
  ASSERT_TRUE(desktop_->move_pointer(1, 1));
  std::this_thread::sleep_for(1s);
  shot = desktop_->screenshot(window);
  ASSERT_TRUE(shot);
  // Moved to an output at scale 1 beside the first, the window keeps its size in points and
  // draws at that output's scale: a surface still at twice its size would double the window.
  ASSERT_EQ(desktop_->run({"swaymsg", "create_output"}).status, 0);
  ASSERT_EQ(desktop_->run({"swaymsg", "output HEADLESS-2 resolution 1280x800 position 640 0 scale 1"}).status, 0);
  ASSERT_EQ(desktop_->run({"swaymsg", R"([title="^Tavrin$"] move container to output HEADLESS-2)"}).status, 0);
  std::optional<waylandtest::Placed> moved;
  EXPECT_TRUE(support::eventually([&] {
    moved = desktop_->window("Tavrin");
    return moved && moved->x >= 640;
  }, 30s));
  ASSERT_TRUE(moved);
  std::this_thread::sleep_for(1s);
  moved = desktop_->window("Tavrin");
  ASSERT_TRUE(moved);
  EXPECT_EQ(std::pair(moved->width, moved->height), std::pair(window->width, window->height));
  // Its picture there is the one it drew at scale 2, at half the size: a surface still at twice
  // the size would show its top left quarter.
  std::size_t off = 0;
  EXPECT_TRUE(support::eventually([&] {
    const auto there = desktop_->screenshot(moved);
    if (!there || there->width * 2 != shot->width || there->height * 2 != shot->height) return false;
    off = 0;
    for (std::uint32_t y = 0; y < there->height; ++y) {
      for (std::uint32_t x = 0; x < there->width; ++x) {
        const auto px = there->at(x, y);
        for (int c = 0; c < 3; ++c) {
          const int half = (shot->at(2 * x, 2 * y)[c] + shot->at(2 * x + 1, 2 * y)[c] + shot->at(2 * x, 2 * y + 1)[c] +
                            shot->at(2 * x + 1, 2 * y + 1)[c]) / 4;
          if (std::abs(px[c] - half) > 64) {
            ++off;
            break;
          }
        }
      }
    }
    return off * 50 < std::size_t{there->width} * there->height;
  }, 30s)) << off << " pixels differ from the picture at scale 2";
  EXPECT_TRUE(app_->running()) << app_->err_so_far() << process_log();
  quit();
}

TEST_F(WaylandSession, WithoutLayerShellOrXWaylandTheAppStaysUpAndSaysWhyInEachLanguage) {
  if (!x11test::have("curl")) GTEST_SKIP() << "curl is installed by scripts/setup";
  if (!open_desktop(waylandtest::Compositor::mutter, {}, waylandtest::XServer::none)) return;
  EXPECT_FALSE(desktop_->environment().contains("DISPLAY")) << "mutter started an XWayland";
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(tavrin({"window", "show", "dictation"}).status, 0);
  struct Said {
    const char* language;
    const char* state;
    const char* shortcuts;  // how the shortcuts' reason begins
    const char* overlays;   // and the overlays'
  };
  const Said said[] = {
      {"en", "Not on this desktop", "Your desktop has neither a shortcuts portal nor XWayland",
       "Your desktop offers neither XWayland nor the layer-shell protocol"},
      {"et", "Siin pole saadaval", "Sinu töölaual pole ei otseteede portaali ega XWaylandi",
       "Sinu töölaud ei paku ei XWaylandi ega layer-shell protokolli"},
      {"ru", "Здесь недоступно", "На вашем рабочем столе нет ни портала сочетаний клавиш, ни XWayland",
       "Ваш рабочий стол не предлагает ни XWayland, ни протокол layer-shell"},
  };
  for (const Said& s : said) {
    SCOPED_TRACE(s.language);
    const auto set = tavrin({"settings", "set", "ui_language", s.language});
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    for (const auto& [name, begins] : {std::pair{"shortcuts", s.shortcuts}, std::pair{"overlays", s.overlays}}) {
      std::pair<std::string, std::string> row;
      EXPECT_TRUE(support::eventually([&] {
        row = capability_row(name);
        return row.first == s.state && row.second.starts_with(begins);
      }, 30s)) << name << ": " << row.first << ": " << row.second;
    }
  }
  // Still up a while later, its event loop running, no run mode ended with an error.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(app_->running()) << app_->err_so_far() << process_log();
  EXPECT_NE(process_log().find("desktop event loop running"), std::string::npos) << process_log();
  EXPECT_EQ(process_log().find("stopped with an error"), std::string::npos) << process_log();
  quit();
}

// The desktop's shortcuts portal on the desktop's own bus (a stand-in of its GlobalShortcuts) while
// another application's native window has the focus, where Tavrin's own keyboard tap hears
// nothing: the portal's Activated starts a dictation and its Deactivated ends it; a rebind in the
// desktop's settings reaches the Dictation page, whose shortcut field shows the keys granted and
// whose shortcut kinds say what works here; and
// chords changed in Tavrin's settings (the capture shortcut, once captures are on) are bound
// again with the portal at once.
TEST_F(WaylandApp, ThePortalsPressAndReleaseDictateOverAFocusedNativeWindow) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "the Dictation page is read through the developer channel";
#endif
  if (!x11test::have("curl") || !x11test::have("sox")) GTEST_SKIP() << "curl and sox are installed by scripts/setup";
  const std::string bus = desktop_->bus();
  ASSERT_FALSE(bus.empty());
  support::FakeGlobalShortcuts portal(bus, 2);
  write_signed_in_account(data_.path());
  support::Launch sox;
  sox.program = "/usr/bin/sox";
  sox.args = {"-n", "-r", "16000", "-c", "1", "-b", "16", (data_ / "tone.wav").string(), "synth", "30", "sine", "440"};
  ASSERT_EQ(support::run(sox).status, 0);
  waylandtest::NativeWindow native(*desktop_, "Native", "3366cc");
  ASSERT_TRUE(native.ok()) << native.why();
  ASSERT_TRUE(support::eventually([&] { return desktop_->window("Native").has_value(); }, 30s));

  // The transcription host answers nothing inside the desktop's network: the take starts and
  // ends, and then fails, which is all this test asks of it.
  auto app_launch = launch({"app"});
  app_launch.env["TAVRIN_URL"] = "http://127.0.0.1:9";
  app_launch.env["TAVRIN_AUDIO_FIXTURE"] = (data_ / "tone.wav").string();
  app_.emplace(app_launch);
  ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path()); }, 60s)) << app_->err_so_far() << process_log();
  ASSERT_TRUE(support::eventually([&] { return portal.bound().size() == 2; }, 30s)) << process_log();
  EXPECT_EQ(portal.session_token(), "tavrin");
  EXPECT_EQ(portal.bound()[0].preferred_trigger, "ALT");
  ASSERT_TRUE(support::eventually([&] {
    const auto status = tavrin({"status", "--json"});
    return status.status == 0 && nlohmann::json::parse(status.out, nullptr, false)["listener"]["running"] == true;
  }, 90s)) << process_log();

  // The native window has the focus, as when the user works in another application.
  ASSERT_TRUE(support::eventually([&] {
    (void)desktop_->run({"swaymsg", "[title=\"^Native$\"] focus"});
    return desktop_->run({"swaymsg", "-t", "get_tree"}).out.find("\"focused\": true") != std::string::npos &&
           native.events().find("focus in") != std::string::npos;
  }, 30s)) << native.events();
  const auto tree = nlohmann::json::parse(desktop_->run({"swaymsg", "-t", "get_tree"}).out, nullptr, false);
  std::function<std::string(const nlohmann::json&)> focused = [&](const nlohmann::json& node) -> std::string {
    if (node.value("focused", false) && node.contains("shell")) return node.value("name", "") + " " + node.value("shell", "");
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (!node.contains(children)) continue;
      for (const auto& child : node[children]) {
        if (auto found = focused(child); !found.empty()) return found;
      }
    }
    return {};
  };
  ASSERT_EQ(focused(tree), "Native xdg_shell");

  ASSERT_NO_FATAL_FAILURE(hold_through_the_portal(portal, 1000, data_.path(), [&] { return process_log(); }));
  EXPECT_NE(process_log().find("portal shortcut released"), std::string::npos);

  // The desktop's rebind reaches the Dictation page, with the kinds that work through its portal.
  ASSERT_EQ(tavrin({"window", "show", "dictation"}).status, 0);
  portal.rebind("dictation", "Meta+F9");
  const auto listing = [&] { return developer(R"({"command":"elements"})"); };
  EXPECT_TRUE(support::eventually([&] { return listing().find("Your desktop granted Meta+F9") != std::string::npos; }, 30s))
      << listing() << process_log();
  // The shortcut field holds the keys the desktop granted, which are what the user presses, not
  // the chord Tavrin asked it for.
  EXPECT_EQ(element_text("dictation-hotkey"), "Meta F9") << listing();
  EXPECT_NE(listing().find("Your desktop tells Tavrin when you press the shortcut and when you let go."), std::string::npos)
      << listing();
  EXPECT_NE(listing().find("Wayland gives no application the mouse buttons of other windows."), std::string::npos);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    if (const auto placed = desktop_->window("Tavrin")) {
      if (const auto shot = desktop_->screenshot(placed)) {
        support::write_file(keep, "P6\n" + std::to_string(shot->width) + " " + std::to_string(shot->height) + "\n255\n" + shot->rgb);
      }
    }
  }

  // Chords changed in Tavrin's own settings are bound again at once, on the running session.
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "dictation_hotkey", "control+option+f"})));
  EXPECT_TRUE(support::eventually([&] {
    const auto bound = portal.bound();
    return !bound.empty() && bound[0].preferred_trigger == "CTRL+ALT+f";
  }, 30s)) << process_log();
  ASSERT_TRUE(exited_cleanly(tavrin({"settings", "set", "capture.enabled", "true"})));
  EXPECT_TRUE(support::eventually([&] {
    const auto bound = portal.bound();
    return bound.size() == 3 && bound[2].id == "capture" && bound[2].description == "Start and stop a screen capture";
  }, 30s)) << process_log();
  EXPECT_EQ(portal.sessions(), 1);
  EXPECT_EQ(portal.session_token(), "tavrin");
  // The take ends, failed with no transcription host, before the app quits.
  EXPECT_TRUE(support::eventually([&] {
    const auto log = live_events(data_.path());
    return log.find(R"("failed")") != std::string::npos || log.find(R"("phase":"discarded")") != std::string::npos ||
           log.find(R"("phase":"on_clipboard")") != std::string::npos;
  }, 120s)) << live_events(data_.path());
  quit();
}

// The test desktop's own input reaches a native window as a user's does: a click at a point of
// it, a second one as far from the first as the pointer moved, and keys typed once the click has
// given it the keyboard.
TEST(WaylandDesktops, ANativeWindowHearsTheDesktopsClicksAndKeys) {
  for (const auto compositor : {waylandtest::Compositor::sway, waylandtest::Compositor::mutter}) {
    SCOPED_TRACE(std::string(waylandtest::compositor_name(compositor)));
    waylandtest::Desktop desktop(compositor);
    if (desktop.unavailable()) continue;
    ASSERT_TRUE(desktop.ok()) << desktop.why();
    waylandtest::NativeWindow native(desktop, "Native", "3366cc");
    ASSERT_TRUE(native.ok()) << native.why();
    // Where sway shows it; mutter places a new window in the middle of the screen.
    std::optional<waylandtest::Placed> at{waylandtest::Placed{320, 160, 640, 480}};
    if (compositor == waylandtest::Compositor::sway) {
      ASSERT_TRUE(support::eventually([&] { return (at = desktop.window("Native")).has_value(); }, 30s));
    }
    // A window that has just mapped may not take input yet on a busy machine: the click is given
    // again until the window has heard one.
    std::optional<std::pair<int, int>> first;
    EXPECT_TRUE(support::eventually([&] {
      (void)desktop.click(at->x + 100, at->y + 60);
      std::this_thread::sleep_for(500ms);
      return (first = last_click(native.events())).has_value();
    }, 60s)) << native.events();
    if (!first) continue;
    if (compositor == waylandtest::Compositor::sway) {
      EXPECT_EQ(*first, std::pair(100, 60));
    }
    ASSERT_TRUE(desktop.click(at->x + 100 + 61, at->y + 60 + 43));
    EXPECT_TRUE(support::eventually([&] { return last_click(native.events()) == std::pair(first->first + 61, first->second + 43); },
                                    30s)) << native.events();
    // A, then Shift+B.
    ASSERT_TRUE(desktop.press_keys("30 +42 48"));
    EXPECT_TRUE(support::eventually([&] { return native.events().find("text \"a\"\ntext \"B\"\n") != std::string::npos; }, 30s))
        << native.events();
  }
}

// KWin's own GlobalShortcuts portal, where it runs headless: xdg-desktop-portal with its KDE
// backend on the desktop's bus. The app binds its shortcuts there under its fixed token, and the
// desktop's answer reaches the app. (KWin takes no input from the test here, so no press.)
TEST(WaylandDesktops, KWinsOwnPortalBindsTheAppsShortcuts) {
  for (const char* program : {"/usr/libexec/xdg-desktop-portal", "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"}) {
    if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
  }
  waylandtest::Desktop desktop(waylandtest::Compositor::kwin);
  if (desktop.unavailable()) GTEST_SKIP() << desktop.why();
  ASSERT_TRUE(desktop.ok()) << desktop.why();
  support::TempDir data;
  const auto start = [&](const char* program) {
    support::Launch launch;
    launch.program = program;
    // This machine's Qt has no Wayland platform plugin: the backend's dialogs are XWayland's.
    launch.env["QT_QPA_PLATFORM"] = "xcb";
    launch.timeout = 600s;
    return support::Child(desktop.inside(launch));
  };
  support::Child backend = start("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde");
  // The portal finds its backends by name on the bus, which has no service files to start one.
  ASSERT_TRUE(support::eventually([&] {
    return desktop.run({"busctl", "--user", "status", "org.freedesktop.impl.portal.desktop.kde"}).status == 0;
  }, 60s)) << backend.err_so_far();
  support::Child portal = start("/usr/libexec/xdg-desktop-portal");
  set_up_data(data.path());
  const auto launch = [&](std::vector<std::string> args) { return tavrin_on(desktop, data.path(), std::move(args)); };
  // The portal takes its name once it started: the app probes it as it starts.
  ASSERT_TRUE(support::eventually([&] {
    return desktop.run({"busctl", "--user", "introspect", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                        "org.freedesktop.portal.GlobalShortcuts"}).status == 0;
  }, 60s)) << portal.err_so_far() << backend.err_so_far();
  support::Child app(launch({"app"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  const auto log = [&] { return support::read_file(data / "logs" / "process.log"); };
  // KWin 5.27 binds them in its own shortcut settings and lists none of them in its answer: they
  // are the desktop's to assign, not refused.
  EXPECT_TRUE(support::eventually([&] {
    return log().find("the desktop bound the shortcuts shortcuts=\"dictation=(unlisted), paste-last=(unlisted)\"") !=
           std::string::npos;
  }, 60s)) << log() << portal.err_so_far() << backend.err_so_far();
  // The capture shortcut, once captures are on, is bound with the others on the real portal too.
  ASSERT_TRUE(exited_cleanly(support::run(launch({"settings", "set", "capture.enabled", "true"}))));
  EXPECT_TRUE(support::eventually([&] {
    return log().find("shortcuts=\"dictation=(unlisted), paste-last=(unlisted), capture=(unlisted)\"") != std::string::npos;
  }, 60s)) << log() << backend.err_so_far();
  EXPECT_EQ(log().find("the desktop portal's shortcuts are unavailable"), std::string::npos) << log();
  const auto quit = support::run(launch({"quit"}));
  EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
  EXPECT_EQ(app.wait(30s).status, 0) << app.err_so_far();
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
    set_up_data(data.path());
    const auto launch = [&](std::vector<std::string> args) { return tavrin_on(desktop, data.path(), std::move(args)); };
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
