#include "kivra_ui/screenshot_thumbnail/editor/decode.hpp"

#include <gtest/gtest.h>

#include <array>

#include "kivra/pixels/pixels.hpp"
#include "platform/png_image.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;

std::uint32_t shot_crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::string shot_chunk(std::string_view type, std::string_view data) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put_be32(out, shot_crc32(body));
  return out;
}

// A 2 × 1 PNG of any colour type, depth and interlacing, whose filtered rows `raw` go into one
// stored deflate block.
std::string raw_png(std::uint8_t depth, std::uint8_t colour, std::uint8_t interlace, const std::string& raw,
                    const std::string& chunks = {}) {
  std::string header;
  put_be32(header, 2);
  put_be32(header, 1);
  header += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
  std::string zlib = {0x78, 0x01, 0x01, static_cast<char>(raw.size()), 0, static_cast<char>(~raw.size()), '\xff'};
  zlib += raw;
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(zlib, b << 16 | a);
  return std::string("\x89PNG\r\n\x1a\n", 8) + shot_chunk("IHDR", header) + chunks + shot_chunk("IDAT", zlib) +
         shot_chunk("IEND", "");
}

// A PNG of `width` × `height` RGBA pixels (a gradient), with a `pHYs` chunk after its header
// when a density is given.
std::string shot_png(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> density = {},
                     std::uint8_t unit = 1, std::vector<std::uint8_t>* pixels_out = nullptr) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 7);
  const auto encoded = ::platform::png::encode_rgba(width, height, rgba);
  std::string png(encoded.begin(), encoded.end());
  if (density) {
    std::string chunk = "pHYs";
    put_be32(chunk, *density);
    put_be32(chunk, *density);
    chunk.push_back(static_cast<char>(unit));
    std::string whole;
    put_be32(whole, 9);
    whole += chunk;
    put_be32(whole, shot_crc32(chunk));
    png.insert(8 + 25, whole);  // after the signature and the header chunk
  }
  if (pixels_out) *pixels_out = std::move(rgba);
  return png;
}

TEST(ScreenshotDecoding, TheDensityChunkGivesTheScale) {
  struct Row {
    const char* name;
    std::optional<std::uint32_t> density;
    std::uint8_t unit;
    float scale;
  } rows[] = {
      {"no chunk", std::nullopt, 1, 1},  {"2835", 2835, 1, 1}, {"3779 (96 dpi)", 3779, 1, 1},
      {"5669", 5669, 1, 2},              {"7559", 7559, 1, 3}, {"100 is at least 1", 100, 1, 1},
      {"an unknown unit", 5669, 0, 1},
  };
  support::TempDir dir;
  for (const auto& row : rows) {
    std::vector<std::uint8_t> pixels;
    support::write_file(dir / "shot.png", shot_png(40, 30, row.density, row.unit, &pixels));
    auto shot = decode_shot(dir / "shot.png");
    ASSERT_TRUE(shot.has_value()) << row.name << ": " << shot.error().message();
    EXPECT_EQ(shot->scale, row.scale) << row.name;
    EXPECT_EQ(shot->width, 40u);
    EXPECT_EQ(shot->height, 30u);
    ASSERT_TRUE(shot->pixels);
    EXPECT_EQ(*shot->pixels, pixels) << row.name;
  }
}

TEST(ScreenshotDecoding, EveryKindOfPngBecomes8BitRgba) {
  using B = std::vector<std::uint8_t>;
  struct Row {
    const char* name;
    std::string png;
    B rgba;
  } rows[] = {
      // High bytes kept, no conversion from linear light.
      {"16-bit", raw_png(16, 6, 0, std::string("\0\x80\0\x40\0\xff\xff\xff\xff\x12\x34\0\0\x80\x80\x80\0", 17)),
       B{128, 64, 255, 255, 18, 0, 128, 128}},
      {"palette with tRNS",
       raw_png(8, 3, 0, std::string("\0\0\x01", 3),
               shot_chunk("PLTE", std::string("\xff\0\0\0\0\xff", 6)) + shot_chunk("tRNS", "\x40")),
       B{255, 0, 0, 64, 0, 0, 255, 255}},
      {"grey", raw_png(8, 0, 0, std::string("\0\x0a\xc8", 3)), B{10, 10, 10, 255, 200, 200, 200, 255}},
      {"grey with alpha", raw_png(8, 4, 0, std::string("\0\x0a\x14\x1e\x28", 5)), B{10, 10, 10, 20, 30, 30, 30, 40}},
      // Adam7: the first pixel comes in pass 1, the second in pass 6.
      {"interlaced", raw_png(8, 2, 1, std::string("\0\x01\x02\x03\0\x04\x05\x06", 8)), B{1, 2, 3, 255, 4, 5, 6, 255}},
  };
  support::TempDir dir;
  for (const auto& row : rows) {
    support::write_file(dir / "shot.png", row.png);
    auto shot = decode_shot(dir / "shot.png");
    ASSERT_TRUE(shot.has_value()) << row.name << ": " << shot.error().message();
    EXPECT_EQ(shot->width, 2u) << row.name;
    EXPECT_EQ(*shot->pixels, row.rgba) << row.name;
    // The image the views draw is the same buffer; the image shader premultiplies it.
    ASSERT_TRUE(shot->image) << row.name;
    EXPECT_EQ(shot->image->frame().rgba, shot->pixels) << row.name;
  }
}

TEST(ScreenshotDecoding, ALargeDisplaysShotOpensAndOneOverTheImageLimitIsRefusedWithItsSize) {
  support::TempDir dir;
  support::write_file(dir / "large.png", shot_png(6016, 3384, 5669));
  auto large = decode_shot(dir / "large.png");
  ASSERT_TRUE(large.has_value()) << large.error().message();
  EXPECT_EQ(large->pixels->size(), std::size_t{6016} * 3384 * 4);
  EXPECT_EQ(large->scale, 2);

  support::write_file(dir / "wide.png", shot_png(8193, 2));
  auto wide = decode_shot(dir / "wide.png");
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().message(), "the screenshot is too large to open (8193×2 pixels)");
}

TEST(ScreenshotDecoding, EmptyTruncatedAndMissingFilesFail) {
  support::TempDir dir;
  const std::string whole = shot_png(40, 30, 5669);
  support::write_file(dir / "empty.png", "");
  support::write_file(dir / "truncated.png", whole.substr(0, whole.size() / 2));
  for (const char* name : {"empty.png", "truncated.png", "missing.png"}) {
    auto shot = decode_shot(dir / name);
    EXPECT_FALSE(shot.has_value()) << name;
  }
}

}  // namespace
