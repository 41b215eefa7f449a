#include "kivra/text/decorations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivra/text/icon.hpp"
#include "kivra/text/line_break.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::text::decorations {

namespace {

float round_half(float v) { return std::round(v); }  // std::round keeps halves away from zero

float content_left(const engine::Line& line) { return line.start_x + line.offset; }

float run_left(const engine::Line& line, const engine::Run& run) { return content_left(line) + run.x; }

bool overlaps(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) { return a0 < b1 && b0 < a1; }

const span::Span* span_of(const engine::Run& run, std::span<const span::Span> spans) {
  if (run.brush == 0 || run.brush > spans.size()) return nullptr;
  return &spans[run.brush - 1U];
}

bool same_color(const Color& a, const Color& b) { return a == b; }

}  // namespace

void sort_for_paint(std::vector<PaintedDeco>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const PaintedDeco& a, const PaintedDeco& b) { return paint_key(a) < paint_key(b); });
}

void text_boxes(const engine::Paragraph& layout, std::uint32_t start, std::uint32_t end, std::vector<RangeBox>& out) {
  if (start >= end) return;
  struct Interval {
    float x0;
    float x1;
  };
  // Kept between calls: these run for every highlight and strike of every painted frame.
  thread_local std::vector<Interval> intervals;
  thread_local std::vector<Interval> merged;
  const auto lines = layout.lines();
  // Lines are in text order: only those from the first that ends after `start` can take part.
  const auto first = std::partition_point(lines.begin(), lines.end(), [&](const engine::Line& l) { return l.end <= start; });
  for (auto li = static_cast<std::size_t>(first - lines.begin()); li < lines.size() && lines[li].start < end; ++li) {
    const engine::Line& line = lines[li];
    if (!overlaps(line.start, line.end, start, end)) continue;
    intervals.clear();
    for (const engine::Run& run : line.runs) {
      const float left = run_left(line, run);
      // A cluster is the glyphs that share one first byte; its advance is theirs together.
      float pen = left;
      for (std::size_t g = 0; g < run.glyphs.size();) {
        const std::uint32_t cluster = run.glyphs[g].cluster;
        float advance = 0;
        for (; g < run.glyphs.size() && run.glyphs[g].cluster == cluster; ++g) advance += run.glyphs[g].advance;
        if (advance > 0 && cluster >= start && cluster < end) intervals.push_back({pen, pen + advance});
        pen += advance;
      }
    }
    std::stable_sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) { return a.x0 < b.x0; });
    merged.clear();
    for (const Interval& i : intervals) {
      if (!merged.empty() && i.x0 <= merged.back().x1 + 0.5F) {
        merged.back().x1 = std::max(merged.back().x1, i.x1);
      } else {
        merged.push_back(i);
      }
    }
    // A selected hard break shows as a little room after the line's text.
    if (line.ends_by == engine::LineEnd::Explicit && line.end > line.start && line.end - 1 < end) {
      float n = 0;
      for (const engine::Run& run : line.runs) {
        if (line.end - 1 >= run.start && line.end - 1 < run.end) n = 0.25F * (run.ascent + run.descent);
      }
      if (!merged.empty()) {
        merged.back().x1 += n;
      } else if (n > 0) {
        const float x = content_left(line) + line.width;
        merged.push_back({x, x + n});
      }
    }
    for (const Interval& i : merged) {
      if (i.x0 < i.x1) out.push_back({i.x0, line.top, i.x1, line.top + line.height, li});
    }
  }
}

}  // namespace kivra::text::decorations

