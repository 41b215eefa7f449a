#pragma once
// Styled byte ranges of a text. Spans may nest and overlap; before layout they are flattened
// into ordered, disjoint runs in which every field is resolved.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/render/color.hpp"
#include "kivra/render/rc.hpp"

namespace kivra::text::icon {
struct Icon;
}

namespace kivra::text::span {

using color::Color;

// An absent field inherits from an earlier span when flattening, else from the element's style.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // a span whose start is not below its end is empty
  std::optional<float> weight;
  std::optional<float> size;
  std::optional<Color> color;
  std::optional<Color> background;
  float pad = 0.0F;  // the background's outset on each side; travels with it
  std::optional<Color> underline;  // all zero: the text colour
  bool mono = false;
  bool italic = false;

  bool empty() const { return start >= end; }
  // The style fields alone (not the range); floats compare as numbers.
  bool same_style(const Span& other) const;
  friend bool operator==(const Span&, const Span&) = default;
};

// The brush of a laid-out glyph run: 0 is no span, k names flattened span k - 1.
struct Ink {
  std::uint16_t value = 0;
  friend bool operator==(const Ink&, const Ink&) = default;
};

// An inline token drawn as a chip.
struct PillChip {
  Rc<const icon::Icon> icon;  // null: none
  std::optional<Color> fill;
  std::optional<Color> text_color;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const PillChip&, const PillChip&) = default;
};

std::vector<Span> flatten_spans(const std::vector<Span>& spans);

}  // namespace kivra::text::span

namespace kivra::text::span {

// How a link paints in one of its states: its glyphs, a rounded box behind it with an optional
// outline, and an underline.
struct LinkRing {
  Color color;
  float width = 1.0F;  // points
  friend bool operator==(const LinkRing&, const LinkRing&) = default;
};

struct LinkPaint {
  std::optional<Color> glyph;
  std::optional<Color> fill;
  std::optional<LinkRing> ring;
  bool underline = false;
  Color underline_color;
  // Sets none of glyph colour, fill, ring or underline.
  bool empty() const { return !glyph && !fill && !ring && !underline; }
  friend bool operator==(const LinkPaint&, const LinkPaint&) = default;
};

// A link over source bytes [start, end). `target` is what its handler gets on activation and the
// name scripted input finds it by; `label`, `note` and `role` describe its region for tooling.
struct Link {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string target;
  std::optional<std::string> help;  // the link's help text, shown as its tool tip
  LinkPaint hover;                  // also the base of the other two states
  std::optional<LinkPaint> pressed;
  std::optional<LinkPaint> focused;
  std::optional<std::string> label;  // none: the linked text itself
  std::optional<std::string> note;
  std::string_view role = "link";
  friend bool operator==(const Link&, const Link&) = default;
};

// A highlighted byte range; one with a name is a mark that scrolling and tooling can aim at.
struct TextHighlight {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::optional<Color> border;  // the ring's colour
  std::optional<Color> foreground;
  Color fill;
  float ring_width = 1.0F;  // points
  float pad = 0.0F;         // points of outset on each side
  std::optional<std::string> name;
  friend bool operator==(const TextHighlight&, const TextHighlight&) = default;
};

}  // namespace kivra::text::span
