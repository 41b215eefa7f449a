#include "screenshots/screenshots.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "base/file.hpp"
#include "base/file_url.hpp"
#include "base/log.hpp"
#include "paste/fake_pasteboard.hpp"
#include "screenshots/keys.hpp"
#include "suppression/event.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::screenshots {
namespace {

namespace fs = std::filesystem;
using capture_host::CaptureTarget;

std::tm at(int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 5;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  return local;
}

// The pHYs chunk's two figures, none when the PNG has none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> phys(std::string_view png) {
  const auto found = png.find("pHYs");
  if (found == std::string_view::npos || found + 13 > png.size()) return std::nullopt;
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | std::uint8_t(png[at + i]);
    return value;
  };
  return std::pair{word(found + 4), word(found + 8)};
}

Image filled(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> pixel) {
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = pixel[i % 4];
  return image;
}

TEST(Screenshots, NamesCountUpWithinOneSecondAndNeverReplaceAnotherShot) {
  support::TempDir dir;
  EXPECT_EQ(base_name(at(14, 5, 9)), "Tavrin Screenshot 2026-12-05 at 14.05.09");
  const fs::path folder = dir / "made" / "on the way";
  auto first = save_unique(folder, "one", at(14, 5, 9));
  auto second = save_unique(folder, "two", at(14, 5, 9));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "Tavrin Screenshot 2026-12-05 at 14.05.09.png");
  EXPECT_EQ(second->filename(), "Tavrin Screenshot 2026-12-05 at 14.05.09 (2).png");
  EXPECT_EQ(*base::file::read_file(*first), "one");

  // Twenty at once: twenty files, each whole.
  std::vector<std::thread> shots;
  std::vector<base::Result<fs::path>> saved(20, std::unexpected(base::Report("not run")));
  for (int i = 0; i < 20; ++i)
    shots.emplace_back([&, i] { saved[i] = save_unique(dir / "many", std::string(4096, char('a' + i)), at(9, 0, 0)); });
  for (auto& shot : shots) shot.join();
  std::set<fs::path> names;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(saved[i]) << saved[i].error().alternate();
    EXPECT_EQ(*base::file::read_file(*saved[i]), std::string(4096, char('a' + i)));
    names.insert(*saved[i]);
  }
  EXPECT_EQ(names.size(), 20U);

  // A folder that cannot be made (its parent is a file) fails, for root too.
  std::ofstream(dir / "plain") << "x";
  auto refused = save_unique(dir / "plain" / "shots", "png", at(1, 2, 3));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().alternate().find("could not create"), std::string::npos);
}

TEST(Screenshots, ThumbnailsAndTheResolutionFollowTheImage) {
  struct Row {
    std::uint32_t width, height, factor, thumb_width, thumb_height;
  };
  for (const Row& row : {Row{3024, 1964, 7, 432, 280}, Row{480, 300, 1, 480, 300}, Row{481, 10, 2, 240, 5}}) {
    const Thumbnail thumb = thumbnail(filled(row.width, row.height, {10, 20, 30, 255}));
    EXPECT_EQ(thumb.factor, row.factor) << row.width;
    EXPECT_EQ(thumb.image.width, row.thumb_width);
    EXPECT_EQ(thumb.image.height, row.thumb_height);
    EXPECT_EQ(thumb.image.rgba.size(), std::size_t(row.thumb_width) * row.thumb_height * 4);
  }
  // Each pixel is its block's average, rounded down.
  Image block = filled(960, 4, {0, 0, 0, 255});
  block.rgba[0] = 255;
  block.rgba[1] = 3;
  const Thumbnail halved = thumbnail(block);
  ASSERT_EQ(halved.factor, 2U);
  EXPECT_EQ(halved.image.rgba[0], 63);  // 255 / 4
  EXPECT_EQ(halved.image.rgba[1], 0);   // 3 / 4
  EXPECT_EQ(halved.image.rgba[3], 255);

  EXPECT_EQ(pixels_per_metre(1.0), 2835U);
  EXPECT_EQ(pixels_per_metre(2.0), 5669U);
  EXPECT_EQ(pixels_per_metre(0.5), 2835U);
  auto png = encode_png(filled(4, 3, {255, 0, 0, 255}), 2.0);
  ASSERT_TRUE(png);
  EXPECT_EQ(phys(*png), std::pair(5669U, 5669U));
}

