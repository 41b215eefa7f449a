// The dictation HUD as a user sees it: `tavrin app` on an X server of the test's own, a dictation
// started from the command line with a speech fixture as the microphone and the cloud stand-in
// answering; the HUD's window "tavrin-hud" maps at the top of the screen and goes away after.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_settings/persistence/persistence.hpp"
#include "dictation/audio_fixture_test.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/tree_paths.hpp"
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
  }
  return w;
}

bool hud_viewable() {
  const auto w = hud_window();
  return w && w->viewable;
}

// The root window's pixel at (x, y), from ImageMagick's "srgb(r,g,b)"; none when unreadable.
std::optional<std::array<int, 3>> root_pixel(int x, int y) {
  std::string out;
  x11test::run({"import", "-silent", "-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                "-depth", "8", "txt:-"},
               &out);
  std::array<int, 3> rgb{};
  const auto at = out.rfind("srgb(");
  if (at == std::string::npos || std::sscanf(out.c_str() + at, "srgb(%d,%d,%d)", &rgb[0], &rgb[1], &rgb[2]) != 3) {
    return std::nullopt;
  }
  return rgb;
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

class HudX11 : public tavrin::tavrin::testing::CloudTest {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    for (const char* program : {"xwininfo", "import"}) {
      if (!x11test::have(program)) GTEST_SKIP() << program << " is not installed";
    }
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
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    launch.env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    launch.env["XDG_CACHE_HOME"] = (dir.path() / "cache").string();
    launch.timeout = 120s;
    return launch;
  }

  // POSTs one developer command to the running app; the reply's body.
  std::string developer(const std::string& body) const {
    std::ifstream in(data_file("local-api.json"));
    const auto document = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    const std::string request = "POST /dev/control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                document["token"].get<std::string>() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    return support::body_of(support::raw_exchange(document["port"].get<std::uint16_t>(), request, 30s));
  }

  std::string event_log() const {
    std::ifstream in(data_file("logs") / "live.ndjson");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  x11test::Xvfb server_;
};

TEST_F(HudX11, ADictationShowsTheCapsuleAtTheTopOfTheScreenAndHidesItAfter) {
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
  EXPECT_FALSE(hud_viewable()) << "no HUD before a dictation";

  const auto started = support::run(launch({"dictation", "start"}));
  ASSERT_EQ(started.status, 0) << started.err;
  ASSERT_TRUE(x11test::eventually(hud_viewable, 30s)) << app.err_so_far();
  const auto w = *hud_window();
  EXPECT_EQ(w.width, 320);
  EXPECT_EQ(w.height, 128);
  EXPECT_EQ(w.y, 0) << "at the top of the usable area";
  EXPECT_NEAR(w.x + w.width / 2, 640 / 2, 1) << "centred on the display";
  // 6 points inside the plate's right end (the recording width is 112), on its middle row: the
  // recording plate's moss green, while the dictation goes on. With no session bus there is no
  // Settings portal, and the desktop's appearance falls back to dark: the dark plate.
  // The plate grows and fades in over its first frames, which a busy machine draws late.
  std::optional<std::array<int, 3>> plate;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        plate = root_pixel(w.x + 160 + 56 - 6, w.y + 8 + 13);
        return near_colour(plate, 0.145f, 0.224f, 0.141f, 0.96f, 12);
      },
      30s))
      << (plate ? std::to_string((*plate)[0]) + "," + std::to_string((*plate)[1]) + "," + std::to_string((*plate)[2])
                : "unreadable");

  const auto stopped = support::run(launch({"dictation", "stop"}));
  ASSERT_EQ(stopped.status, 0) << stopped.err;
  ASSERT_TRUE(x11test::eventually([&] { return contains(event_log(), R"("phase":"pasted")"); }, 60s))
      << app.err_so_far();
  EXPECT_TRUE(x11test::eventually([] { return !hud_viewable(); }, 30s));

  // The developer request scripts the HUD: transcribing shows the processing look, reset hides it.
  if (!kDeveloperChannel) return;
  EXPECT_EQ(developer(R"({"command":"hud","state":"transcribing"})"), R"({"status":"ok"})");
  ASSERT_TRUE(x11test::eventually(hud_viewable, 30s)) << app.err_so_far();
  // 6 points inside the processing plate's right end (its width is 76), once it has drawn.
  std::optional<std::array<int, 3>> processing;
  EXPECT_TRUE(x11test::eventually(
      [&] {
        processing = root_pixel(w.x + 160 + 38 - 6, w.y + 8 + 13);
        return near_colour(processing, 0.118f, 0.184f, 0.118f, 0.96f, 12);
      },
      30s))
      << (processing ? std::to_string((*processing)[0]) + "," + std::to_string((*processing)[1]) + "," +
                           std::to_string((*processing)[2])
                     : "unreadable");
  EXPECT_EQ(developer(R"({"command":"hud","state":"reset"})"), R"({"status":"ok"})");
  EXPECT_TRUE(x11test::eventually([] { return !hud_viewable(); }, 30s));
}

}  // namespace
