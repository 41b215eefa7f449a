// `capture-run render` draws a capture's key frames and writes its bundle as finishing does: a
// circle of ink around (400, 300) and a click at (900, 200) on a grey 1280 × 800 screen.
// CAPTURE_RUN_WRITE_GOLDEN=1 rewrites the golden pictures after a deliberate change (look at them
// before committing).

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "marvex_capture/render.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 4> at(double x, double y) const {
    const auto* p = &rgba[(std::size_t(std::lround(std::floor(y))) * width + std::size_t(std::floor(x))) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

// Decodes an 8-bit RGBA PNG of colour type 6 with only IHDR, IDAT and IEND; none otherwise.
std::optional<Picture> read_png(const std::filesystem::path& path, std::string* why) {
  const std::string bytes = support::read_file(path);
  if (bytes.size() < 33 || bytes[24] != 8 || bytes[25] != 6) return *why = "not 8-bit RGBA", std::nullopt;
  for (std::size_t at = 8; at + 12 <= bytes.size(); at += 12 + be32(bytes, at)) {
    const std::string name = bytes.substr(at + 4, 4);
    if (name != "IHDR" && name != "IDAT" && name != "IEND") return *why = "chunk " + name, std::nullopt;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return *why = "unreadable", std::nullopt;
  Picture p;
  p.width = image.width, p.height = image.height;
  image.format = PNG_FORMAT_RGBA;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return *why = "unreadable", std::nullopt;
  return p;
}

bool near(std::array<std::uint8_t, 4> got, std::array<std::uint8_t, 3> want, int tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(int(got[c]) - int(want[c])) > tolerance) return false;
  }
  return true;
}

// At most 1 % of the pixels may differ by more than 16 in a channel: the badge's digits depend on
// which face the machine has.
void expect_like_golden(const Picture& got, const std::string& name) {
  const auto golden_path = support::in_tree("tests/e2e/golden") / name;
  if (const char* write = std::getenv("CAPTURE_RUN_WRITE_GOLDEN"); write && std::string(write) == "1") {
    marvex_capture::model::RgbaFrame f;
    f.width = got.width, f.height = got.height, f.rgba = got.rgba;
    ASSERT_TRUE(marvex_capture::render::save_png(f, golden_path));
  }
  std::string why;
  const auto golden = read_png(golden_path, &why);
  ASSERT_TRUE(golden) << name << ": " << why;
  ASSERT_EQ(golden->width, got.width) << name;
  ASSERT_EQ(golden->height, got.height) << name;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < got.rgba.size(); i += 4) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(int(got.rgba[i + c]) - int(golden->rgba[i + c])) > 16) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_LE(differing, got.rgba.size() / 4 / 100) << name;
}

TEST(CaptureRunRender, WritesTheDrawnBundle) {
  support::TempDir dir;
  const auto folder = dir / "app_road.marvex";
  support::Launch launch;
  launch.program = support::built(TAVRIN_CAPTURE_RUN);
  launch.args = {"render", support::in_tree("tests/capture_run/render/app_road.json").string(), folder.string()};
  launch.timeout = std::chrono::milliseconds(120000);
  const support::Outcome run = support::run(launch);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "frames/frame-01.png \"mark\" 1280×800\n"
            "frames/frame-02.png \"click\" 1280×800\n"
            "contact-sheet.png 1600×506\n");

  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  std::vector<Picture> frames;
  for (const char* name : {"frames/frame-01.png", "frames/frame-02.png", "contact-sheet.png"}) {
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600U) << name;
    std::string why;
    auto picture = read_png(folder / name, &why);
    ASSERT_TRUE(picture) << name << ": " << why;
    frames.push_back(std::move(*picture));
  }
  const Picture& mark = frames[0];
  const Picture& click = frames[1];
  const Picture& sheet = frames[2];
  ASSERT_EQ(mark.width, 1280U);
  ASSERT_EQ(mark.height, 800U);

  // The ink: red on the circle's path, the window's grey inside and outside it.
  for (int k = 0; k < 8; ++k) {
    const double a = 2 * M_PI * k / 8;
    EXPECT_TRUE(near(mark.at(400 + 60 * std::cos(a), 300 + 60 * std::sin(a)), {0xFF, 0x3B, 0x30}, 2)) << k;
  }
  EXPECT_TRUE(near(mark.at(400, 300), {0x80, 0x80, 0x80}, 8));
  EXPECT_TRUE(near(mark.at(490, 300), {0x80, 0x80, 0x80}, 8));
  // The badge top left, at scale 1.67: its face 40 pixels high from (8.3, 8.3).
  EXPECT_TRUE(near(mark.at(12, 28), {0xFA, 0xFA, 0xFC}, 2));
  // The click ring: touch blue at radius 9 around the click.
  for (int k = 0; k < 8; ++k) {
    const double a = 2 * M_PI * k / 8;
    const auto p = click.at(900 + 9 * std::cos(a), 200 + 9 * std::sin(a));
    EXPECT_GE(int(p[2]) - int(p[0]), 60) << k << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
  }

  // The sheet: laid out for the key frames' sizes, each tile showing its frame.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{1280, 800}, {1280, 800}};
  const auto layout = marvex_capture::render::contact_sheet_layout(sizes);
  EXPECT_EQ(sheet.width, layout.width);
  EXPECT_EQ(sheet.height, layout.height);
  EXPECT_TRUE(near(sheet.at(0, 0), {0x1C, 0x1D, 0x22}, 0));
  for (const auto& tile : layout.tiles) {
    const auto& r = tile.rect;
    const auto& frame = frames[tile.pair];
    const auto got = sheet.at(r.x + r.width / 2, r.y + r.height / 2);
    const auto want = frame.at(frame.width / 2.0, frame.height / 2.0);
    EXPECT_TRUE(near(got, {want[0], want[1], want[2]}, 12)) << tile.pair;
  }
  expect_like_golden(mark, "capture_mark_frame.png");
  expect_like_golden(sheet, "capture_contact_sheet.png");
}

}  // namespace
