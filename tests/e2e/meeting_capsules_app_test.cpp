// The meeting capsules of the running app as a user meets them: a call app that takes the
// microphone is offered for recording on "Tavrin meeting", a click on Record starts the
// recording, whose pill "Tavrin meeting recording" sits in the top right corner and copies the
// in-call transcript's new turns, or elsewhere when the shown main window covers that corner; a
// calendar meeting about to start is announced on the capsule. `tavrin app` runs under an X
// server (1440 × 900) and a sound server of the test's own.

#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app_with_sound.hpp"
#include "support/fake_call_app.hpp"
#include "support/meeting_audio.hpp"
#include "support/pattern.hpp"
#include "support/time_zone.hpp"
#include "support/x11_image.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class MeetingCapsulesInTheApp : public AppWithSound {
 protected:
  MeetingCapsulesInTheApp() : AppWithSound({"-screen", "0", "1440x900x24"}) {}

  void SetUp() override {
    AppWithSound::SetUp();
    if (IsSkipped()) return;
    if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
      GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
  }

  void write_settings(const std::string& meetings) {
    support::write_file(data / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "meetings": )" + meetings + "}");
  }

  void click(const std::string& id, int x, int y) {
    x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(300ms);
    x11test::run({"xdotool", "click", "1"});
  }
  // How many pixels of the window's picture stay off the golden `name`, waiting for two pictures
  // taken a second apart to agree and to match it: on a busy machine a capsule maps and stays
  // blank, or half drawn, for a while before its first frames land.
  std::size_t off_golden(const std::string& id, std::uint32_t width, std::uint32_t height, const char* name) {
    const auto golden = window_shot::rgb_of(
        {"convert", support::in_tree(std::string("tests/e2e/golden/") + name).string()}, data.path(), width, height);
    if (!golden) return std::size_t{width} * height;
    std::size_t off = std::size_t{width} * height;
    support::eventually(
        [&] {
          auto first = window_shot::rgb_of({"import", "-window", id}, data.path(), width, height);
          std::this_thread::sleep_for(1s);
          auto second = window_shot::rgb_of({"import", "-window", id}, data.path(), width, height);
          if (!first || !second || first->rgb != second->rgb) return false;
          // Without a compositing manager the window is cut to what it draws: only the pixels
          // inside its cut are its own.
          const auto inside = support::x11_bounding_mask(std::stoull(id, nullptr, 0), 0, 0, width, height);
          if (inside.size() != std::size_t{width} * height) return false;
          auto seen = *second;
          for (std::size_t i = 0; i < inside.size(); ++i) {
            if (inside[i] == 0) seen.rgb.replace(i * 3, 3, golden->rgb, i * 3, 3);
          }
          off = window_shot::pixels_off(seen, *golden, 8);
          return off <= std::size_t{width} * height / 200;
        },
        // Each reading may take `import` many seconds on a machine as busy as a loaded CI run.
        120s);
    return off;
  }
  // TAVRIN_GOLDEN_OUT names a folder that receives the window's picture under `name`.
  // Whether the pictures are kept: TAVRIN_GOLDEN_OUT names their folder.
  static bool keeping() { return std::getenv("TAVRIN_GOLDEN_OUT") != nullptr; }
  void keep(const std::string& id, const char* name) {
    if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
      x11test::run({"import", "-window", id, "png:" + (fs::path(out) / name).string()}, nullptr, {}, 30s);
  }
  std::string log() { return support::read_file(data / "logs" / "process.log"); }
  // Without a status item (the test gives the app no session bus) the app opens its window even
  // when started hidden; the capsules would keep clear of it. Hidden again, it leaves them their
  // corners.
  void hide_main_window() {
    ASSERT_TRUE(support::eventually([] { return !x11test::visible_window("Tavrin").empty(); }, 60s)) << log();
    const auto hidden = support::run(launch({"window", "hide"}));
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    ASSERT_TRUE(support::eventually([] { return x11test::visible_window("Tavrin").empty(); }, 60s)) << log();
  }
  // Starts a meeting recording from the command line and returns the pill's window once it stands
  // in the top right corner of the 1440 × 900 screen (empty, with the failures said, if not).
  std::string recording_pill() {
    const auto record = support::run(launch({"meetings", "record", "--title", "Standup"}));
    EXPECT_EQ(record.status, 0) << record.err;
    std::string pill;
    if (!support::eventually([&] { return !(pill = x11test::visible_window("Tavrin meeting recording")).empty(); }, 60s)) {
      ADD_FAILURE() << "no recording pill\n" << log();
      return {};
    }
    if (!support::eventually([&] { return x11test::window_frame(pill) == std::array<int, 4>{788, 40, 640, 48}; })) {
      ADD_FAILURE() << "the pill stands at " << x11test::window_frame(pill)[0] << "," << x11test::window_frame(pill)[1];
      return {};
    }
    return pill;
  }
};