namespace kivra::text {

using namespace decorations;

void TextSystem::decorations_with_rings(const Layout& layout, std::span<const span::Span> spans,
                                        std::span<const RingEntry> rings, float origin_x, float origin_y,
                                        std::vector<PaintedDeco>& out, float scale) const {
  if (std::none_of(spans.begin(), spans.end(), [](const span::Span& s) { return s.background || s.underline; })) return;
  const float radius = 4 * scale;
  const float thickness = std::max(scale, 1.0F);
  std::optional<std::size_t> last_background;
  for (const engine::Line& line : layout.lines()) {
    float content_end = 0;
    for (const engine::Run& run : line.runs) content_end = std::max(content_end, run_left(line, run) + run.advance);
    content_end -= 0.01F;
    for (const engine::Run& run : line.runs) {
      const span::Span* sp = span_of(run, spans);
      if (!sp) continue;
      const float x0 = run_left(line, run) + origin_x;
      if (sp->background) {
        PaintedDeco d;
        for (auto it = rings.rbegin(); it != rings.rend(); ++it) {
          if (it->width > 0 && overlaps(it->start, it->end, sp->start, sp->end)) {
            d.has_ring = 1;
            d.ring_color = it->color;
            d.ring_width = it->width * scale;
            break;
          }
        }
        const float unit = run.cap_height > 0 ? run.cap_height : 0.7F * run.size;
        const float b = line.baseline + origin_y;
        const float top = round_half(b - 1.35F * unit);
        const float bottom = round_half(b + 0.55F * unit);
        const float p = sp->pad * scale;
        const float left = round_half(x0 - p);
        const float right = round_half(x0 + run.advance + p);
        d.x = left;
        d.y = top;
        d.w = right - left;
        d.h = bottom - top;
        d.fill = *sp->background;
        d.radius = radius;
        d.last_byte = std::min(sp->end, run.end) > 0 ? std::min(sp->end, run.end) - 1 : 0;
        PaintedDeco* kept = last_background ? &out[*last_background] : nullptr;
        const bool merges = kept && same_color(kept->fill, d.fill) && kept->has_ring == d.has_ring &&
                            (!d.has_ring || (same_color(kept->ring_color, d.ring_color) && kept->ring_width == d.ring_width)) &&
                            std::abs(kept->radius - radius) <= 0.001F && kept->y < bottom && top < kept->y + kept->h &&
                            std::abs(kept->x + kept->w - (left + 2 * p)) <= 1.5F;
        if (merges) {
          // The taller piece (a fallback font's, say) sets the height of the whole box.
          if (d.h > kept->h) {
            kept->y = d.y;
            kept->h = d.h;
          }
          kept->w = left + d.w - kept->x;
          kept->last_byte = std::max(kept->last_byte, d.last_byte);
        } else {
          last_background = out.size();
          out.push_back(d);
        }
      }
      if (sp->underline && sp->underline->a > 0) {
        const float run_end = run_left(line, run) + run.advance;
        const float end = run_end < content_end ? round_half(run_end) : std::ceil(run_end - 0.001F);
        PaintedDeco d;
        d.x = round_half(round_half(run_left(line, run)) + origin_x);
        d.y = round_half(line.baseline + origin_y + 2 * scale);
        d.w = round_half(end + origin_x) - d.x;
        d.h = thickness;
        d.fill = *sp->underline;
        out.push_back(d);
      }
    }
  }
}

void TextSystem::highlight_decorations(const Layout& layout, std::span<const span::TextHighlight> highlights,
                                       std::uint32_t visible_end, float origin_x, float origin_y,
                                       std::vector<PaintedDeco>& out, float scale) const {
  std::vector<RangeBox> boxes;
  const auto lines = layout.lines();
  for (const span::TextHighlight& hl : highlights) {
    const std::uint32_t end = std::min(visible_end, hl.end);
    if (end <= hl.start || (hl.fill.a <= 0 && !hl.border)) continue;
    const float p = hl.pad * scale;
    boxes.clear();
    text_boxes(layout, hl.start, end, boxes);
    std::optional<std::size_t> previous;
    std::size_t previous_line = 0;
    for (const RangeBox& box : boxes) {
      if (box.x1 - box.x0 <= 0) continue;
      float top = round_half(origin_y + box.top);
      float bottom = round_half(origin_y + box.bottom);
      const engine::Line& line = lines[box.line];
      float asc = 0;
      float desc = 0;
      for (const engine::Run& run : line.runs) {
        if (!overlaps(run.start, run.end, hl.start, end)) continue;
        asc = std::max(asc, run.ascent);
        desc = std::max(desc, std::abs(run.descent));
      }
      if (asc > 0 || desc > 0) {
        const float b = line.baseline + origin_y;
        top = round_half(b - asc - scale);
        bottom = round_half(b + desc + scale);
      }
      const float x = origin_x + box.x0 - p;
      const float w = box.x1 - box.x0 + 2 * p;
      const float h = std::max(bottom - top, 0.0F);
      if (previous && previous_line == box.line && std::abs(out[*previous].x + out[*previous].w - (x + 2 * p)) <= 1) {
        PaintedDeco& kept = out[*previous];
        if (h > kept.h) {
          kept.y = top;
          kept.h = h;
        }
        kept.w = x + w - kept.x;
        continue;
      }
      PaintedDeco d;
      if (hl.border) {
        d.has_ring = 1;
        d.ring_color = *hl.border;
        d.ring_width = hl.ring_width * scale;
      }
      d.x = x;
      d.y = top;
      d.w = w;
      d.h = h;
      d.fill = hl.fill;
      d.radius = 4 * scale;
      d.last_byte = end - 1;
      previous = out.size();
      previous_line = box.line;
      out.push_back(d);
    }
  }
}

void TextSystem::strike_decorations(const Layout& layout, std::span<const span::Span> spans,
                                    std::span<const StrikeEntry> strikes, const Color& fallback, float origin_x,
                                    float origin_y, float scale, std::vector<PaintedDeco>& out) const {
  const float base = std::max(round_half(scale), 1.0F);
  std::vector<RangeBox> boxes;
  const auto lines = layout.lines();
  for (const StrikeEntry& strike : strikes) {
    if (strike.start >= strike.end) continue;
    Color colour = fallback;
    if (strike.color) {
      colour = *strike.color;
    } else {
      for (const span::Span& sp : spans) {
        if (sp.color && sp.start <= strike.start && sp.end >= strike.end) {
          colour = *sp.color;
          break;
        }
      }
    }
    boxes.clear();
    text_boxes(layout, strike.start, strike.end, boxes);
    for (const RangeBox& box : boxes) {
      if (box.x1 - box.x0 <= 0 || box.line >= lines.size()) continue;
      const engine::Line& line = lines[box.line];
      float offset = 0.25F * (line.baseline - line.top);
      float thickness = base;
      if (!line.runs.empty()) {
        const engine::Run& first = line.runs.front();
        offset = first.strike_offset != 0 ? first.strike_offset : 0.32F * first.ascent;
        thickness = std::max(round_half(std::max(first.strike_size, scale)), 1.0F);
      }
      PaintedDeco d;
      d.x = origin_x + box.x0;
      d.y = round_half(line.baseline + origin_y - offset);
      d.w = box.x1 - box.x0;
      d.h = thickness;
      d.fill = colour;
      out.push_back(d);
    }
  }
}

}  // namespace kivra::text

