#include "kivra/text/line_break.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace kivra::edit::model {

float Block::indent_pt(float size) const {
  // std::fmax ignores a NaN operand; std::round rounds halves away from zero.
  const auto at_least = [](float value, float floor) { return std::fmax(std::round(value), floor); };
  switch (kind) {
    case Bullet:
    case Numbered:
      return at_least(size * 1.45F, 18.0F) * static_cast<float>(std::min<int>(level, 3) + 1);
    case Quote:
      return at_least(size * 1.1F, 14.0F);
    case Code:
      return at_least(size * 0.75F, 10.0F);
    default:
      return 0.0F;
  }
}

}  // namespace kivra::edit::model

namespace kivra::text::line_break {

namespace {

constexpr float kUnbounded = std::numeric_limits<float>::max();

struct LineLimit {
  std::size_t paragraph = 0;
  std::size_t line = 0;
  float limit = 0;
  friend bool operator==(const LineLimit&, const LineLimit&) = default;
};

bool is_chip(const engine::InlineBox& box) { return (box.id & CHIP_BOX) != 0; }
bool is_trailing(const engine::InlineBox& box) { return (box.id & 1U) != 0; }

// One breaking pass: every line gets its block's indent and its limit, or the limit the chip check
// forced on it. Answers the computed limit of each line broken.
std::vector<LineLimit> break_pass(const LineBreakParams& params, const std::vector<LineLimit>& forced,
                                  engine::Paragraph& layout) {
  const bool wraps = params.wrap_width.present();
  const float width = wraps ? params.wrap_width.width : kUnbounded;
  std::vector<LineLimit> limits;
  layout.begin_lines();
  std::size_t p = 0;
  std::size_t n = 0;
  for (;;) {
    const edit::model::Block* block = p < params.blocks.size() ? &params.blocks[p] : nullptr;
    const float indent = block ? std::round(params.scale * block->indent_pt(params.font_size)) : 0.0F;
    const bool code = block && block->kind == edit::model::Block::Code;
    const float available = wraps ? std::max(width - indent - (code ? indent : 0.0F), 1.0F) : kUnbounded;
    const float limit = std::min(available, width);
    limits.push_back({p, n, limit});
    float use = limit;
    for (const LineLimit& f : forced) {
      if (f.paragraph == p && f.line == n) use = f.limit;
    }
    if (!layout.next_line(indent, wraps ? std::optional<float>(use) : std::nullopt)) break;
    if (layout.lines().back().ends_by == engine::LineEnd::Explicit) {
      ++p;
      n = 0;
    } else {
      ++n;
    }
  }
  return limits;
}

// Looks for a chip that a line splits and forces a limit that keeps it whole; answers whether it
// added one.
bool check_chips(const engine::Paragraph& layout, const std::vector<LineLimit>& limits, std::vector<LineLimit>& forced) {
  const std::span<const engine::Line> lines = layout.lines();
  bool changed = false;
  std::optional<std::size_t> redone;  // a paragraph broken again anyway
  for (std::size_t i = 0; i < lines.size() && i < limits.size(); ++i) {
    const engine::Line& line = lines[i];
    const LineLimit& at = limits[i];
    if (redone == at.paragraph) continue;
    std::vector<std::size_t> chips;  // indices into the line's boxes
    for (std::size_t b = 0; b < line.boxes.size(); ++b) {
      if (is_chip(line.boxes[b])) chips.push_back(b);
    }
    const auto x_of = [&](std::size_t k) { return line.box_x[chips[k]]; };
    const auto box_of = [&](std::size_t k) -> const engine::InlineBox& { return line.boxes[chips[k]]; };
    for (std::size_t k = 0; k < chips.size(); ++k) {
      const engine::InlineBox& lead = box_of(k);
      if (is_trailing(lead)) continue;
      const std::uint64_t trailing_id = lead.id | 1U;
      std::optional<std::size_t> trailing;
      for (std::size_t t = 0; t < chips.size(); ++t) {
        if (box_of(t).id == trailing_id) trailing = t;
      }
      std::optional<float> limit;
      bool break_before = false;
      if (trailing) {
        if (x_of(*trailing) + box_of(*trailing).width <= at.limit + 0.5F) continue;
        break_before = true;
      } else if (x_of(k) >= 0.5F) {
        break_before = true;
      } else if (i + 1 < lines.size()) {
        // The chip opens the line and only its trailing box wrapped: widen the line to take it back.
        const engine::Line& next = lines[i + 1];
        for (std::size_t b = 0; b < next.boxes.size(); ++b) {
          if (next.boxes[b].id == trailing_id && next.box_x[b] < 0.5F) {
            limit = next.boxes[b].width + line.width + next.box_x[b] + 1.0F;
          }
        }
        if (!limit) continue;
      } else {
        continue;
      }
      if (break_before) {
        // A run of touching chips moves as a whole.
        std::size_t j = k;
        while (j >= 2 && is_trailing(box_of(j - 1)) &&
               std::abs(x_of(j - 1) + box_of(j - 1).width - x_of(j)) <= 0.5F && !is_trailing(box_of(j - 2)) &&
               (box_of(j - 2).id | 1U) == box_of(j - 1).id) {
          j -= 2;
        }
        if (x_of(j) < 0.5F) continue;  // the run opens the line: nothing can be done
        limit = x_of(j) + box_of(j).width / 2;
      }
      const LineLimit entry{at.paragraph, at.line, *limit};
      if (std::find(forced.begin(), forced.end(), entry) != forced.end()) continue;
      forced.push_back(entry);
      changed = true;
      redone = at.paragraph;
      break;
    }
  }
  return changed;
}

}  // namespace

std::size_t break_lines(const LineBreakParams& params, engine::Paragraph& layout) {
  const bool has_blocks = std::any_of(params.blocks.begin(), params.blocks.end(),
                                      [](const edit::model::Block& b) { return b.kind != edit::model::Block::Paragraph; });
  if (!has_blocks && params.pills.empty()) {
    const std::optional<float> width =
        params.wrap_width.present() ? std::optional<float>(params.wrap_width.width) : std::nullopt;
    layout.begin_lines();
    while (layout.next_line(0, width)) {
    }
    return 1;
  }
  const auto chip_boxes = static_cast<std::size_t>(
      std::count_if(layout.boxes().begin(), layout.boxes().end(), [](const engine::InlineBox& b) { return is_chip(b); }));
  std::vector<LineLimit> forced;
  std::vector<LineLimit> limits = break_pass(params, forced, layout);
  if (!params.wrap_width.present() || chip_boxes < 2) return 1;
  // Moving one chip can push another out; the passes are bounded by the chips.
  const std::size_t max_passes = chip_boxes | 1U;
  std::size_t passes = 1;
  while (passes < max_passes && check_chips(layout, limits, forced)) {
    limits = break_pass(params, forced, layout);
    ++passes;
  }
  return passes;
}

}  // namespace kivra::text::line_break
