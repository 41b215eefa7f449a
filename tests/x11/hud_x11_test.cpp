// The dictation HUD as a user sees it: `tavrin app` on a 1440 x 900 X server of the test's own,
// with its own session bus whose Settings portal asks for reduced motion and the dark appearance,
// a dictation held on the default shortcut with a speech fixture as the microphone and the cloud
// stand-in answering; the HUD's window "tavrin-hud" maps at the top of the screen, centred under
// the pointer, and goes away after. In the same launch the developer request shows the
// transcribing look, which matches its golden picture, a spoken-language warning shows its text in
// the capsule, a dictation that the service refuses shows the failed look, and with the indicator
// at the bottom the window sits at the screen's bottom edge.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app_settings/persistence/persistence.hpp"
#include "dictation/audio/audio_fixture_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "support/dbus_daemon.hpp"
#include "support/nlohmann_json.hpp"
#include "support/portal_standin.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/tree_paths.hpp"
#include "support/x11_image.hpp"
#include "support/xvfb.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace {

// The developer request needs a build with the developer channel (the test configuration).
#ifdef TAVRIN_DEVELOPER_CHANNEL
constexpr bool kDeveloperChannel = true;
#else
constexpr bool kDeveloperChannel = false;
#endif

using namespace std::chrono_literals;
namespace fixture = tavrin::dictation::audio;

using x11test::contains;

// What xwininfo says of the window named "tavrin-hud"; empty when there is none.
struct HudWindow {
  bool viewable = false;
  std::uint64_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<HudWindow> hud_window() {
  std::string out;
  if (x11test::run({"xwininfo", "-name", "tavrin-hud"}, &out) != 0) return std::nullopt;
  HudWindow w;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto number = [&](const char* label, int& into) {
      if (const auto at = line.find(label); at != std::string::npos) into = std::stoi(line.substr(at + std::strlen(label)));
    };
    number("Absolute upper-left X:", w.x);
    number("Absolute upper-left Y:", w.y);
    number("Width:", w.width);
    number("Height:", w.height);
    if (contains(line, "Map State: IsViewable")) w.viewable = true;
    if (const auto at = line.find("Window id: "); at != std::string::npos) {
      w.id = std::stoull(line.substr(at + std::strlen("Window id: ")), nullptr, 16);
    }
  }
  return w;
}

bool hud_viewable() {
  const auto w = hud_window();
  return w && w->viewable;
}

// The root window's pixel at (x, y); none when unreadable.
std::optional<std::array<int, 3>> root_pixel(int x, int y) {
  const auto rgba = support::x11_rgba(0, x, y, 1, 1);
  if (rgba.size() != 4) return std::nullopt;
  return std::array<int, 3>{rgba[0], rgba[1], rgba[2]};
}

std::string rgb_text(const std::optional<std::array<int, 3>>& rgb) {
  return rgb ? std::to_string((*rgb)[0]) + "," + std::to_string((*rgb)[1]) + "," + std::to_string((*rgb)[2])
             : "unreadable";
}

// Within `tolerance` of the sRGB colour (r, g, b) at alpha `a` over the window's black.
bool near_colour(const std::optional<std::array<int, 3>>& got, float r, float g, float b, float a, int tolerance) {
  if (!got) return false;
  const float want[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    if (std::abs((*got)[i] - static_cast<int>(std::lround(want[i] * a * 255))) > tolerance) return false;
  }
  return true;
}

