#pragma once
// Names read from a rectangle of a captured call window: a tile's name area (bottom left of a
// gallery tile) or the caption of a single-speaker view. The rectangle is cut out, doubled in
// size when it is low, handed to the text reader, its words are joined into lines and the line
// that holds the name is picked. Every failure ends in no name, silently. Also the matcher that
// finds the known names close to a name read.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "vision/image.hpp"
#include "vision/observations.hpp"
#include "vision/rect.hpp"

namespace tavrin::vision::ocr {

// A word or a line of text the reader found, in pixels of the image it was given.
struct TextBox {
  std::string text;
  float x = 0, y = 0, w = 0, h = 0;
  float confidence = 0;  // 0 to 1
  friend bool operator==(const TextBox&, const TextBox&) = default;
};

// The text reader: text detection and recognition on one small image. One analyzer's thread
// uses it at a time.
class TextReader {
 public:
  virtual ~TextReader() = default;
  virtual base::Result<std::vector<TextBox>> read_text(const RgbImage& image) = 0;
};

// The name printed in a tile's name area: the line whose clean-up gives a name and that starts
// furthest left and sits lowest, weighted by its confidence. None without a reader.
std::optional<OcrName> read_tile_name(const RgbImage& frame, const Rect& rect, TextReader* reader);
// The caption's name: of the lines read with a confidence of at least 0.72 that read as a
// person's name, the surest (the later of equal ones).
std::optional<OcrName> read_caption_name(const RgbImage& frame, const Rect& rect, TextReader& reader);

// Words joined into lines, taken from the left: a word joins the first line whose vertical
// centre is close and whose right end it starts just after (a space between, the union box, the
// lower confidence); otherwise it starts a line of its own.
std::vector<TextBox> merge_lines(std::vector<TextBox> boxes);

// The known names (trimmed; blank ones skipped) within edit distance 2 of `target` once put in
// compatibility decomposition, with their distances, in the known names' order.
std::vector<std::pair<std::string, std::size_t>> near_names(std::string_view target,
                                                            std::span<const std::string> known);

}  // namespace tavrin::vision::ocr
