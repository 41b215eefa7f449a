#pragma once
// Text line reading: the PaddleOCR DB text detector on a small letterbox of the image, its
// probability map turned into line boxes by a flood fill, and each box read by the Latin and the
// East Slavic recognizers, choosing between their readings per line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "vision/download.hpp"
#include "vision/image.hpp"
#include "vision/models/runtime.hpp"
#include "vision/models/text_recognizer.hpp"

namespace tavrin::vision::models {

// A box in pixels of an image (origin top left).
struct TextBox {
  float x = 0, y = 0, width = 0, height = 0;
};

struct OcrLine {
  std::string text;
  TextBox box;
  float confidence = 0;
};

// The line boxes of a probability map of `map_width` columns, scanned over its top-left
// `scan_width` × `scan_height` cells (the part the image fills) and mapped back to an
// `image_width` × `image_height` image by `scale`, in reading order.
std::vector<TextBox> line_boxes(std::span<const float> map, std::uint32_t map_width, std::uint32_t scan_width,
                                std::uint32_t scan_height, float scale, std::uint32_t image_width,
                                std::uint32_t image_height);

// A line box (cut to the image) and the padded box before the cut, which may reach past the
// image's edges.
struct LineBox {
  TextBox box;
  TextBox padded;
};

// `line_boxes` with each box's padded extent.
std::vector<LineBox> padded_line_boxes(std::span<const float> map, std::uint32_t map_width, std::uint32_t scan_width,
                                       std::uint32_t scan_height, float scale, std::uint32_t image_width,
                                       std::uint32_t image_height);

// The pixels of `padded` (widened to whole pixels), where it reaches past the image the nearest
// edge pixel repeated, so that a cut-off margin reads as the plate round the text; nothing when
// no pixel of it lies inside.
std::optional<RgbImage> crop_with_margin(const RgbImage& image, const TextBox& padded);

// Which of two readings of one line is taken: the Latin one unless the East Slavic reading is
// the better one by the rules of the text reader. `east_slavic` is none when the Latin reading
// was clear enough for the other recognizer not to run.
bool latin_reading_is_clear(const Reading& latin);
const Reading& choose_reading(const Reading& latin, const Reading& east_slavic);

class TextDetector {
 public:
  // The detector (the text detector's path) with input width × height (multiples of 32, not 0)
  // and the two recognizers with their dictionaries.
  // Fails with "TextDetector dimensions must be multiples of 32", "could not load PaddleOCR det
  // {path}: …" or the recognizers' errors.
  static base::Result<TextDetector> load(const download::VisionModelPaths& paths, std::uint32_t width,
                                         std::uint32_t height);

  // The lines of text in the image, top to bottom, then left to right.
  base::Result<std::vector<OcrLine>> read_lines(const RgbImage& image) const;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  TextDetector(PlannedModel detector, std::uint32_t width, std::uint32_t height, TextRecognizer latin,
               TextRecognizer eslav)
      : detector_(std::move(detector)), width_(width), height_(height), latin_(std::move(latin)), eslav_(std::move(eslav)) {}
  PlannedModel detector_;
  std::uint32_t width_ = 0, height_ = 0;
  TextRecognizer latin_, eslav_;
};

}  // namespace tavrin::vision::models
