#include "screenshots/screenshots.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <thread>

#include "base/file.hpp"
#include "base/file_url.hpp"
#include "base/log.hpp"
#include "paste/fake_pasteboard.hpp"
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

  Desk desk() {
    Desk desk;
    desk.displays = [] {
      marvex_capture::screens::Screen left{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1, 11};
      marvex_capture::screens::Screen right{{1280, 0, 800, 600}, {1280, 0, 800, 600}, 2, 12};
      return std::vector{left, right};
    };
    desk.pointer = [this] { return pointer; };
    desk.windows = [] {
      std::vector<marvex_capture::window_log::RawWindow> windows(3);
      windows[0] = {"Tavrin", "HUD", 0, 0, 320, 128, 1, 501, 77, 25};
      windows[1] = {"Tavrin", "Tavrin", 0, 0, 900, 600, 1, 502, 77, 0};
      windows[2] = {"Editor", "notes.txt", 10, 10, 640, 480, 1, 503, 99, 0};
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

}  // namespace
}  // namespace tavrin::screenshots