// A desk of two displays side by side (the second at scale 2), two windows of this process and
// one of another, a scripted clipboard and a folder in a scratch place.
struct ScriptedDesk {
  support::TempDir dir;
  std::shared_ptr<paste::FakePasteboard> clipboard = std::make_shared<paste::FakePasteboard>();
  std::vector<std::pair<capture_core::CaptureSource, std::vector<std::uint32_t>>> shots;
  std::optional<std::string> folder;
  std::optional<std::pair<double, double>> pointer;
  // How many more times the window list still shows the picker's window 901 as it fades.
  std::shared_ptr<std::atomic<int>> picker_listed = std::make_shared<std::atomic<int>>(0);

  Desk desk() {
    Desk desk;
    desk.displays = [] {
      marvex_capture::screens::Screen left{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1, 11};
      marvex_capture::screens::Screen right{{1280, 0, 800, 600}, {1280, 0, 800, 600}, 2, 12};
      return std::vector{left, right};
    };
    desk.pointer = [this] { return pointer; };
    desk.windows = [listed = picker_listed] {
      std::vector<marvex_capture::window_log::RawWindow> windows(3);
      windows[0] = {"Tavrin", "HUD", 0, 0, 320, 128, 1, 501, 77, 25};
      windows[1] = {"Tavrin", "Tavrin", 0, 0, 900, 600, 1, 502, 77, 0};
      windows[2] = {"Editor", "notes.txt", 10, 10, 640, 480, 1, 503, 99, 0};
      if (listed->load() > 0) {
        --*listed;
        windows.push_back({"Tavrin", "Tavrin screenshot picker", 0, 0, 1280, 800, 1, 901, 77, 25});
      }
      return windows;
    };
    desk.shoot = [this](const capture_core::CaptureSource& source, const capture_core::manifest::Exclusions& excluded)
        -> std::expected<capture_core::screenshot::Screenshot, capture_core::error::Error> {
      shots.emplace_back(source, excluded.windows);
      // Two rows of opaque blue, 1600 pixels wide.
      const Image blue = filled(1600, 2, {0, 0, 255, 255});
      return capture_core::screenshot::Screenshot{blue.rgba, blue.width, blue.height};
    };
    desk.pasteboard = [this] { return clipboard; };
    desk.folder = [this] { return folder; };
    desk.local_now = [] { return at(14, 5, 9); };
    desk.own_pid = 77;
    return desk;
  }
};

