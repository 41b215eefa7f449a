#include "kivra/runtime/text/links.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <tuple>

#include "kivra/text/text_spec.hpp"

namespace kivra::runtime::links {

namespace {

constexpr std::uint64_t kEllipsis = 3;  // the bytes of "…"
constexpr float kSlack = 1.5F;          // device pixels within which a decoration is the same one

bool near(float a, float b) { return std::fabs(a - b) <= kSlack; }

// The decoration's vertical extent meets [top, bottom).
bool overlaps(const text::decorations::PaintedDeco& d, float top, float bottom) { return top < d.y + d.h && d.y < bottom; }

// The decoration lies within [left, right] widened by the slack.
bool inside(const text::decorations::PaintedDeco& d, float left, float right) {
  return d.x >= left - kSlack && d.x + d.w <= right + kSlack;
}

void paint_over(text::decorations::PaintedDeco& d, const text::span::LinkPaint& paint, float s) {
  if (paint.fill) d.fill = *paint.fill;
  if (paint.ring) {
    d.has_ring = 1;
    d.ring_color = paint.ring->color;
    d.ring_width = s * paint.ring->width;
  }
}

float line_left(const text::engine::Line& line) { return line.offset + line.start_x; }

}  // namespace

std::size_t layout_len(const Elided& elision, std::size_t source_len) {
  if (!elision || source_len <= elision->prefix_end) return source_len;
  const std::size_t head = elision->prefix_end;
  if (source_len >= elision->suffix_start) return head + kEllipsis + (source_len - elision->suffix_start);
  return head + kEllipsis;
}

std::pair<std::uint32_t, std::uint32_t> drawn(const Elided& elision, std::uint32_t start, std::uint32_t end) {
  if (!elision || end <= elision->prefix_end) return {start, end};
  const std::uint64_t head = elision->prefix_end;
  const std::uint64_t tail = elision->suffix_start;
  const auto shift = [&](std::uint64_t x) { return static_cast<std::uint32_t>(x - tail + head + kEllipsis); };
  if (start >= tail) return {shift(start), shift(end)};
  const auto from = start < head ? start : static_cast<std::uint32_t>(head + kEllipsis);
  const auto to = std::max(end > tail ? shift(end) : static_cast<std::uint32_t>(head), from);
  return {from, to};
}

std::vector<text::cursor::RangeBox> boxes(const text::engine::Paragraph& layout, std::size_t drawn_len,
                                          std::uint32_t start, std::uint32_t end) {
  const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(drawn_len, UINT32_MAX));
  return text::cursor::range_boxes(layout, std::min(start, len), std::min(end, len), false);
}

Point origin(const el::text_spec::TextSpec& spec, const float (&padding)[3], float layout_width, const types::Rect& rect,
             float pixel_scale, float zoom) {
  Point at{rect.x0 + zoom * padding[0], rect.y0 + zoom * padding[1]};
  if (!spec.wrap && spec.align >= 1) {
    const float w = std::ceil(zoom * layout_width) / (pixel_scale > 0.0F ? pixel_scale : 1.0F);
    const float right = rect.x1 - zoom * padding[2];
    at.x = spec.align == 1 ? at.x + (right - at.x - w) * 0.5F : right - w;
  }
  return at;
}

LinkFx LinkFx::build(const el::text_spec::TextSpec& spec, const LinkStates& states, const Elided& elision) {
  LinkFx fx;
  const bool merge = spec.extras && !spec.extras->rings.empty();
  for (std::size_t i = 0; i < spec.links.size(); ++i) {
    const text::span::Link& link = spec.links[i];
    text::span::LinkPaint paint;
    if (states.pressed == i) {
      paint = link.pressed.value_or(link.hover);
    } else if (states.hovered == i) {
      paint = link.hover;
    } else if (states.focused == i) {
      paint = link.focused.value_or(link.hover);
    } else {
      continue;
    }
    if (paint.empty()) {
      // A state must show somewhere: an underline in the colour the link's text has.
      std::optional<color::Color> colour;
      for (const text::span::Span& s : spec.spans) {
        if (s.start <= link.start && link.start < s.end && s.color) {
          colour = s.color;
          break;
        }
      }
      paint = text::span::LinkPaint{};
      paint.underline = true;
      paint.underline_color = colour.value_or(spec.color.value_or(color::Color{0, 0, 0, 1}));
    }
    Entry entry;
    std::tie(entry.start, entry.end) = drawn(elision, link.start, link.end);
    entry.paint = paint;
    entry.merge = merge;
    for (const text::span::Span& s : spec.spans) {
      if (s.start < link.end && link.start < s.end && s.background) {
        entry.pad = s.pad;
        break;
      }
    }
    fx.entries_.push_back(entry);
  }
  return fx;
}

