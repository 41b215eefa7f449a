#pragma once
// Records of the rich-text model: blocks and the rich style (kept with the text system, which lays
// them out), inline marks over byte ranges, and what the model says about each paragraph line.

#include <cstdint>
#include <string>

#include "kivra/text/edit_records.hpp"

namespace kivra::edit::model {

// An inline mark. `Link` carries its target url and `Pill` its value in `value`.
struct Mark {
  enum Tag : std::uint8_t { Bold = 0, Italic = 1, Underline = 2, Strike = 3, Code = 4, Link = 5, Pill = 6 };
  Tag tag = Bold;
  std::string value;

  static Mark bold() { return {Bold, {}}; }
  static Mark italic() { return {Italic, {}}; }
  static Mark underline() { return {Underline, {}}; }
  static Mark strike() { return {Strike, {}}; }
  static Mark code() { return {Code, {}}; }
  static Mark link(std::string url) { return {Link, std::move(url)}; }
  static Mark pill(std::string value) { return {Pill, std::move(value)}; }
  bool carries_value() const { return tag == Link || tag == Pill; }

  // Only links and pills compare their strings.
  friend bool operator==(const Mark& a, const Mark& b) {
    return a.tag == b.tag && (!a.carries_value() || a.value == b.value);
  }
};

// A mark over the bytes start..end of the text. A pill's range is atomic: no caret, selection end
// or insertion point lies strictly inside it.
struct MarkRange {
  Mark mark;
  std::size_t start = 0;
  std::size_t end = 0;
  bool contains(std::size_t at) const { return start < at && at < end; }
  friend bool operator==(const MarkRange&, const MarkRange&) = default;
};

// One line of the text as the model sees it.
struct ParagraphInfo {
  std::uint32_t index = 0;
  std::size_t start = 0;
  std::size_t end = 0;  // before its line feed
  Block block;
  bool soft_break = false;
  friend bool operator==(const ParagraphInfo&, const ParagraphInfo&) = default;
};

}  // namespace kivra::edit::model

namespace kivra::edit {
using model::RichStyle;
}