TEST_F(MeetingCapsulesInTheApp, ADetectedCallIsOfferedRecordedFromItsCapsuleAndItsNewTurnsCopied) {
  // The live transcript is on. Each stream the app opens takes its first audio, then says three
  // lines four seconds apart: three turns of the remote side. Only the system track hears
  // anything (nobody speaks into the pipe microphone), so one stream says them.
  write_settings(R"({"live_transcript": true})");
  nlohmann::json actions = nlohmann::json::array({{{"receive", 1}}});
  nlohmann::json said = nlohmann::json::array();
  for (const char* line : {"Hello.", "Hi there.", "Next item."}) {
    said.push_back({{"text", line}});
    actions.push_back({{"send", nlohmann::json{{"lines", said}}.dump()}});
    actions.push_back({{"sleep_ms", 4000}});
  }
  actions.push_back({{"sleep_ms", 90000}});
  for (int stream = 0; stream < 12; ++stream) standin.script("GET", "/api/asr", {nlohmann::json{{"ws", actions}}});
  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  hide_main_window();
  if (HasFatalFailure()) return;

  // Zoom takes the microphone; with the "ask" policy its call is offered after its wait.
  fs::create_directories(data / "bin");
  std::optional<support::FakeCallApp> zoom;
  zoom.emplace(data / "bin", "zoom", "desk_mic");
  std::string offer;
  ASSERT_TRUE(support::eventually([&] { return !(offer = x11test::visible_window("Tavrin meeting")).empty(); }, 60s))
      << app.err_so_far() << log();
  EXPECT_EQ(x11test::window_frame(offer), (std::array<int, 4>{1440 - 12 - 420, 40, 420, 64}));
  EXPECT_NE(log().find("meeting recording offer shown"), std::string::npos);

  // "Zoom call detected" with "…", "Not now" and "Record", as the golden picture shows them.
  EXPECT_LE(off_golden(offer, 420, 64, "meeting-offer.png"), 420u * 64u / 200u) << "the offer differs from its golden";
  keep(offer, "meeting-offer.png");

  // Record, the rightmost button, starts the recording and takes the offer away. The click comes
  // once the offer's input region holds Record, so that the press reaches the capsule and not
  // what lies under it. The offer stays 20 s, and comparing it with its golden may take longer on
  // a machine as busy as a loaded CI run: an offer that timed out before its click is offered
  // again by a new call, whose Record is clicked at once.
  const fs::path meetings = data / "meetings";
  const auto recording_started = [&] { return fs::exists(meetings) && !fs::is_empty(meetings); };
  const auto timeouts = [&] {
    const std::string text = log();
    std::size_t count = 0;
    for (auto at = text.find("meeting recording offer timed out"); at != std::string::npos;
         at = text.find("meeting recording offer timed out", at + 1)) {
      ++count;
    }
    return count;
  };
  for (std::size_t offers = 1;; ++offers) {
    ASSERT_TRUE(support::eventually([&] {
      return timeouts() >= offers || support::x11_input_contains(std::stoull(offer, nullptr, 0), 376, 32);
    }, 60s)) << "the offer's Record takes no click\n" << log();
    if (timeouts() < offers) click(offer, 376, 32);
    ASSERT_TRUE(support::eventually([&] { return recording_started() || timeouts() >= offers; }, 60s))
        << log() << app.err_so_far();
    if (recording_started()) break;
    ASSERT_LT(offers, 3u) << "each offer timed out before its click\n" << log();
    std::cerr << "offer " << offers << " timed out before its click; a new call brings it again\n";
    // The call ends (the app sees nobody but itself on the microphone) and a new one begins.
    zoom.reset();
    ASSERT_TRUE(support::eventually([&] {
      const std::string text = log();
      const auto last = text.rfind("microphone application activity changed");
      return last != std::string::npos && text.find('\n', last) != std::string::npos &&
             text.substr(last, text.find('\n', last) - last).find("Zoom") == std::string::npos;
    }, 60s)) << log();
    zoom.emplace(data / "bin", "zoom", "desk_mic");
    ASSERT_TRUE(support::eventually([&] { return !(offer = x11test::visible_window("Tavrin meeting")).empty(); }, 60s))
        << log();
  }
  const fs::path folder = fs::directory_iterator(meetings)->path();
  EXPECT_TRUE(support::eventually([&] {
    const auto status = support::run(launch({"status", "--json"}));
    return status.status == 0 && nlohmann::json::parse(status.out)["meeting"]["state"] == "recording";
  }));
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin meeting").empty(); }));

  // The pill maps in the top right corner of the 1440 × 900 screen.
  std::string pill;
  ASSERT_TRUE(support::eventually([&] { return !(pill = x11test::visible_window("Tavrin meeting recording")).empty(); }, 60s)) << log();
  EXPECT_TRUE(support::eventually([&] { return x11test::window_frame(pill) == std::array<int, 4>{788, 40, 640, 48}; }))
      << x11test::window_frame(pill)[0] << "," << x11test::window_frame(pill)[1];

  // The remote side speaks all through, so that the system track's stream hears speech.
  fs::create_directories(data / "speech");
  const auto remote = support::spoken_words(data / "speech", "Hello world, this is the remote side of the meeting");
  ASSERT_GT(remote.size(), 16000u) << "espeak-ng and sox make the remote speech; scripts/setup installs them";
  const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", remote);
  std::jthread player = support::play_on_repeat("speakers", remote_raw);

  // Three turns in the rolling transcript: "+3" on the pill, and "Copy new (3)" under the
  // pointer copies exactly them.
  const auto rolling_turns = [&] {
    const std::string text = support::read_file(folder / "transcript.rolling.ndjson");
    return text.find("Next item.") != std::string::npos;
  };
  ASSERT_TRUE(support::eventually(rolling_turns, 90s)) << support::read_file(folder / "transcript.rolling.ndjson") << log();
  x11test::run({"xdotool", "mousemove", "100", "500"});
  if (keeping()) std::this_thread::sleep_for(2s);  // the pill at rest for its picture
  keep(pill, "meeting-pill.png");
  x11test::run({"xdotool", "mousemove", "--window", pill, "600", "24"});
  std::this_thread::sleep_for(2s);
  keep(pill, "meeting-pill-hovered.png");
  // On a busy machine the pill may not have taken the hover when the click comes: a click that
  // copied nothing is made again.
  std::string clipboard;
  const auto copied = [&] {
    return x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &clipboard, {}, 3000ms) == 0 &&
           !clipboard.empty();
  };
  bool copy_seen = false;
  for (int attempt = 0; attempt < 3 && !copy_seen; ++attempt) {
    x11test::run({"xdotool", "mousemove", "--window", pill, "370", "24"});
    std::this_thread::sleep_for(1s);
    click(pill, 370, 24);
    copy_seen = support::eventually(copied, 15s);
  }
  EXPECT_TRUE(copy_seen);
  EXPECT_TRUE(support::contains_match(clipboard, "^Them: Hello\\.\n\nThem: Hi there\\.\n\nThem: Next item\\.\n?$"))
      << clipboard;
  player.request_stop();

  zoom.reset();
  const auto stop = support::run(launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin meeting recording").empty(); }));
  if (HasFailure()) std::cerr << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s).status, 0);
}

