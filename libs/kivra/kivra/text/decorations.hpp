#pragma once
// The rectangles a laid-out text shows besides its glyphs: span backgrounds with their rings,
// underlines, highlights and strike-through lines (made by the text system's operations of those
// names), and the pill chips around their labels. Paint owns the list they are appended to and
// draws each record as a rounded rectangle.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivra/render/color.hpp"
#include "kivra/render/rc.hpp"
#include "kivra/text/span.hpp"

namespace kivra::text::engine {
class Paragraph;
}

namespace kivra::text::decorations {

using color::Color;

// One rectangle to paint, in device pixels with y growing downwards.
struct PaintedDeco {
  std::uint32_t has_ring = 0;  // 0 or 1
  Color ring_color;
  float ring_width = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  Color fill;
  float radius = 0;  // 0 for lines
  // The last text byte covered: a ringed decoration fades in once a reveal has shown it.
  std::uint32_t last_byte = 0;
  friend bool operator==(const PaintedDeco&, const PaintedDeco&) = default;
};

struct RingEntry {
  Color color;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  float width = 0;  // points
};

struct StrikeEntry {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::optional<Color> color;
};

// Where paint draws a record: plain rounded fills first, ringed ones next, lines last.
inline std::uint8_t paint_key(const PaintedDeco& d) {
  return d.radius == 0 ? 2 : static_cast<std::uint8_t>(d.has_ring);
}
// Sorts stably by the paint key.
void sort_for_paint(std::vector<PaintedDeco>& list);

// The boxes (x0, top, x1, bottom; layout units) of a byte range, per line and without pill boxes:
// the clusters whose first byte lies in the range, neighbours merged.
struct RangeBox {
  float x0 = 0;
  float top = 0;
  float x1 = 0;
  float bottom = 0;
  std::size_t line = 0;
};
void text_boxes(const engine::Paragraph& layout, std::uint32_t start, std::uint32_t end, std::vector<RangeBox>& out);

}  // namespace kivra::text::decorations

namespace kivra::text::pill_chips {

// A chip's icon, top-left at (x, y) pixels, `size` whole pixels square.
struct PillIcon {
  Rc<const icon::Icon> icon;
  float x = 0;
  float y = 0;
  std::uint32_t size = 0;
  std::optional<color::Color> tint;
};

// One rounded chip per line a chip occupies, and the icon of each chip that has one.
void pill_chips(const engine::Paragraph& layout, std::span<const span::PillChip> chips, float origin_x,
                float origin_y, const color::Color& default_fill, std::vector<decorations::PaintedDeco>& out,
                std::vector<PillIcon>& icons, float font_size, float scale);

}  // namespace kivra::text::pill_chips