std::optional<color::Color> LinkFx::glyph_color(std::uint32_t index) const {
  for (const Entry& e : entries_) {
    if (e.start <= index && index < e.end && e.paint.glyph) return e.paint.glyph;
  }
  return std::nullopt;
}

void LinkFx::decos(const text::engine::Paragraph& layout, std::size_t drawn_len, Point origin, float pixel_scale,
                   std::vector<text::decorations::PaintedDeco>& out) const {
  using text::decorations::PaintedDeco;
  const float s = pixel_scale;
  const float ox = origin.x;
  const float oy = origin.y;
  const std::span<const text::engine::Line> lines = layout.lines();
  for (const Entry& e : entries_) {
    const text::span::LinkPaint& paint = e.paint;
    for (const text::cursor::RangeBox& b : boxes(layout, drawn_len, e.start, e.end)) {
      const text::engine::Line* line = b.line < lines.size() ? &lines[b.line] : nullptr;
      const auto x0 = static_cast<float>(b.x0);
      const auto x1 = static_cast<float>(b.x1);
      if (paint.fill || paint.ring) {
        float top = std::round(oy + static_cast<float>(b.top));
        float bottom = std::round(oy + static_cast<float>(b.bottom));
        if (line != nullptr) {
          float ascent = 0.0F;
          float descent = 0.0F;
          for (const text::engine::Run& run : line->runs) {
            if (run.start >= e.end || run.end <= e.start) continue;
            ascent = std::max(ascent, run.ascent);
            descent = std::max(descent, std::fabs(run.descent));
          }
          if (ascent > 0.0F || descent > 0.0F) {
            top = std::round(oy + line->baseline - ascent - s);
            bottom = std::round(oy + line->baseline + descent + s);
          }
        }
        const float x = ox + x0 - e.pad * s;
        const float width = (x1 - x0) + 2.0F * e.pad * s;
        bool updated = false;
        const auto rounded = [](const PaintedDeco& d) { return d.radius > 0.0F; };
        if (e.merge) {
          // A box already outlined by a row of ringed spans takes the paint on all of them.
          bool outlined = false;
          bool left = false;
          bool right = false;
          for (const PaintedDeco& d : out) {
            if (!rounded(d) || !inside(d, x, x + width) || !overlaps(d, top, bottom)) continue;
            outlined = outlined || d.has_ring == 1;
            left = left || near(d.x, x);
            right = right || near(d.x + d.w, x + width);
          }
          if (outlined && left && right) {
            for (PaintedDeco& d : out) {
              if (rounded(d) && inside(d, x, x + width) && overlaps(d, top, bottom)) {
                paint_over(d, paint, s);
                updated = true;
              }
            }
          }
        }
        if (!updated) {
          for (PaintedDeco& d : out) {
            if (rounded(d) && near(d.x, x) && near(d.w, width) && overlaps(d, top, bottom)) {
              paint_over(d, paint, s);
              updated = true;
            }
          }
        }
        if (!updated) {
          PaintedDeco d;
          d.has_ring = paint.ring ? 1 : 0;
          if (paint.ring) {
            d.ring_color = paint.ring->color;
            d.ring_width = s * paint.ring->width;
          }
          d.x = x;
          d.y = top;
          d.w = width;
          d.h = bottom - top;
          d.fill = paint.fill.value_or(color::Color{0, 0, 0, 0});
          d.radius = 4.0F * s;
          d.last_byte = e.end == 0 ? 0 : e.end - 1;
          out.push_back(d);
        }
      }
      if (paint.underline && line != nullptr) {
        const float y = std::round(oy + line->baseline + 2.0F * s);
        const float thickness = std::max(s, 1.0F);
        float last = -0.01F;
        if (!line->runs.empty()) {
          float far = -std::numeric_limits<float>::infinity();
          for (const text::engine::Run& run : line->runs) far = std::max(far, line_left(*line) + run.x + run.advance);
          last = far - 0.01F;
        }
        // More text on the line: the underline stops at the link's rounded end, else at its edge.
        const float end = last > x1 ? std::round(x1) : std::ceil(x1 - 0.001F);
        const float x = std::round(std::round(x0) + ox);
        const float right = std::round(end + ox);
        bool found = false;
        for (PaintedDeco& d : out) {
          if (d.radius == 0.0F && near(d.x, x) && near(d.w, right - x) && near(d.y, y)) {
            d.fill = paint.underline_color;
            found = true;
          }
        }
        if (!found) {
          PaintedDeco d;
          d.x = x;
          d.y = y;
          d.w = right - x;
          d.h = thickness;
          d.fill = paint.underline_color;
          out.push_back(d);
        }
      }
    }
  }
}

}  // namespace kivra::runtime::links