// Without a window manager the main window stays where it was made, over the pill's top right
// corner: the pill shows elsewhere, covering none of the window (and so not its "Stop &
// transcribe" button), and goes back to its corner once the window hides.
TEST_F(MeetingCapsulesInTheApp, TheRecordingPillCoversNoneOfTheShownMainWindow) {
  write_settings("{}");
  support::Child app(launch({"app"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  std::string main;
  ASSERT_TRUE(support::eventually([&] { return !(main = x11test::visible_window("Tavrin")).empty(); }, 60s)) << log();
  const auto record = support::run(launch({"meetings", "record", "--title", "Standup"}));
  ASSERT_EQ(record.status, 0) << record.err;
  std::string pill;
  ASSERT_TRUE(support::eventually([&] { return !(pill = x11test::visible_window("Tavrin meeting recording")).empty(); }, 60s))
      << log();
  const auto apart = [](const std::array<int, 4>& a, const std::array<int, 4>& b) {
    return a[0] + a[2] <= b[0] || b[0] + b[2] <= a[0] || a[1] + a[3] <= b[1] || b[1] + b[3] <= a[1];
  };
  const std::array<int, 4> usual{788, 40, 640, 48};
  std::array<int, 4> window{};
  std::array<int, 4> shown{};
  // The window and the pill settle (the window may still take its content's size): then they
  // stay apart.
  EXPECT_TRUE(support::eventually([&] {
    window = x11test::window_frame(main);
    shown = x11test::window_frame(pill);
    std::this_thread::sleep_for(500ms);
    return window == x11test::window_frame(main) && shown == x11test::window_frame(pill) && apart(window, shown);
  }, 30s)) << "window " << window[0] << "," << window[1] << " " << window[2] << "x" << window[3] << ", pill " << shown[0]
           << "," << shown[1];
  // The case this looks at: the window covers the pill's usual place.
  EXPECT_FALSE(apart(window, usual)) << "window " << window[0] << "," << window[1] << " " << window[2] << "x" << window[3];
  keep(pill, "meeting-pill-beside-window.png");
  keep("root", "meeting-pill-beside-window-screen.png");
  // Hidden, the window leaves the pill its usual place.
  ASSERT_EQ(support::run(launch({"window", "hide"})).status, 0);
  EXPECT_TRUE(support::eventually([&] { return x11test::window_frame(pill) == usual; }, 30s))
      << x11test::window_frame(pill)[0] << "," << x11test::window_frame(pill)[1];

  const auto stop = support::run(launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  if (HasFailure()) std::cerr << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s).status, 0);
}

// With Labs › Movable meeting capsules on, the recording pill dragged by the mouse toward the
// bottom left of the screen follows the pointer out of its window, snaps to that corner when let
// go there, and the log names it.
TEST_F(MeetingCapsulesInTheApp, TheRecordingPillDraggedByTheMouseMovesToTheCornerItIsLetGoIn) {
  support::write_file(data / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "labs": {"movable_meeting_capsules": true}})");
  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  hide_main_window();
  if (HasFatalFailure()) return;
  const std::string pill = recording_pill();
  ASSERT_FALSE(pill.empty());
  std::this_thread::sleep_for(1s);

  // Pressed on its title, left of where its buttons come under the pointer, and moved in steps.
  x11test::run({"xdotool", "mousemove", "1218", "64"});
  std::this_thread::sleep_for(1s);
  x11test::run({"xdotool", "mousedown", "1"});
  std::this_thread::sleep_for(300ms);
  for (int step = 1; step <= 10; ++step) {
    x11test::run({"xdotool", "mousemove", std::to_string(1218 - step * 90), std::to_string(64 + step * 70)});
    std::this_thread::sleep_for(100ms);
  }
  // Held there, the pill has followed the pointer (it hangs from where it was pressed).
  // 900 points left and 700 down from (788, 40).
  EXPECT_TRUE(support::eventually([&] { return x11test::window_frame(pill) == std::array<int, 4>{788 - 900, 40 + 700, 640, 48}; }))
      << x11test::window_frame(pill)[0] << "," << x11test::window_frame(pill)[1];
  x11test::run({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(support::eventually([&] { return log().find("meeting capsule moved") != std::string::npos; })) << log();
  // Bottom left: 12 points from the left edge, 36 from the bottom of the 900-point screen.
  EXPECT_TRUE(support::eventually([&] { return x11test::window_frame(pill) == std::array<int, 4>{12, 900 - 36 - 48, 640, 48}; }))
      << x11test::window_frame(pill)[0] << "," << x11test::window_frame(pill)[1];

  const auto stop = support::run(launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  if (HasFailure()) std::cerr << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s).status, 0);
}

// The recording pill takes clicks only where it is drawn: the collapsed pill is 236 points wide at
// the right end of its 640-point panel, and a click on the panel's empty left part reaches the
// window under it, while a click on the pill stays with the pill (and its Stop button stops the
// recording).
TEST_F(MeetingCapsulesInTheApp, AClickBesideTheRecordingPillReachesTheWindowUnderItAndOneOnThePillStaysWithIt) {
  write_settings("{}");
  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  hide_main_window();
  if (HasFatalFailure()) return;
  const std::string pill = recording_pill();
  ASSERT_FALSE(pill.empty());
  // Another application's window under the whole panel, reporting the presses it receives.
  support::Launch below;
  below.program = support::built(BUTTON_WINDOW_EXE);
  below.args = {"788", "40", "640", "48"};
  support::Child window(below);
  ASSERT_TRUE(support::eventually([&] { return window.err_so_far().find("ready") != std::string::npos; }, 30s));
  std::string presses;
  const auto pressed = [&]() -> const std::string& {
    presses += window.err_so_far();
    return presses;
  };
  // Drawn, the pill has given its panel the regions it paints: its face differs from the empty
  // panel beside it.
  x11test::run({"xdotool", "mousemove", "100", "500"});
  ASSERT_TRUE(support::eventually([&] {
    const auto shot = window_shot::rgb_of({"import", "-window", pill}, data.path(), 640, 48);
    return shot && shot->at(420, 24) != shot->at(12, 24);
  }, 60s));
  if (keeping()) std::this_thread::sleep_for(1s);  // the pill at rest for its picture
  keep(pill, "meeting-pill-regions.png");

  // No compositing manager runs: the panel is cut to the pill it draws, so the white window shows
  // around it on the screen, 20 pixels left of the pill and in its rounded corner, not black.
  const auto white = [](const std::array<int, 3>& p) { return p[0] > 230 && p[1] > 230 && p[2] > 230; };
  std::optional<window_shot::Shot> screen;
  int left = -1;
  int top = -1;
  ASSERT_TRUE(support::eventually([&] {
    screen = window_shot::rgb_of({"import", "-window", "root"}, data.path(), 1440, 900);
    if (!screen) return false;
    // The pill's left end on the panel's middle row, and its top in the pill's middle column.
    left = -1;
    for (int x = 788; x < 1428 && left < 0; ++x) {
      if (!white(screen->at(x, 64))) left = x;
    }
    if (left < 788 + 300) return false;
    top = -1;
    const int middle = (left + 1428) / 2;
    for (int y = 40; y < 88 && top < 0; ++y) {
      if (!white(screen->at(middle, y))) top = y;
    }
    return top >= 40;
  }, 60s)) << "the pill's left end is at " << left;
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "meeting-pill-screen.png").string()});
  EXPECT_TRUE(white(screen->at(left - 20, 64))) << "20 px left of the pill at " << left;
  EXPECT_TRUE(white(screen->at(788 + 12, 64))) << "the panel's far left";
  EXPECT_TRUE(white(screen->at(left + 1, top + 1))) << "the pill's rounded top left corner at " << left << "," << top;
  EXPECT_FALSE(white(screen->at(left + 24, 64))) << "the pill itself";

  // 12 points into the panel, far left of the pill: the window under it has the press.
  x11test::run({"xdotool", "mousemove", "800", "64"});
  std::this_thread::sleep_for(300ms);
  x11test::run({"xdotool", "click", "1"});
  EXPECT_TRUE(support::eventually([&] { return pressed().find("press 800 64") != std::string::npos; }, 30s)) << pressed();

  // On the pill's title: the pill opens under the pointer and keeps the click.
  x11test::run({"xdotool", "mousemove", "1218", "64"});
  std::this_thread::sleep_for(2s);
  keep(pill, "meeting-pill-regions-hovered.png");
  x11test::run({"xdotool", "click", "1"});
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(pressed().find("press 1218 64"), std::string::npos) << pressed();
  const auto recording = [&] {
    const auto status = support::run(launch({"status", "--json"}));
    return status.status == 0 && nlohmann::json::parse(status.out)["meeting"]["state"] == "recording";
  };
  EXPECT_TRUE(recording());

  // Its Stop button, the rightmost, stops the recording (clicked again while the opened pill may
  // still be growing to its full width on a slow machine).
  x11test::run({"xdotool", "mousemove", "1390", "64"});
  EXPECT_TRUE(support::eventually([&] {
    if (!recording()) return true;
    x11test::run({"xdotool", "click", "1"});
    std::this_thread::sleep_for(3s);
    return !recording();
  }, 60s)) << log();
  EXPECT_EQ(pressed().find("press 1390"), std::string::npos) << pressed();
  if (HasFailure()) std::cerr << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s).status, 0);
}