// The HUD window's rows from `hang` down as it shows them itself: black (a frame's clear) where
// its bounding shape leaves the screen under it showing, and which pixels it shows.
struct Seen {
  std::vector<std::uint8_t> rgba;
  std::vector<std::uint8_t> inside;
};
Seen window_rows(std::uint64_t id, int hang) {
  Seen seen{support::x11_rgba(id, 0, hang, 320, 128 - hang), support::x11_bounding_mask(id, 0, hang, 320, 128 - hang)};
  if (seen.inside.size() * 4 != seen.rgba.size()) return {};
  for (std::size_t i = 0; i < seen.inside.size(); ++i) {
    if (seen.inside[i] == 0) std::fill_n(seen.rgba.begin() + static_cast<std::ptrdiff_t>(i * 4), 3, 0);
  }
  return seen;
}
// The largest channel difference from the top rows of `golden` where the window shows itself;
// 256 when unread.
int worst_inside(const Seen& seen, const std::vector<std::uint8_t>& golden) {
  if (seen.rgba.size() > golden.size() || seen.rgba.empty()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < seen.rgba.size(); ++i) {
    if (seen.inside[i / 4] != 0) worst = std::max(worst, std::abs(int{golden[i]} - int{seen.rgba[i]}));
  }
  return worst;
}

// How many pixels of an RGBA image `width` wide, in columns [x0, x1) and rows [y0, y1), have the
// warning text's pale amber, which neither the plates nor the reeds have.
int pale_amber(const std::vector<std::uint8_t>& rgba, int width, int x0, int x1, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      n += p[0] > 200 && p[1] > 170 && p[2] > 100;
    }
  }
  return n;
}

