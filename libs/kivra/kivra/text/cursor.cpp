#include "kivra/text/cursor.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <span>

namespace kivra::text::cursor {

namespace {

using engine::Line;
using engine::Paragraph;

constexpr std::uint64_t kChipBit = std::uint64_t{1} << 62;

bool is_chip(const engine::InlineBox& box) { return (box.id & kChipBit) != 0; }

// One cluster of a line as the walks see it: x is its left edge with the line's alignment offset
// and indent. A line that ends with a line feed gets a cluster of no width for it at its end, so
// that carets and selections around the break know their line.
struct Cluster {
  float x = 0;
  float advance = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool rtl = false;
  bool newline = false;
  std::uint32_t line = 0;
  float leading() const { return rtl ? x + advance : x; }
  float trailing() const { return rtl ? x : x + advance; }
};

float line_left(const Line& line) { return line.offset + line.start_x; }

// The whole advance of a line, trailing white space and chip boxes included.
float line_advance(const Line& line) {
  float advance = 0;
  for (const engine::Run& run : line.runs) advance += run.advance;
  for (const engine::InlineBox& box : line.boxes) advance += box.width;
  return advance;
}

bool is_break_byte(char c) { return c == '\n' || c == '\r'; }

// Where the line feed that ends a line starts ("\r\n" counts as one break).
std::uint32_t newline_start(std::string_view text, const Line& line) {
  std::uint32_t at = line.end - 1;
  if (at > line.start && text[at] == '\n' && text[at - 1] == '\r') --at;
  return at;
}

bool ends_with_newline(const Line& line) { return line.ends_by == engine::LineEnd::Explicit && line.end > line.start; }

void line_clusters(const Paragraph& layout, std::uint32_t index, std::vector<Cluster>& out) {
  const Line& line = layout.lines()[index];
  const std::string_view text = layout.text();
  const float left = line_left(line);
  const std::size_t first = out.size();
  std::vector<std::uint32_t> starts;
  for (const engine::Run& run : line.runs) {
    starts.clear();
    for (const engine::Glyph& g : run.glyphs) starts.push_back(g.cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // The line feed inside a run draws nothing and belongs to no glyph's cluster.
    std::uint32_t run_end = run.end;
    while (run_end > run.start && (starts.empty() || run_end - 1 > starts.back()) &&
           is_break_byte(text[run_end - 1])) {
      --run_end;
    }
    const bool rtl = (run.level & 1) != 0;
    float pen = left + run.x;
    for (std::size_t g = 0; g < run.glyphs.size();) {
      const std::uint32_t cluster = run.glyphs[g].cluster;
      float advance = 0;
      for (; g < run.glyphs.size() && run.glyphs[g].cluster == cluster; ++g) advance += run.glyphs[g].advance;
      const auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
      const std::uint32_t end = next == starts.end() ? std::max(run_end, cluster + 1) : *next;
      out.push_back({pen, advance, cluster, end, rtl, false, index});
      pen += advance;
    }
  }
  if (ends_with_newline(line)) {
    const Cluster feed{layout.rtl() ? left : left + line_advance(line), 0, newline_start(text, line), line.end,
                       layout.rtl(), true, index};
    if (layout.rtl()) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(first), feed);
    } else {
      out.push_back(feed);
    }
  }
}

std::vector<Cluster> all_clusters(const Paragraph& layout) {
  std::vector<Cluster> out;
  for (std::uint32_t i = 0; i < layout.lines().size(); ++i) line_clusters(layout, i, out);
  return out;
}

const Cluster* cluster_holding(std::span<const Cluster> clusters, std::uint32_t byte) {
  for (const Cluster& c : clusters) {
    if (c.start <= byte && byte < c.end) return &c;
  }
  return nullptr;
}

float line_bottom(const Line& line) { return line.top + line.height; }

// The line feed's extension of a selection: a quarter of the run's ascent plus descent.
float newline_extension(const Line& line) {
  if (!ends_with_newline(line)) return 0;
  for (const engine::Run& run : line.runs) {
    if (run.start <= line.end - 1 && line.end - 1 < run.end) return 0.25F * (run.ascent + run.descent);
  }
  return 0;
}

std::uint32_t line_at_y(std::span<const Line> lines, double y) {
  if (y < 0) return 0;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    if (lines[i].top <= y && y <= line_bottom(lines[i])) return i;
  }
  return static_cast<std::uint32_t>(lines.size() - 1);
}

}  // namespace

