#include "kivra/tooling/strip.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "kivra/render/offscreen.hpp"
#include "kivra/tooling/args.hpp"
#include "support/temp_dir.hpp"

namespace kivra::tooling {
namespace {

// A frame whose pixel (x, y) is (x, y, 7, 255).
std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return px;
}

std::array<int, 4> at(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = px.data() + (std::size_t{y} * w + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(CropAndStrip, TilesStackTheRegionsOverTheBackground) {
  const auto px = frame(200, 120);
  const std::vector<PixelRect> one{{10, 5, 100, 40}};
  const auto single = strip::tile(px, 200, 120, one, 8);
  EXPECT_EQ(single.w, 100U);
  EXPECT_EQ(single.h, 40U);
  EXPECT_EQ(at(single.pixels, 100, 0, 0), (std::array<int, 4>{10, 5, 7, 255}));
  const std::vector<PixelRect> two{{0, 0, 100, 40}, {20, 60, 60, 20}};
  const auto stacked = strip::tile(px, 200, 120, two, 8);
  EXPECT_EQ(stacked.w, 100U);
  EXPECT_EQ(stacked.h, 68U);
  EXPECT_EQ(at(stacked.pixels, 100, 0, 48), (std::array<int, 4>{20, 60, 7, 255})) << "the second region at row 48";
  EXPECT_EQ(at(stacked.pixels, 100, 70, 48), (std::array<int, 4>{128, 128, 128, 255})) << "background to its right";
  EXPECT_EQ(at(stacked.pixels, 100, 0, 44), (std::array<int, 4>{128, 128, 128, 255})) << "the gap";
  EXPECT_EQ(strip::tile(px, 200, 120, {}, 8).pixels, px);
  const auto cut = crop::crop(px, 200, PixelRect{3, 4, 2, 2});
  EXPECT_EQ(at(cut, 2, 1, 1), (std::array<int, 4>{4, 5, 7, 255}));
}

TEST(CropAndStrip, StripsLayTheTilesOutInAGrid) {
  support::TempDir dir;
  const auto px = frame(20, 10);
  const std::vector<PixelRect> regions{{0, 0, 10, 10}};
  std::vector<strip::Tile> tiles(5, strip::tile(px, 20, 10, regions, 2));
  struct Case {
    std::uint32_t cols;
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Case& c : {Case{10, 5 * 10 + 4 * 2, 10}, Case{2, 2 * 10 + 2, 3 * 10 + 2 * 2}}) {
    const auto path = dir.path() / ("s" + std::to_string(c.cols) + ".png");
    strip::write_strip(path, tiles, 20, 10, regions, 2, c.cols);
    const auto image = render::read_png(path, c.width, c.height);
    ASSERT_TRUE(image) << c.cols;
    if (c.cols == 2) {
      EXPECT_EQ(at(*image, c.width, 0, 24), (std::array<int, 4>{0, 0, 7, 255})) << "the last row's one tile";
      EXPECT_EQ(at(*image, c.width, 15, 24), (std::array<int, 4>{128, 128, 128, 255})) << "and background";
    }
  }
  const auto none = dir.path() / "none.png";
  strip::write_strip(none, {}, 20, 10, regions, 2, 3);
  EXPECT_FALSE(std::filesystem::exists(none));
  // A tile of another size is clipped to its cell.
  std::vector<strip::Tile> mixed{strip::tile(px, 20, 10, {}, 2), strip::Tile{3, 1, std::vector<std::uint8_t>(12, 9)},
                                 strip::Tile{40, 40, std::vector<std::uint8_t>(40 * 40 * 4, 1)}};
  const auto mixed_path = dir.path() / "mixed.png";
  strip::write_strip(mixed_path, mixed, 20, 10, {}, 2, 3);
  const auto image = render::read_png(mixed_path, 3 * 20 + 2 * 2, 10);
  ASSERT_TRUE(image);
  EXPECT_EQ(at(*image, 64, 22, 0), (std::array<int, 4>{9, 9, 9, 9}));
  EXPECT_EQ(at(*image, 64, 22, 1), (std::array<int, 4>{128, 128, 128, 255}));
  EXPECT_EQ(at(*image, 64, 63, 9), (std::array<int, 4>{1, 1, 1, 1}));
}

TEST(CropAndStrip, PixelRectanglesRoundOutwardAndClip) {
  EXPECT_EQ(crop::pixel_rect({10.25F, 5, 20, 10}, 2, 100, 100), (PixelRect{20, 10, 41, 20}));
  EXPECT_EQ(crop::pixel_rect({-5, -5, 20, 200}, 2, 100, 100), (PixelRect{0, 0, 30, 100}));
  EXPECT_EQ(crop::pixel_rect({60, 0, 10, 10}, 2, 100, 100), std::nullopt) << "right of the frame";
  EXPECT_EQ(crop::pixel_rect({NAN, 0, 10, 10}, 2, 100, 100), std::nullopt);
}

void in_child(const std::function<void()>& run) {
  ::dup2(2, 1);
  run();
  std::_Exit(100);
}

TEST(CropAndStrip, SnapshotRectanglesAndTheirRefusals) {
  std::vector<crop::Element> listing{
      {true, "card", "0/1", {0, 0, 10, 10}},
      {false, "card", "0/2", {5, 5, 10, 10}},
      {false, "stage", "0/3", {1.25F, 0, 20, 20}},
      {false, "far", "0/4", {500, 0, 10, 10}},
      {false, std::nullopt, "0/5", {0, 0, 1, 1}},
  };
  const crop::Stage stage{[](std::string_view key) { return key == "stage"; },
                          [](std::span<const crop::Element> l, std::size_t, std::string_view key) -> std::optional<std::size_t> {
                            if (key == "0/5") return l.size() - 1;
                            return std::nullopt;
                          }};
  auto options = [](std::vector<std::string> list) { return args::Args::parse_from(list); };
  EXPECT_EQ(crop::snapshot_rect(listing, options({"--snap", "s", "--crop", "card"}), 100, 100, 2),
            (PixelRect{10, 10, 20, 20}))
      << "an exiting element is passed over";
  EXPECT_EQ(crop::snapshot_rect(listing, options({"--snap", "s"}), 100, 100, 2), std::nullopt);
  EXPECT_EQ(crop::snapshot_rect(listing, options({"--snap", "s", "--playground"}), 100, 100, 2, stage),
            (PixelRect{2, 0, 41, 40})) << "rounded outward";
  EXPECT_EQ(crop::snapshot_rect(listing, options({"--snap", "s", "--playground", "--whole-window"}), 100, 100, 2, stage),
            std::nullopt);
  EXPECT_EQ(crop::snapshot_rect(listing, options({"--snap", "s", "--playground", "--crop", "0/5"}), 100, 100, 2, stage),
            (PixelRect{0, 0, 2, 2}));
  EXPECT_EQ(crop::snapshot_rect(listing, options({"--snap", "s", "--playground", "--crop", "far"}), 1100, 100, 2),
            (PixelRect{1000, 0, 20, 20}))
      << "without a stage the key is sought window-wide";
  EXPECT_EXIT(in_child([&] { (void)crop::snapshot_rect(listing, options({"--snap", "s", "--playground", "--crop", "card"}), 100, 100, 2, stage); }),
              ::testing::ExitedWithCode(2),
              "^--crop card: no element on the playground's stage has that key or path; --whole-window searches the "
              "whole window\n$");
  EXPECT_EXIT(in_child([&] { (void)crop::snapshot_rect(listing, options({"--snap", "s", "--crop", "k"}), 100, 100, 2); }),
              ::testing::ExitedWithCode(2), "^--crop k: no element has that key or path\n$");
  EXPECT_EXIT(in_child([&] { (void)crop::snapshot_rect(listing, options({"--snap", "s", "--crop", "far"}), 100, 100, 2); }),
              ::testing::ExitedWithCode(2), "^--crop far: the element is empty or outside the frame\n$");
  const std::vector<PixelRect> wrapping{{4294967295U, 0, 2, 1}};
  const auto px = frame(4, 4);
  EXPECT_EXIT(in_child([&] { (void)strip::tile(px, 4, 4, wrapping, 0); }), ::testing::ExitedWithCode(2),
              "^--crop outside the frame\n$");
}

}  // namespace
}  // namespace kivra::tooling