TEST(Screenshots, AShotIsTakenWithoutTheAppsOverlaysSavedAndPutOnTheClipboard) {
  ScriptedDesk scripted;
  scripted.folder = (scripted.dir / "Shots dir").string();
  scripted.pointer = std::pair{1500.0, 100.0};
  auto saved = run_screenshot_command(scripted.desk());
  ASSERT_TRUE(saved) << saved.error().alternate();
  EXPECT_EQ(*saved, scripted.dir / "Shots dir" / "Tavrin Screenshot 2026-12-05 at 14.05.09.png");
  ASSERT_EQ(scripted.shots.size(), 1U);
  EXPECT_EQ(scripted.shots[0].first, capture_core::CaptureSource(capture_core::Display{12}));
  EXPECT_EQ(scripted.shots[0].second, std::vector<std::uint32_t>{501});  // the HUD, not the main window

  const auto png = base::file::read_file(*saved);
  ASSERT_TRUE(png);
  EXPECT_EQ(phys(*png), std::pair(5669U, 5669U));  // 1600 pixels over 800 points
  const auto content = scripted.clipboard->content();
  ASSERT_EQ(content.items.size(), 1U);
  ASSERT_EQ(content.items[0].formats.size(), 2U);
  EXPECT_EQ(content.items[0].formats[0].data_type, "image/png");
  EXPECT_EQ(std::string(content.items[0].formats[0].data.begin(), content.items[0].formats[0].data.end()), *png);
  EXPECT_EQ(content.items[0].formats[1].data_type, "text/uri-list");
  EXPECT_EQ(std::string(content.items[0].formats[1].data.begin(), content.items[0].formats[1].data.end()),
            base::file::file_url(saved->string()) + "\r\n");
  EXPECT_NE(base::file::file_url(saved->string()).find("Shots%20dir/Tavrin%20Screenshot%202026-12-05%20at%2014.05.09.png"),
            std::string::npos);

  // The other targets: a window sized from the list, an area relative to its display, and
  // points on no display.
  scripted.shots.clear();
  CaptureTarget window{CaptureTarget::Kind::window, 0, 0, 0, 0, 503};
  ASSERT_TRUE(take_and_save(window, scripted.desk()));
  EXPECT_EQ(scripted.shots[0].first, capture_core::CaptureSource(capture_core::Window{503}));
  CaptureTarget area{CaptureTarget::Kind::area, 1300, 50, 200, 100, 0};
  ASSERT_TRUE(take_and_save(area, scripted.desk()));
  EXPECT_EQ(scripted.shots[1].first,
            capture_core::CaptureSource(capture_core::Region{12, capture_core::Rect{20, 50, 200, 100}}));
  for (const CaptureTarget& off : {CaptureTarget{CaptureTarget::Kind::display, 5000, 5000, 0, 0, 0},
                                   CaptureTarget{CaptureTarget::Kind::area, 3000, 0, 10, 10, 0}}) {
    auto refused = take_and_save(off, scripted.desk());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().alternate(), "no display there");
  }
  EXPECT_EQ(scripted.shots.size(), 2U);
}

TEST(Screenshots, AShotThatCannotBeSavedStillReachesTheClipboardAndFailsWithTheSaveError) {
  ScriptedDesk scripted;
  std::ofstream(scripted.dir / "file") << "x";
  scripted.folder = (scripted.dir / "file" / "shots").string();
  base::log::Capture log;
  auto saved = run_screenshot_command(scripted.desk());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().alternate().find("could not create"), std::string::npos);
  const auto warned = log.find("could not save the screenshot");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].field("folder"), (scripted.dir / "file" / "shots").string());
  const auto content = scripted.clipboard->content();
  ASSERT_EQ(content.items.size(), 1U);
  ASSERT_EQ(content.items[0].formats.size(), 1U);
  EXPECT_EQ(content.items[0].formats[0].data_type, "image/png");
  // The pointer could not be read: the display at (0, 0).
  EXPECT_EQ(scripted.shots[0].first, capture_core::CaptureSource(capture_core::Display{11}));

  // A clipboard that refuses ends the shot with its own error.
  scripted.folder = (scripted.dir / "ok").string();
  scripted.clipboard->fail_puts = 1;
  auto refused = run_screenshot_command(scripted.desk());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "could not put the screenshot on the clipboard");
}

// --- The screenshot keys ------------------------------------------------------------------

namespace flag = suppression::flag;
constexpr std::uint16_t kFour = 21, kSpace = 49, kEscape = 53;
constexpr std::uint64_t kShiftCommand = flag::shift | flag::left_shift | flag::command | flag::left_command;

// What the picker and thumbnail overlays were sent. The overlays' handles are set once per
// process, so they point at the fixture of the running test.
struct Overlays {
  std::mutex mutex;
  std::vector<std::uint8_t> requests;
  std::vector<Thumbnail> thumbnails;
};
Overlays*& overlays() {
  static Overlays* current = nullptr;
  return current;
}