namespace kivra::text::pill_chips {

namespace {

bool is_chip(const engine::InlineBox& box) { return (box.id & CHIP_BOX) != 0; }
std::size_t chip_index(const engine::InlineBox& box) { return static_cast<std::size_t>((box.id - CHIP_BOX) / 2); }
bool is_trailing(const engine::InlineBox& box) { return (box.id & 1U) != 0; }

}  // namespace

void pill_chips(const engine::Paragraph& layout, std::span<const span::PillChip> chips, float origin_x,
                float origin_y, const color::Color& default_fill, std::vector<decorations::PaintedDeco>& out,
                std::vector<PillIcon>& icons, float font_size, float scale) {
  if (chips.empty() || layout.lines().empty()) return;
  const float s = font_size;
  const float k = scale;
  const float m = k * std::max(0.12F * s, 1.5F);
  const float p = k * std::max(0.36F * s, 3.0F);
  const float q = std::max(std::round(k * std::round(0.95F * s)), 1.0F);
  const auto text_length = static_cast<std::uint32_t>(layout.text().size());
  struct Listed {
    std::size_t chip;
    std::optional<std::size_t> leading;  // index into the line's boxes
  };
  std::vector<Listed> listed;
  for (const engine::Line& line : layout.lines()) {
    const float line_start = line.start_x + line.offset;
    const float line_end = line_start + line.width;
    const auto box_x = [&](std::size_t b) { return line_start + line.box_x[b]; };
    listed.clear();
    std::vector<std::size_t> leading_boxes;
    for (std::size_t b = 0; b < line.boxes.size(); ++b) {
      if (is_chip(line.boxes[b]) && !is_trailing(line.boxes[b]) && chip_index(line.boxes[b]) < chips.size()) {
        leading_boxes.push_back(b);
      }
    }
    std::stable_sort(leading_boxes.begin(), leading_boxes.end(),
                     [&](std::size_t a, std::size_t b) { return line.box_x[a] < line.box_x[b]; });
    for (std::size_t b : leading_boxes) listed.push_back({chip_index(line.boxes[b]), b});
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const std::uint32_t end = std::min(chips[i].end, text_length);
      if (!(chips[i].start < line.start && line.start < end)) continue;
      if (std::none_of(listed.begin(), listed.end(), [&](const Listed& l) { return l.chip == i; })) listed.push_back({i, {}});
    }
    for (const Listed& item : listed) {
      const span::PillChip& chip = chips[item.chip];
      const std::uint32_t label_end = std::min(chip.end, text_length);
      std::optional<std::size_t> trailing;
      for (std::size_t b = 0; b < line.boxes.size(); ++b) {
        if (is_chip(line.boxes[b]) && is_trailing(line.boxes[b]) && chip_index(line.boxes[b]) == item.chip) trailing = b;
      }
      float gmin = std::numeric_limits<float>::infinity();
      float gmax = -std::numeric_limits<float>::infinity();
      float asc = 0;
      float desc = 0;
      bool glyphs = false;
      for (const engine::Run& run : line.runs) {
        if (!(run.start < label_end && chip.start < run.end)) continue;
        glyphs = true;
        gmin = std::min(gmin, line_start + run.x);
        gmax = std::max(gmax, line_start + run.x + run.advance);
        asc = std::max(asc, run.ascent);
        desc = std::max(desc, std::abs(run.descent));
      }
      const auto trailing_right = [&] { return box_x(*trailing) + line.boxes[*trailing].width - m; };
      const bool trailing_at_label = trailing && glyphs && std::abs(box_x(*trailing) - gmax) < 1;
      float left = 0;
      float right = 0;
      bool rtl = false;
      if (item.leading) {
        const float lx = box_x(*item.leading);
        const float lw = line.boxes[*item.leading].width;
        if (!glyphs) {
          left = lx + m;
          right = trailing ? trailing_right() : line_end;
        } else if (std::abs(lx - gmax) < 1) {
          rtl = true;
          left = gmin - p;
          right = trailing && trailing_at_label ? trailing_right() : lx + lw - m;
        } else {
          left = std::max(gmin - (lw - m), lx + m);
          right = trailing_at_label ? trailing_right() : trailing ? gmax + p : line_end;
        }
      } else {
        if (!glyphs) continue;
        left = std::min(gmin, line_start);
        right = trailing_at_label ? trailing_right() : trailing ? gmax + p : line_end;
      }
      if (item.leading && !glyphs) {
        asc = 0.95F * s * k;
        desc = 0.25F * s * k;
      }
      const float b = line.baseline + origin_y;
      const float top = std::round(b - asc - k);
      const float bottom = std::round(b + desc + k);
      decorations::PaintedDeco d;
      d.x = std::round(left + origin_x);
      d.y = top;
      d.w = std::round(std::max(right - left, 0.0F));
      d.h = bottom - top;
      d.fill = chip.fill.value_or(default_fill);
      d.radius = std::min(5 * k, d.h / 2);
      out.push_back(d);
      if (chip.icon && item.leading) {
        const float x = rtl ? std::round(d.x + d.w - p - q) : std::round(d.x + p);
        icons.push_back({chip.icon, x, std::round((top + bottom - q) / 2), static_cast<std::uint32_t>(q), chip.text_color});
      }
    }
  }
}

}  // namespace kivra::text::pill_chips