// A calendar meeting with a Zoom link about to start, the calendar connected and its reminders
// five minutes ahead: "Tavrin meeting" reads "Starts in 5 min · Zoom" with Not now, Join &
// record and Record, as the golden picture shows it; a Zoom call then is offered as that meeting.
TEST_F(MeetingCapsulesInTheApp, ACalendarMeetingAboutToStartIsAnnouncedOnTheCapsule) {
  write_settings(R"({"calendar": {"connected": true, "remind": true, "lead_minutes": 5}})");
  fs::create_directories(data / "calendars");
  const std::int64_t start = std::time(nullptr) + 270;
  support::write_file(data / "calendars" / "work.ics",
                      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nX-WR-CALNAME:Work\r\n"
                      "BEGIN:VEVENT\r\nUID:review-1\r\nDTSTAMP:" + support::ics_time(start) + "\r\nDTSTART:" + support::ics_time(start) +
                          "\r\nDTEND:" + support::ics_time(start + 1800) +
                          "\r\nSUMMARY:Design review\r\nATTENDEE;CN=Ann Lee:mailto:ann@example.com\r\n"
                          "LOCATION:https://zoom.us/j/123456789\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  hide_main_window();
  if (HasFatalFailure()) return;
  std::string reminder;
  ASSERT_TRUE(support::eventually([&] { return !(reminder = x11test::visible_window("Tavrin meeting")).empty(); }, 60s)) << log();
  EXPECT_EQ(x11test::window_frame(reminder), (std::array<int, 4>{1440 - 12 - 520, 40, 520, 64}));
  EXPECT_LE(off_golden(reminder, 520, 64, "meeting-reminder.png"), 520u * 64u / 200u)
      << "the reminder differs from its golden";
  keep(reminder, "meeting-reminder.png");

  // Zoom taking the microphone now is the meeting's call: it is offered under the event's title.
  fs::create_directories(data / "bin");
  support::FakeCallApp zoom(data / "bin", "zoom", "desk_mic");
  EXPECT_TRUE(support::eventually(
      [&] { return log().find(R"(meeting recording offer shown source="Zoom" title="Design review")") != std::string::npos; },
      60s));
  EXPECT_TRUE(support::eventually([&] { return x11test::window_frame(x11test::visible_window("Tavrin meeting"))[2] == 420; }));
  zoom.quit();
  if (HasFailure()) std::cerr << log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s).status, 0);
}

}  // namespace