struct PickerKeys : ::testing::Test {
  Overlays seen;
  ScriptedDesk scripted;
  bool gate = true;
  bool recording = false;
  bool readable = true;
  int opened = 0;
  int refused = 0;
  int cues = 0;

  void SetUp() override {
    overlays() = &seen;
    set_ui({[](std::uint8_t request) {
              std::lock_guard lock(overlays()->mutex);
              overlays()->requests.push_back(request);
            },
            [](std::string, Thumbnail thumbnail) {
              std::lock_guard lock(overlays()->mutex);
              overlays()->thumbnails.push_back(std::move(thumbnail));
            }});
    KeySeams s;
    s.gate = [this] { return gate; };
    s.chord = [] {
      suppression::hotkey::ChordMatcher chord;
      chord.kind = 1;
      chord.key = kFour;
      chord.shift = suppression::hotkey::side::either;
      chord.command = suppression::hotkey::side::either;
      return std::optional(chord);
    };
    s.recorder_active = [this] { return recording; };
    s.screen_readable = [this] { return readable; };
    s.screen_refused = [this] { ++refused; };
    // The threads' bodies run at once, so that each key's effect is there when it returns.
    s.spawn = [this](std::string name, std::function<void()> body) -> base::Result<std::jthread> {
      if (name == "tavrin-screenshot-open") ++opened;
      body();
      return std::jthread([] {});
    };
    s.error_cue = [this] { ++cues; };
    s.desk = [this] { return scripted.desk(); };
    set_key_seams(std::move(s));
  }
  void TearDown() override {
    set_key_seams(app_key_seams());
    overlays() = nullptr;
  }

  std::vector<std::uint8_t> requests() {
    std::lock_guard lock(seen.mutex);
    return seen.requests;
  }
  // A press and its release; the press's answer.
  std::uint8_t tap(std::uint16_t code, std::uint64_t flags = 0) {
    const auto answer = handle_key(code, true, false, flags);
    EXPECT_EQ(handle_key(code, false, false, flags), answer) << "the release answers as its press";
    return answer;
  }
};

TEST_F(PickerKeys, TheChordOpensOnePickerAndIsSwallowed) {
  EXPECT_EQ(tap(kFour, kShiftCommand), 2);
  EXPECT_TRUE(picker_opening());
  EXPECT_EQ(requests(), std::vector<std::uint8_t>{0});
  // Pressed again while the picker is up: swallowed, no second picker.
  EXPECT_EQ(tap(kFour, kShiftCommand), 2);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(requests(), std::vector<std::uint8_t>{0});
  // Other modifiers are another chord; other keys pass while the picker is up.
  EXPECT_EQ(tap(kFour, kShiftCommand | flag::option | flag::left_option), 0);
  EXPECT_EQ(tap(0), 0);
}

