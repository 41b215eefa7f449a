#pragma once
// Links and named highlights of a text as they show: their source ranges carried over a middle
// elision, their line boxes placed in the window, and the effect list paint turns a text's link
// states into (glyph colours, fills, rings and underlines).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/render/color.hpp"
#include "kivra/runtime/nodes/elision.hpp"
#include "kivra/runtime/nodes/types.hpp"
#include "kivra/text/cursor.hpp"
#include "kivra/text/decorations.hpp"
#include "kivra/text/engine/engine.hpp"
#include "kivra/text/span.hpp"

namespace kivra::el::text_spec {
struct TextSpec;
}

namespace kivra::runtime::links {

using Elided = std::optional<text_layout::Elision>;

// The length of the text as drawn: the source, or head, a three-byte ellipsis and tail.
std::size_t layout_len(const Elided& elision, std::size_t source_len);

// A source byte range carried to the drawn text. A range wholly inside the hidden middle becomes
// empty right after the ellipsis, one across the middle takes the ellipsis in, and one that
// starts in the middle begins after it.
std::pair<std::uint32_t, std::uint32_t> drawn(const Elided& elision, std::uint32_t start, std::uint32_t end);

// The line boxes (layout pixels) of the drawn range, both ends clamped to the drawn text.
std::vector<text::cursor::RangeBox> boxes(const text::engine::Paragraph& layout, std::size_t drawn_len, std::uint32_t start,
                                          std::uint32_t end);

// Where the layout's top-left lands in the window for a node placed in `rect` (points) with
// `padding` (left, top, right): a non-wrapping text aligned to the centre or the end is placed
// inside its padded box; a wrapping one is aligned by its layout.
struct Point {
  float x = 0.0F;
  float y = 0.0F;
};
Point origin(const el::text_spec::TextSpec& spec, const float (&padding)[3], float layout_width, const types::Rect& rect,
             float pixel_scale, float zoom);

// One box of a link or highlight: its index among the text's links (or highlights) and where it
// stands, window points. A span over several lines gives one box per line.
using Box = std::pair<std::size_t, types::Rect>;

// The hovered, pressed and focused link of one text.
struct LinkStates {
  std::optional<std::size_t> hovered;
  std::optional<std::size_t> pressed;
  std::optional<std::size_t> focused;
  friend bool operator==(const LinkStates&, const LinkStates&) = default;
};

// The links of one text that show a state, in link order, each with the paint it shows, over
// its drawn range.
class LinkFx {
 public:
  struct Entry {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    text::span::LinkPaint paint;
    float pad = 2.0F;    // points of the fill box's outset on each side
    bool merge = false;  // the text has outlined spans of its own, which a fill may join
  };

  // Pressed wins over hovered, hovered over focused. A paint that shows nothing becomes an
  // underline in the colour of the text span under the link's start, or the text's.
  static LinkFx build(const el::text_spec::TextSpec& spec, const LinkStates& states, const Elided& elision);

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // The glyph colour of the first entry over drawn byte `index` whose paint has one.
  std::optional<color::Color> glyph_color(std::uint32_t index) const;

  // Adds the entries' fills, rings and underlines to the text's decorations (device pixels,
  // `origin` the layout's top-left there), recolouring the ones already in their place.
  void decos(const text::engine::Paragraph& layout, std::size_t drawn_len, Point origin, float pixel_scale,
             std::vector<text::decorations::PaintedDeco>& out) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace kivra::runtime::links
