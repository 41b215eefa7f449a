// TIFF data turned into PNG: the kinds of TIFF read (plain, PackBits, LZW with the predictor, as
// ImageMagick writes it), the pixels they give, and the files refused before anything is decoded.

#include "kivra/platform/tiff_to_png.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kivra/platform/drop.hpp"
#include "platform/png_image.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace kivra::platform::tiff {
namespace {

// A TIFF of one strip: the entries (tag, type, value) in the byte order asked for, then the strip.
std::string tiff(bool big, const std::vector<std::array<std::uint32_t, 3>>& entries, const std::string& strip,
                 std::uint32_t entry_count = 0) {
  std::string out;
  const auto u16 = [&](std::uint32_t v) {
    if (big) {
      out += static_cast<char>(v >> 8);
      out += static_cast<char>(v & 0xFF);
    } else {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>(v >> 8);
    }
  };
  const auto u32 = [&](std::uint32_t v) {
    if (big) {
      u16(v >> 16);
      u16(v & 0xFFFF);
    } else {
      u16(v & 0xFFFF);
      u16(v >> 16);
    }
  };
  out += big ? "MM" : "II";
  u16(42);
  u32(8);
  const std::uint32_t n = static_cast<std::uint32_t>(entries.size()) + 3;
  const std::uint32_t strip_at = 8 + 2 + n * 12 + 4;
  u16(entry_count != 0 ? entry_count : n);
  auto all = entries;
  all.push_back({273, 4, strip_at});
  all.push_back({278, 4, 1U << 20});
  all.push_back({279, 4, static_cast<std::uint32_t>(strip.size())});
  std::sort(all.begin(), all.end());
  for (const auto& [tag, type, value] : all) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  }
  u32(0);
  return out + strip;
}

std::vector<std::uint8_t> pixels_of(const std::optional<std::string>& png) {
  if (!png) return {};
  const auto decoded = ::platform::png::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()), ::platform::png::Layout::rgba);
  return decoded ? decoded->pixels : std::vector<std::uint8_t>{};
}

TEST(TiffToPng, PlainAndPackBitsStripsOfRgbRgbaAndGreyBecomeTheirPixels) {
  // 2 × 1 RGB, little-endian, plain: red then green.
  const auto rgb = tiff_to_png(tiff(false, {{256, 3, 2}, {257, 3, 1}, {258, 3, 8}, {262, 3, 2}, {277, 3, 3}},
                                    std::string("\xFF\x00\x00\x00\xFF\x00", 6)));
  EXPECT_EQ(pixels_of(rgb), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
  // 3 × 1 RGBA, big-endian, PackBits: a run of three (1, 2, 3, 4) pixels as one literal pixel
  // and a repeat run for the rest.
  std::string packed = std::string("\x03\x01\x02\x03\x04", 5) + std::string("\xF9\x09", 2);
  const auto rgba = tiff_to_png(
      tiff(true, {{256, 3, 3}, {257, 3, 1}, {259, 3, 32773}, {262, 3, 2}, {277, 3, 4}}, packed));
  EXPECT_EQ(pixels_of(rgba), (std::vector<std::uint8_t>{1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9, 9}));
  // Grey with white as zero, and grey with alpha.
  EXPECT_EQ(pixels_of(tiff_to_png(tiff(false, {{256, 4, 1}, {257, 4, 1}, {262, 3, 0}}, "\x10"))),
            (std::vector<std::uint8_t>{0xEF, 0xEF, 0xEF, 255}));
  EXPECT_EQ(pixels_of(tiff_to_png(tiff(false, {{256, 1, 1}, {257, 1, 1}, {262, 3, 1}, {277, 3, 2}}, "\x40\x80"))),
            (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 0x80}));
}

TEST(TiffToPng, AnLzwImageWithThePredictorAsImageMagickWritesItGivesItsPixels) {
  if (!x11test::have("convert")) GTEST_SKIP() << "scripts/setup installs ImageMagick";
  support::TempDir dir;
  const auto made = [&](std::vector<std::string> args) {
    support::Launch l;
    l.program = "/usr/bin/convert";
    l.args = std::move(args);
    return support::run(l);
  };
  ASSERT_EQ(made({"-size", "97x61", "gradient:#ff8000-#0040c0", "-alpha", "on", "-depth", "8", "-compress", "lzw", "-define",
                  "tiff:predictor=2", (dir / "g.tiff").string()})
                .status,
            0);
  const auto raw = made({(dir / "g.tiff").string(), "-depth", "8", "rgba:-"});
  ASSERT_EQ(raw.status, 0);
  const auto png = tiff_to_png(support::read_file(dir / "g.tiff"));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(pixels_of(png), std::vector<std::uint8_t>(raw.out.begin(), raw.out.end()));
}

TEST(TiffToPng, FilesThatAreNoTiffOrTooLargeAreRefusedBeforeDecoding) {
  const std::string pixel("\x01\x02\x03", 3);
  const std::vector<std::array<std::uint32_t, 3>> rgb{{262, 3, 2}, {277, 3, 3}};
  const auto sized = [&](std::uint32_t w, std::uint32_t h) {
    auto entries = rgb;
    entries.push_back({256, 4, w});
    entries.push_back({257, 4, h});
    return tiff(false, entries, pixel);
  };
  ASSERT_TRUE(tiff_to_png(sized(1, 1)).has_value());
  struct Case {
    const char* what;
    std::string data;
  };
  std::string wrong_magic = sized(1, 1);
  wrong_magic[2] = 43;
  std::string mixed = sized(1, 1);
  mixed[0] = 'M';
  const Case cases[] = {
      {"seven bytes", std::string("II\x2A\x00\x08\x00\x00", 7)},
      {"not 42", wrong_magic},
      {"mixed byte order", mixed},
      {"8193 × 8193 pixels", sized(8193, 8193)},
      {"a width of zero", sized(0, 1)},
      {"no height", tiff(false, {{256, 3, 1}, {262, 3, 2}, {277, 3, 3}}, pixel)},
      {"more than 4096 entries", tiff(false, {{256, 3, 1}, {257, 3, 1}}, pixel, 4097)},
      {"a strip shorter than the image", sized(2, 1)},
      {"16 bits a sample", tiff(false, {{256, 3, 1}, {257, 3, 1}, {258, 3, 16}, {262, 3, 1}}, "\x01\x02")},
  };
  for (const Case& c : cases) EXPECT_FALSE(tiff_to_png(c.data).has_value()) << c.what;
}

TEST(TiffToPng, ADroppedTiffIsWrittenAsAPng) {
  support::TempDir dir;
  static std::filesystem::path where;
  where = dir.path();
  drop::Entry image{drop::Entry::Kind::ImageData, {}, "image/tiff",
                    tiff(false, {{256, 3, 1}, {257, 3, 1}, {262, 3, 2}, {277, 3, 3}}, std::string("\x01\x02\x03", 3)),
                    "https://h/a/scan.tif"};
  const drop::Step step = drop::perform({image}, 1, 2, [] { return std::optional(where); });
  ASSERT_EQ(step.kind, drop::Step::Kind::Drop);
  ASSERT_EQ(step.paths.size(), 1U);
  EXPECT_EQ(step.paths[0], (dir / "scan.png").string());
  EXPECT_EQ(pixels_of(support::read_file(step.paths[0])), (std::vector<std::uint8_t>{1, 2, 3, 255}));
}

}  // namespace
}  // namespace kivra::platform::tiff