CaretRect cursor_geometry(Cursor cursor, const Paragraph& layout, float width) {
  const std::span<const Line> lines = layout.lines();
  if (lines.empty()) return {0, 0, width, 0};
  const std::uint32_t offset = std::min<std::uint32_t>(cursor.offset, static_cast<std::uint32_t>(layout.text().size()));
  const std::vector<Cluster> clusters = all_clusters(layout);
  const Cluster* before = offset > 0 ? cluster_holding(clusters, offset - 1) : nullptr;
  const Cluster* after = cluster_holding(clusters, offset);
  double x = 0;
  std::uint32_t line = 0;
  if (before && after && lines[before->line].top != lines[after->line].top) {
    // Between two lines: a hard break always puts the caret on the next one; at a soft break the
    // affinity decides, with the roles swapped in right-to-left text.
    const bool next = lines[before->line].ends_by == engine::LineEnd::Explicit ||
                      (before->rtl ? cursor.upstream : !cursor.upstream);
    x = next ? after->leading() : before->trailing();
    line = next ? after->line : before->line;
  } else if (before && !before->newline && (cursor.upstream || !after)) {
    x = before->trailing();
    line = before->line;
  } else if (after) {
    x = after->leading();
    line = after->line;
  } else {
    const Paragraph::Caret caret = layout.caret(offset);
    x = caret.x;
    line = line_at_y(lines, caret.top + caret.height / 2);
  }
  CaretRect rect{x, lines[line].top, x + width, line_bottom(lines[line])};

  // A caret at a chip's offset sits at the chip's edge, not inside its label.
  std::vector<std::uint64_t> ids;
  for (const engine::InlineBox& box : layout.boxes()) {
    if (is_chip(box) && box.index == offset) ids.push_back(box.id);
  }
  if (ids.empty()) return rect;
  const double mid = (rect.y0 + rect.y1) / 2;
  const auto on = std::find_if(lines.begin(), lines.end(),
                               [&](const Line& l) { return l.top <= mid && mid <= line_bottom(l); });
  if (on == lines.end()) return rect;
  std::vector<std::size_t> found;
  for (std::size_t b = 0; b < on->boxes.size(); ++b) {
    if (std::find(ids.begin(), ids.end(), on->boxes[b].id) != ids.end()) found.push_back(b);
  }
  if (found.empty()) return rect;
  std::stable_sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) { return on->box_x[a] < on->box_x[b]; });
  const float left = line_left(*on);
  double snapped = 0;
  const auto trailing = std::find_if(found.begin(), found.end(), [&](std::size_t b) { return (on->boxes[b].id & 1U) != 0; });
  if (trailing != found.end()) {
    snapped = left + on->box_x[*trailing] + on->boxes[*trailing].width;
  } else {
    const engine::InlineBox& box = on->boxes[found.front()];
    const double box_x = left + on->box_x[found.front()];
    const auto run = std::find_if(on->runs.begin(), on->runs.end(),
                                  [&](const engine::Run& r) { return r.start <= box.index && box.index < r.end; });
    if (run == on->runs.end() || std::abs(box_x + box.width - (left + run->x)) <= 1.0) {
      snapped = box_x;
    } else {
      snapped = left + run->x - box.width;
    }
  }
  return {snapped, rect.y0, snapped + (rect.x1 - rect.x0), rect.y1};
}

Cursor cursor_from_point(const Paragraph& layout, float x, float y) {
  const std::span<const Line> lines = layout.lines();
  if (lines.empty()) return {};
  const Line& first = lines.front();
  const Line& last = lines.back();
  const auto content_start = [](const Line& line) { return line_left(line); };
  const auto content_end = [](const Line& line) { return line_left(line) + line_advance(line); };
  const Line* line = &last;
  if (y <= first.top) {
    line = &first;
  } else if (y < line_bottom(last)) {
    for (const Line& candidate : lines) {
      if (candidate.top <= y && y < line_bottom(candidate)) {
        line = &candidate;
        break;
      }
    }
  }
  const bool beyond = x > content_end(*line);
  const bool plain = layout.boxes().empty() &&
                     std::none_of(lines.begin(), lines.end(), [](const Line& l) { return l.start_x != 0; });
  if (plain) {
    // The engine knows the clusters; its answer is placed on the chosen line's row.
    const std::uint32_t offset = layout.hit_test(x, line->top + line->height / 2);
    return {offset, offset == line->end && offset > line->start, beyond};
  }
  if (y <= first.top && x <= content_start(first)) return {0, false, false};
  if (y >= line_bottom(last) && x >= content_end(last)) return {last.end, true, true};
  if (x <= content_start(*line)) return {line->start, false, false};
  // A chip box answers the offset it stands at: before its label, or after it.
  for (std::size_t i = 0; i < line->boxes.size(); ++i) {
    if (!is_chip(line->boxes[i])) continue;
    const float left = content_start(*line) + line->box_x[i];
    if (left <= x && x <= left + line->boxes[i].width) {
      return {line->boxes[i].index, (line->boxes[i].id & 1U) != 0, beyond};
    }
  }
  std::vector<Cluster> clusters;
  line_clusters(layout, static_cast<std::uint32_t>(line - lines.data()), clusters);
  for (const Cluster& c : clusters) {
    if (c.x + c.advance < x) continue;
    const bool right_half = x > c.x + c.advance / 2;
    if (c.rtl) return right_half ? Cursor{c.start, false, beyond} : Cursor{c.end, true, beyond};
    // A line feed's cluster keeps the caret before the break whichever half is hit.
    if (right_half && !c.newline) return {c.end, true, beyond};
    return {c.start, false, beyond};
  }
  // Right of a line's text the caret goes before its line feed; on the last line, to the end.
  if (ends_with_newline(*line)) return {newline_start(layout.text(), *line), false, beyond};
  return {line->end, true, beyond};
}