TEST_F(PickerKeys, EscapeClosesAnOpenPickerAndPassesWithoutOne) {
  EXPECT_EQ(tap(kEscape), 0);
  EXPECT_EQ(tap(kSpace), 0);
  ASSERT_EQ(tap(kFour, kShiftCommand), 2);
  EXPECT_EQ(tap(kEscape), 1);
  EXPECT_FALSE(picker_opening());
  EXPECT_EQ(requests(), (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(tap(kEscape), 0);
}

TEST_F(PickerKeys, AHeldSpaceSwitchesTheModeOnce) {
  ASSERT_EQ(tap(kFour, kShiftCommand), 2);
  EXPECT_EQ(handle_key(kSpace, true, false, 0), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(handle_key(kSpace, true, true, 0), 2);
  EXPECT_EQ(handle_key(kSpace, false, false, 0), 2);
  EXPECT_EQ(picker_mode(), 1);
  EXPECT_EQ(tap(kSpace), 2);
  EXPECT_EQ(requests(), (std::vector<std::uint8_t>{0, 1, 0}));
  // Each open starts in mode 0.
  ASSERT_EQ(tap(kEscape), 1);
  ASSERT_EQ(tap(kFour, kShiftCommand), 2);
  EXPECT_EQ(picker_mode(), 0);
}

TEST_F(PickerKeys, KeysPassWhileTheSwitchIsOffOrAShortcutIsRecorded) {
  recording = true;
  EXPECT_EQ(tap(kFour, kShiftCommand), 0);
  recording = false;
  gate = false;
  EXPECT_EQ(tap(kFour, kShiftCommand), 0);
  EXPECT_FALSE(spawn_open_thread());
  EXPECT_TRUE(key_grabs().empty());
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(requests().empty());
  // A key held down when the switch went off still has its release swallowed.
  gate = true;
  ASSERT_EQ(handle_key(kFour, true, false, kShiftCommand), 2);
  gate = false;
  EXPECT_EQ(handle_key(kFour, false, false, kShiftCommand), 2);
}

TEST_F(PickerKeys, TheTapHoldsSpaceAndEscapeOnlyWhileAPickerIsUp) {
  auto codes = [] {
    std::vector<std::uint16_t> out;
    for (const auto& chord : key_grabs()) out.push_back(chord.key);
    return out;
  };
  EXPECT_EQ(codes(), std::vector<std::uint16_t>{kFour});
  ASSERT_EQ(tap(kFour, kShiftCommand), 2);
  EXPECT_EQ(codes(), (std::vector<std::uint16_t>{kFour, kSpace, kEscape}));
  ASSERT_EQ(tap(kEscape), 1);
  EXPECT_EQ(codes(), std::vector<std::uint16_t>{kFour});
}

TEST_F(PickerKeys, WithoutScreenRecordingNoPickerOpens) {
  readable = false;
  base::log::Capture log;
  EXPECT_EQ(tap(kFour, kShiftCommand), 2);
  EXPECT_EQ(log.find("screenshot needs Screen Recording").size(), 1U);
  EXPECT_EQ(refused, 1);
  EXPECT_FALSE(picker_opening());
  EXPECT_TRUE(requests().empty());
  // Escape is no picker's now.
  EXPECT_EQ(tap(kEscape), 0);
}

TEST_F(PickerKeys, AChosenTargetClosesThePickerAndIsShotSavedAndShown) {
  scripted.folder = (scripted.dir / "shots").string();
  ASSERT_EQ(tap(kFour, kShiftCommand), 2);
  note_picker_window(901);
  base::log::Capture log;
  start_screenshot(std::nullopt);
  EXPECT_TRUE(picker_opening());
  CaptureTarget area;
  area.kind = CaptureTarget::Kind::area;
  area.x = 100;
  area.y = 100;
  area.width = 200;
  area.height = 100;
  // The picker's window is still listed for three looks: the shot waits until it is gone.
  scripted.picker_listed->store(3);
  start_screenshot(area);
  EXPECT_EQ(scripted.picker_listed->load(), 0);
  EXPECT_FALSE(picker_opening());
  EXPECT_EQ(requests(), (std::vector<std::uint8_t>{0, 255}));
  ASSERT_EQ(log.find("screenshot saved").size(), 1U);
  EXPECT_TRUE(fs::exists(log.find("screenshot saved")[0].field("path").value_or("")));
  // The picker's own window is left out of the shot, with the app's overlays.
  ASSERT_EQ(scripted.shots.size(), 1U);
  EXPECT_EQ(scripted.shots[0].second, (std::vector<std::uint32_t>{501, 901}));
  {
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.thumbnails.size(), 1U);
    EXPECT_EQ(seen.thumbnails[0].factor, 4U);
  }
  note_picker_window(0);

  // A shot that fails is logged and sounds the error cue.
  std::ofstream(scripted.dir / "file") << "x";
  scripted.folder = (scripted.dir / "file" / "shots").string();
  start_screenshot(area);
  EXPECT_EQ(log.find("screenshot failed").size(), 1U);
  EXPECT_EQ(cues, 1);
}

}  // namespace
}  // namespace tavrin::screenshots
