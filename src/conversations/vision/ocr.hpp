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

// ---- Name rules ----------------------------------------------------------------------------
//
// The rules that turn one line of text read on a call window into a person's name: the clean-up
// of a tile's label (role markers such as "(Host, me)", the call apps' own labels, stray marks
// around the text) and the stricter test a caption line must pass (no digits, no web addresses,
// no words of meeting titles). Role words and labels are listed in English, Estonian and Russian.
// The name a tile's label holds, or none when it holds no person's name: "Anna Berg (Host, me)"
// gives "Anna Berg", "Recording" and "Powered by Teams" give none.
std::optional<std::string> clean_tile_name(std::string_view text);

// The text before a trailing group `open` … `close` made only of role words ("host", "me",
// "külaline", "гость" …, split at white space, ",", "/", "|" and "·"), or none.
std::optional<std::string> strip_role_suffix(std::string_view text, char open, char close);

// A cleaned label that also reads as a person's name: one to four words, no digits, no web
// address, mostly letters, no word of a meeting's or an organisation's title, and a capital in a
// lone word. "Jane Roe (Host)" gives "Jane Roe"; "Room 204" and "City Council Meeting" none.
std::optional<std::string> person_name(std::string_view text);

// The number of single-character insertions, deletions and substitutions, over Unicode
// characters, that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The form names are compared in: compatibility decomposition without combining marks, fully
// lower-cased. "Jüri" and "JURI" both fold to "juri".
std::string fold_name(std::string_view text);

// The name the meeting knows for a tile's text: the known name (trimmed, as written) that equals
// the cleaned text ignoring case, or its only exact match once folded, or its only near match
// (one edit away, for folded names of 6 or more characters); otherwise the cleaned text (the
// trimmed text when the clean-up finds no name). Two or more matches of a kind pick none.
std::string match_known_name(std::string_view text, std::span<const std::string> known);

// ---- Reading -----------------------------------------------------------------------------------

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