std::vector<RangeBox> range_boxes(const Paragraph& layout, std::uint32_t start, std::uint32_t end, bool pills) {
  std::vector<RangeBox> out;
  const std::span<const Line> lines = layout.lines();
  if (start >= end || lines.empty()) return out;
  const auto box_of = [&](std::uint32_t index, double x0, double x1) {
    return RangeBox{x0, lines[index].top, x1, line_bottom(lines[index]), index};
  };

  if (layout.boxes().empty()) {
    const CaretRect from = cursor_geometry({start, false, false}, layout, 0);
    const CaretRect to = cursor_geometry({end, true, false}, layout, 0);
    const std::uint32_t first = line_at_y(lines, (from.y0 + from.y1) / 2);
    const std::uint32_t last = line_at_y(lines, (to.y0 + to.y1) / 2);
    if (first > last) return out;
    std::vector<Cluster> clusters;
    for (std::uint32_t i = first; i <= last; ++i) {
      const Line& line = lines[i];
      const float n = newline_extension(line);
      const float advance = line_advance(line);
      if (i != first && i != last) {
        out.push_back(box_of(i, line_left(line), line_left(line) + advance + n));
        continue;
      }
      clusters.clear();
      line_clusters(layout, i, clusters);
      std::optional<std::pair<double, double>> open;
      bool covered = false;
      for (const Cluster& c : clusters) {
        if (start <= c.start && c.start < end) {
          if (!open) open.emplace(c.x, c.x);
          open->second = c.x + c.advance;
          covered = true;
        } else if (open) {
          out.push_back(box_of(i, open->first, open->second));
          open.reset();
        }
      }
      if (open) {
        // The line feed shows as a small extension; a selected empty line keeps a small box.
        if (i != last || (covered && advance == 0)) open->second += n;
        out.push_back(box_of(i, open->first, open->second));
      }
    }
    std::erase_if(out, [](const RangeBox& b) { return b.x0 == b.x1; });
    return out;
  }

  std::vector<Cluster> clusters;
  std::vector<std::pair<double, double>> spans;
  const auto inside = [&](std::uint32_t byte) { return start <= byte && byte < end; };
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (!(line.start < end && start < line.end)) continue;
    spans.clear();
    clusters.clear();
    line_clusters(layout, i, clusters);
    for (const Cluster& c : clusters) {
      if (c.advance > 0 && inside(c.start)) spans.emplace_back(c.x, c.x + c.advance);
    }
    if (pills) {
      for (std::size_t b = 0; b < line.boxes.size(); ++b) {
        const engine::InlineBox& box = line.boxes[b];
        if (!is_chip(box) || box.width <= 0) continue;
        const bool trailing = (box.id & 1U) != 0;
        if (trailing ? (box.index > 0 && inside(box.index - 1)) : inside(box.index)) {
          const double x = line_left(line) + line.box_x[b];
          spans.emplace_back(x, x + box.width);
        }
      }
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
    std::vector<std::pair<double, double>> merged;
    for (const auto& s : spans) {
      if (!merged.empty() && s.first <= merged.back().second + 0.5) {
        merged.back().second = std::max(merged.back().second, s.second);
      } else {
        merged.push_back(s);
      }
    }
    const float n = ends_with_newline(line) && line.end - 1 < end ? newline_extension(line) : 0.0F;
    if (!merged.empty()) {
      merged.back().second += n;
    } else if (n > 0) {
      const double line_end = line_left(line) + line_advance(line);
      merged.emplace_back(line_end, line_end + n);
    }
    for (const auto& [x0, x1] : merged) {
      if (x0 < x1) out.push_back(box_of(i, x0, x1));
    }
  }
  return out;
}

}  // namespace kivra::text::cursor
