// The text reader on name labels drawn by the app's own text engine: a detector whose map follows
// the glyphs and recognizers that read word gaps (tools/vision_models), so that the boxes' margins
// and the spaces between words are checked on real glyph shapes at the sizes and margins of call
// windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vision/download.hpp"
#include "vision/image.hpp"
#include "vision/models/text_detector.hpp"
#include "vision_models/rendered_label.hpp"
#include "vision_models/vision_graphs.hpp"

namespace tavrin::vision::models {
namespace labels_test {

// Word gaps of at least this many columns of the 48-pixel-high crop read as a space; the gaps
// between letters of a word stay narrower.
constexpr std::int64_t kSpaceColumns = 6;

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The glyph-following detector and the gap-reading recognizers ("x" words for Latin script, "ж"
// words for Cyrillic) in `dir`, loaded as the analyzer loads its reader.
TextDetector load_reader(const support::TempDir& dir) {
  const download::VisionModelPaths paths = download::model_paths(dir.path());
  write(paths.text_detector, vision_models::ink_text_detector());
  const auto recognizer = [](const std::vector<std::string>& entries, const std::string& letter) {
    return vision_models::gap_recognizer(vision_models::spell(entries, {letter}).front(),
                                         static_cast<std::int64_t>(entries.size()) + 2, kSpaceColumns);
  };
  write(paths.latin_recognizer, recognizer(vision_models::latin_entries(), "x"));
  write(paths.latin_dictionary, vision_models::dictionary_text(vision_models::latin_entries()));
  write(paths.eslav_recognizer, recognizer(vision_models::eslav_entries(), "ж"));
  write(paths.eslav_dictionary, vision_models::dictionary_text(vision_models::eslav_entries()));
  auto reader = TextDetector::load(paths, 320, 128);
  EXPECT_TRUE(reader) << reader.error().alternate();
  return std::move(*reader);
}

// Every label at 24, 36 and 48 pixels, with a tight margin (the padding runs off the picture and
// is clipped) and a wide one (the padding fits): one line, its box the glyphs' bounds padded by
// 0.55 of their height left and right and 0.65 above and below, and its reading two words.
TEST(RenderedLabels, BoxesKeepThePaddingAndReadingsKeepTheWordGap) {
  support::TempDir dir;
  const TextDetector reader = load_reader(dir);
  for (const std::string text : {"Maria Tamm", "Jüri Õun", "Ольга Петрова"}) {
    for (const float size : {24.0f, 36.0f, 48.0f}) {
      for (const int margin : {2, static_cast<int>(size)}) {
        SCOPED_TRACE(text + " at " + std::to_string(static_cast<int>(size)) + " px, margin " + std::to_string(margin));
        const vision_models::RenderedLabel label = vision_models::render_label(text, size, margin);
        ASSERT_GT(label.width, 0u);
        auto image = RgbImage::from_bytes(label.rgb, label.width, label.height);
        ASSERT_TRUE(image);
        auto lines = reader.read_lines(*image);
        ASSERT_TRUE(lines) << lines.error().alternate();
        ASSERT_EQ(lines->size(), 1u);
        const OcrLine& line = lines->front();

        const float iw = static_cast<float>(label.width), ih = static_cast<float>(label.height);
        const float scale = std::min(320.0f / iw, 128.0f / ih);
        const vision_models::PixelBounds& ink = label.ink;
        const float h = static_cast<float>(ink.y1 - ink.y0);
        // The map's region may stop a cell short of faint edge pixels: two cells of slack, and
        // the padding's share of them.
        const float slack = 2.0f / scale * 1.65f + 1.0f;
        const float x0 = std::max(0.0f, static_cast<float>(ink.x0) - 0.55f * h);
        const float y0 = std::max(0.0f, static_cast<float>(ink.y0) - 0.65f * h);
        const float x1 = std::min(iw, static_cast<float>(ink.x1) + 0.55f * h);
        const float y1 = std::min(ih, static_cast<float>(ink.y1) + 0.65f * h);
        EXPECT_NEAR(line.box.x, x0, slack);
        EXPECT_NEAR(line.box.y, y0, slack);
        EXPECT_NEAR(line.box.x + line.box.width, x1, slack);
        EXPECT_NEAR(line.box.y + line.box.height, y1, slack);

        EXPECT_EQ(std::count(line.text.begin(), line.text.end(), ' '), 1) << '"' << line.text << '"';
        EXPECT_NE(line.text.front(), ' ');
        EXPECT_NE(line.text.back(), ' ');
      }
    }
  }
}

// The padded box's pixels past the picture repeat the nearest edge pixel; a box wholly outside
// gives nothing.
TEST(RenderedLabels, CropsReachPastTheEdgeWithTheEdgePixels) {
  // A 3 × 2 picture whose pixels are numbered 0..5 in every channel.
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t v = 0; v < 6; ++v) bytes.insert(bytes.end(), {v, v, v});
  const RgbImage image = *RgbImage::from_bytes(bytes, 3, 2);
  auto crop = crop_with_margin(image, {-1.5f, -1.0f, 3.5f, 4.0f});
  ASSERT_TRUE(crop);
  ASSERT_EQ(crop->width(), 4u);
  ASSERT_EQ(crop->height(), 4u);
  const std::uint8_t want[4][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {3, 3, 3, 4}, {3, 3, 3, 4}};
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(crop->pixel(x, y)[0], want[y][x]) << x << ", " << y;
  }
  auto inside = crop_with_margin(image, {1, 0, 2, 2});
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, *image.crop(1, 0, 2, 2));
  EXPECT_FALSE(crop_with_margin(image, {3, 0, 2, 2}));
  EXPECT_FALSE(crop_with_margin(image, {-4, -4, 3.5f, 3}));
}

}  // namespace labels_test
}  // namespace tavrin::vision::models