class HudX11 : public tavrin::tavrin::testing::CloudTest {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    for (const char* program : {"xwininfo", "xdotool"}) {
      if (!x11test::have(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    session_.emplace();
    portal_.emplace(session_->address());
    portal_->set("org.gnome.desktop.interface", "enable-animations", false);
    portal_->set("org.freedesktop.appearance", "color-scheme", std::uint32_t{1});
    sign_in_as(tavrin::tavrin::testing::test_account());
    standin.script("POST", "/api/v1/speech-to-text", {{{"status", 200}, {"json", {{"text", "Hello there."}}}}});
    fixture::write_wav(dir.path() / "speech.wav", 48000, fixture::speech_48k(dir.path()));
    tavrin::app_settings::AppSettings settings;
    settings.ui_language = "en";
    settings.transcription.language = "en";
    // On by default, the language watch would fetch its model from the public host during the take.
    settings.language_detection = false;
    settings.recording_audio_behavior = tavrin::app_settings::RecordingAudioBehavior::do_nothing;
    ASSERT_TRUE(tavrin::app_settings::persistence::save_settings(settings, data_file("settings.json")).has_value());
    std::ofstream(data_file("onboarding-complete")).put('\n');
    std::filesystem::create_directories(dir.path() / "run");
    std::filesystem::permissions(dir.path() / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }

  support::Launch launch(std::vector<std::string> args) const {
    support::Launch launch;
    launch.program = support::built(TAVRIN_EXE);
    launch.args = std::move(args);
    launch.env["TAVRIN_AUDIO_FIXTURE"] = (dir.path() / "speech.wav").string();
    launch.env["NO_COLOR"] = "1";
    launch.env["XDG_RUNTIME_DIR"] = (dir.path() / "run").string();
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = session_->address();
    launch.env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    launch.env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
    launch.timeout = 120s;
    return launch;
  }

  // POSTs one developer command to the running app; the reply's body. The HUD commands set a
  // state, so one the window's thread was too busy to answer within its 2 s is sent again.
  std::string developer(const std::string& body) const {
    std::ifstream in(data_file("local-api.json"));
    const auto document = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::string request = "POST /dev/control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                document["token"].get<std::string>() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    std::string answer;
    (void)x11test::eventually([&] {
      answer = support::body_of(support::raw_exchange(document["port"].get<std::uint16_t>(), request, 30s));
      return answer.find("developer-ui-timeout") == std::string::npos;
    }, 30s);
    return answer;
  }

  std::string event_log() const {
    std::ifstream in(data_file("logs") / "live.ndjson");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The screen of the placement's own checks, 1440 x 900.
  x11test::Xvfb server_{std::vector<std::string>{"-screen", "0", "1440x900x24"}};
  std::optional<support::DbusDaemon> session_;
  std::optional<support::FakePortal> portal_;  // ends before its bus
};

TEST_F(HudX11, ADictationShowsTheCapsuleAtTheTopOfTheScreenAndHidesItAfter) {
  // The screen under the HUD is a known blue, which shows around its capsule: no compositing
  // manager runs, and the window is cut to what it draws.
  if (!x11test::have("xsetroot")) GTEST_SKIP() << "xsetroot is installed by scripts/setup";
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "#3366cc"}), 0);
  const auto blue = [](const std::optional<std::array<int, 3>>& p) {
    return p && std::abs((*p)[0] - 0x33) <= 2 && std::abs((*p)[1] - 0x66) <= 2 && std::abs((*p)[2] - 0xcc) <= 2;
  };
  support::Child app(launch({"app", "--hidden"}));
  // Ready once its event loop runs: the first turn holds the main thread, and on a busy machine a
  // request sent at the discovery file alone can run out of its time.
  ASSERT_TRUE(x11test::eventually(
      [&] {
        std::ifstream log(data_file("logs") / "process.log");
        return std::filesystem::exists(data_file("local-api.json")) &&
               std::string(std::istreambuf_iterator<char>(log), {}).find("desktop event loop running") != std::string::npos;
      },
      60s))
      << app.err_so_far();
  ASSERT_TRUE(x11test::eventually([&] { return contains(event_log(), R"("state":"listening")"); }, 60s))
      << app.err_so_far();
  // Started hidden, the app holds no GPU while hidden: its HUD is not warmed ahead of the first
  // press, and nothing shows before it. The painter's code was generated at start all the same,
  // into the driver's shader cache, so that the first press loads it.
  const auto process_log = [&] {
    std::ifstream log(data_file("logs") / "process.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
  };
  EXPECT_TRUE(x11test::eventually([&] { return contains(process_log(), "HUD's shader primed"); }, 60s))
      << process_log();
  EXPECT_FALSE(contains(process_log(), "HUD window warmed"));
  EXPECT_FALSE(hud_viewable()) << "no HUD before a dictation";

  // The default dictation shortcut, Option held (Left Alt here), for two seconds, with the pointer
  // in the middle of the screen.
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "720", "450"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "Alt_L"}), 0);
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(x11test::eventually(hud_viewable, 30s)) << app.err_so_far();
  const auto w = *hud_window();
  EXPECT_EQ(w.width, 320);
  EXPECT_EQ(w.height, 128);
  // The window hangs above the screen's top edge; the pill sits just under the edge, 8 points into
  // the screen, where the painter's graphic offset puts it.
  EXPECT_EQ(w.x, 560);
  EXPECT_EQ(w.y, -45) << "above the top edge, with the pill under it";
  const int hang = std::max(0, -w.y);
  const int plate_y = w.y + hang + 8 + 13;
  EXPECT_NEAR(w.x + w.width / 2, 1440 / 2, 1) << "centred on the display";
  // 6 points inside the plate's right end (the recording width is 112), on its middle row: the
  // recording plate's moss green, while the dictation goes on: the dark plate, as the portal asks.
  // The plate fades in over its first frames, which a busy machine draws late.
  std::optional<std::array<int, 3>> plate;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        plate = root_pixel(w.x + 160 + 56 - 6, plate_y);
        return near_colour(plate, 0.145f, 0.224f, 0.141f, 0.96f, 12);
      },
      30s))
      << rgb_text(plate);
  // The press's window drew with the GPU and the painter's pipeline that the HUD made while the
  // microphone answered.
  EXPECT_TRUE(x11test::eventually(
      [&] {
        std::ifstream log(data_file("logs") / "process.log");
        return contains(std::string(std::istreambuf_iterator<char>(log), {}),
                        "HUD window draws with the GPU and pipeline made ahead");
      },
      30s));
  // Left of the plate, and in its rounded top left corner, the blue screen under the window.
  const auto beside = root_pixel(w.x + 20, plate_y);
  EXPECT_TRUE(blue(beside)) << "20 points into the window, left of the plate: " << rgb_text(beside);
  const auto corner = root_pixel(w.x + 160 - 56, plate_y - 13);
  EXPECT_TRUE(blue(corner)) << "the plate's top left corner: " << rgb_text(corner);
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT")) {
    x11test::run({"import", "-window", "root", "-crop", "480x120+480+0",
                  "png:" + (std::filesystem::path(out).parent_path() / "hud-screen.png").string()});
  }

  // While the key is held, the thread that made the GPU and the recording look's pipeline makes
  // the pipeline of every look, which the window takes before the transcribing look needs it.
  EXPECT_TRUE(x11test::eventually(
      [&] { return contains(process_log(), "HUD window takes the pipeline of every look made ahead"); }, 30s))
      << process_log();

  // The two seconds count from the press: the checks above ran while the key was held.
  std::this_thread::sleep_until(pressed + 2s);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "Alt_L"}), 0);
  ASSERT_TRUE(x11test::eventually([&] { return contains(event_log(), R"("phase":"pasted")"); }, 60s))
      << app.err_so_far();
  const std::string events = event_log();
  EXPECT_LT(events.find(R"("phase":"started")"), events.find(R"("phase":"pasted")")) << "started, then pasted";
  EXPECT_TRUE(x11test::eventually([] { return !hud_viewable(); }, 30s));

  // The developer request scripts the HUD: transcribing shows the processing look, reset hides it.
  if (!kDeveloperChannel) return;
  EXPECT_EQ(developer(R"({"command":"hud","state":"transcribing"})"), R"({"status":"ok"})");
  ASSERT_TRUE(x11test::eventually(hud_viewable, 30s)) << app.err_so_far();
  // 6 points inside the processing plate's right end (its width is 76), once it has drawn.
  std::optional<std::array<int, 3>> processing;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        processing = root_pixel(w.x + 160 + 38 - 6, plate_y);
        return near_colour(processing, 0.118f, 0.184f, 0.118f, 0.96f, 12);
      },
      30s))
      << rgb_text(processing);
  // With reduced motion the look holds still: once the whole window is its golden picture, it
  // still is a second later (KIVRA_RENDER_WRITE_GOLDEN=1 writes it anew from this window). A busy
  // machine draws the look's first frames late, after the plate's one pixel above has its colour.
  std::this_thread::sleep_for(1s);
  const auto shown = hud_window();
  ASSERT_TRUE(shown && shown->viewable);
  // Only the part of the window on the screen can be read: it shows what the top rows of the
  // golden picture show.
  const auto golden_path = support::in_tree("tests/e2e/golden/hud-transcribing.png");
  if (const char* write = std::getenv("KIVRA_RENDER_WRITE_GOLDEN"); write && std::string_view(write) == "1" && hang == 0) {
    const auto image = window_rows(shown->id, hang).rgba;
    ASSERT_EQ(image.size(), std::size_t{320} * (128 - hang) * 4);
    ASSERT_TRUE(kivra::render::write_png(golden_path, 320, 128, image).has_value());
  }
  const auto golden = kivra::render::read_png(golden_path, 320, 128);
  ASSERT_TRUE(golden.has_value()) << golden_path;
  // The largest channel difference between the window and its golden picture.
  const auto worst_off_golden = [&] { return worst_inside(window_rows(shown->id, hang), *golden); };
  int worst = 256;
  EXPECT_TRUE(x11test::eventually([&] { return (worst = worst_off_golden()) <= 3; }, 30s))
      << "the transcribing look against its golden picture: " << worst;
  std::this_thread::sleep_for(1s);
  EXPECT_LE(worst_off_golden(), 3) << "the transcribing look holds still";
  EXPECT_EQ(developer(R"({"command":"hud","state":"reset"})"), R"({"status":"ok"})");
  EXPECT_TRUE(x11test::eventually([] { return !hud_viewable(); }, 30s));

  // The spoken-language hint warns while recording: the capsule widens to make room at its right
  // end, which starts 91.5 points right of the capsule's left end (84 points of reeds and margin),
  // and draws "Sounds like Deutsch" there, pale amber over the plate, none among the reeds.
  const auto warning_window = [&] { return window_rows(shown->id, hang).rgba; };
  const std::size_t window_bytes = std::size_t{320} * (128 - hang) * 4;
  const int plate_top = 8, plate_middle = 8 + 13, plate_bottom = 8 + 26;
  // The capsule's ends on its middle row: the first and last columns that are not the black around.
  const auto capsule_ends = [&](const std::vector<std::uint8_t>& rgba) {
    std::pair<int, int> ends{-1, -1};
    for (int x = 0; x < 320; ++x) {
      const auto* p = &rgba[(static_cast<std::size_t>(plate_middle) * 320 + x) * 4];
      if (p[0] + p[1] + p[2] <= 30) continue;
      if (ends.first < 0) ends.first = x;
      ends.second = x + 1;
    }
    return ends;
  };
  const auto room = [&](const std::vector<std::uint8_t>& rgba) {
    const auto [left, right] = capsule_ends(rgba);
    return left < 0 ? 0 : pale_amber(rgba, 320, left + 91, right, plate_top, plate_bottom);
  };
  // A held dictation's look first, then the hint's warning alone over it.
  EXPECT_EQ(developer(R"({"command":"hud","state":"recording"})"), R"({"status":"ok"})");
  ASSERT_TRUE(x11test::eventually(hud_viewable, 30s)) << app.err_so_far();
  EXPECT_EQ(developer(R"({"command":"hud","language":"de"})"), R"({"status":"ok"})");
  std::vector<std::uint8_t> warned;
  // The capsule widens to the warning's look in a spring: on a busy machine a picture can catch it
  // on the way, its text not yet in its room, so the picture checked is one of the look at rest.
  const auto at_rest = [&](const std::vector<std::uint8_t>& rgba) {
    const auto [left, right] = capsule_ends(rgba);
    return right - left > 200 && std::abs(left + right - 320) <= 2 &&
           pale_amber(rgba, 320, left + 24, left + 88, plate_top, plate_bottom) < 10;
  };
  EXPECT_TRUE(x11test::eventually(
      [&] {
        warned = warning_window();
        return warned.size() == window_bytes && room(warned) > 150 && at_rest(warned);
      },
      30s))
      << "pale amber pixels in the warning's room: " << (warned.size() == window_bytes ? room(warned) : -1);
  // The live text overlay shows the same warning on its plate, in its own window.
  EXPECT_TRUE(x11test::eventually(
      [] {
        std::string out;
        return x11test::run({"xwininfo", "-name", "Tavrin live text"}, &out) == 0 && contains(out, "IsViewable");
      },
      30s))
      << "the live text overlay maps with the warning";
  {
    std::string info;
    ASSERT_EQ(x11test::run({"xwininfo", "-name", "Tavrin live text"}, &info), 0);
    EXPECT_TRUE(contains(info, "Width: 560") && contains(info, "Height: 44")) << "560 by 44 points at scale 1\n" << info;
  }
  // TAVRIN_GOLDEN_OUT names a file for the picture of the warning look.
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT"); keep && warned.size() == window_bytes) {
    ASSERT_TRUE(kivra::render::write_png(keep, 320, 128 - hang, warned).has_value());
  }
  if (warned.size() == window_bytes) {
    const auto [left, right] = capsule_ends(warned);
    EXPECT_GT(right - left, 200) << "the capsule widens from the recording look's 112 points";
    EXPECT_NEAR(left + right, 320, 2) << "and stays centred";
    // Past the beacon, up to the room.
    EXPECT_LT(pale_amber(warned, 320, left + 24, left + 88, plate_top, plate_bottom), 10) << "the text keeps to its room";
  }
  // Without a new level the reeds and the glow fall to rest, where the warning's look holds still:
  // then the on-screen rows are its golden picture (KIVRA_RENDER_WRITE_GOLDEN=1 writes them anew,
  // after ample time to settle).
  const auto warning_golden_path = support::in_tree("tests/e2e/golden/hud-language-warning.png");
  if (const char* write = std::getenv("KIVRA_RENDER_WRITE_GOLDEN"); write && std::string_view(write) == "1") {
    std::this_thread::sleep_for(40s);
    const auto still = warning_window();
    ASSERT_EQ(still.size(), window_bytes);
    ASSERT_TRUE(kivra::render::write_png(warning_golden_path, 320, 128 - hang, still).has_value());
  }
  const auto warning_golden = kivra::render::read_png(warning_golden_path, 320, 128 - hang);
  ASSERT_TRUE(warning_golden.has_value()) << warning_golden_path;
  int warning_worst = 255;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        warning_worst = worst_inside(window_rows(shown->id, hang), *warning_golden);
        return warning_worst <= 3;
      },
      60s))
      << "\"Sounds like Deutsch\" against its golden picture, off by at most " << warning_worst;
  // A new recording drops the warning: the capsule is the recording look's 112 points again, and
  // nothing is drawn right of it.
  EXPECT_EQ(developer(R"({"command":"hud","state":"recording"})"), R"({"status":"ok"})");
  std::vector<std::uint8_t> plain;
  std::pair<int, int> ends;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        plain = warning_window();
        if (plain.size() != window_bytes) return false;
        ends = capsule_ends(plain);
        return ends.first >= 0 && std::abs(ends.second - ends.first - 112) <= 2 &&
               pale_amber(plain, 320, ends.second, 320, 0, 128 - hang) == 0;
      },
      30s))
      << "the capsule from " << ends.first << " to " << ends.second;
  EXPECT_EQ(developer(R"({"command":"hud","state":"reset"})"), R"({"status":"ok"})");
  EXPECT_TRUE(x11test::eventually([] { return !hud_viewable(); }, 30s));

  // A dictation the service refuses: the failed look's terracotta plate, at the processing width
  // the capsule keeps, while the HUD holds it before it fades.
  standin.script("POST", "/api/v1/speech-to-text",
                 std::vector<nlohmann::json>(6, {{"status", 500}, {"json", {{"error", "unavailable"}}}}));
  ASSERT_EQ(support::run(launch({"dictation", "start"})).status, 0);
  const auto recording_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(x11test::eventually(hud_viewable, 30s)) << app.err_so_far();
  const auto started = *hud_window();
  EXPECT_EQ(std::pair(started.x, started.y), std::pair(560, -45)) << "a dictation started from the command line";
  std::this_thread::sleep_until(recording_since + 1s);
  ASSERT_EQ(support::run(launch({"dictation", "stop"})).status, 0);
  std::optional<std::array<int, 3>> failed;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        failed = root_pixel(w.x + 160 + 38 - 6, plate_y);
        return near_colour(failed, 0.335f, 0.125f, 0.110f, 0.96f, 12);
      },
      60s))
      << rgb_text(failed);
  EXPECT_TRUE(x11test::eventually([] { return !hud_viewable(); }, 30s));

  // With the indicator at the bottom, the next dictation's window sits at the screen's bottom edge
  // (the pill 8 points above it, mirrored), still centred under the pointer.
  ASSERT_EQ(support::run(launch({"settings", "set", "indicator_position", "bottom"})).status, 0);
  ASSERT_EQ(support::run(launch({"dictation", "start"})).status, 0);
  ASSERT_TRUE(x11test::eventually(hud_viewable, 30s)) << app.err_so_far();
  const auto low = *hud_window();
  EXPECT_EQ(low.x, 560);
  EXPECT_EQ(low.y, 799);
  EXPECT_EQ(low.width, 320);
  EXPECT_EQ(low.height, 128);
  ASSERT_EQ(support::run(launch({"dictation", "stop"})).status, 0);
  EXPECT_TRUE(x11test::eventually([] { return !hud_viewable(); }, 60s));
}

}  // namespace
