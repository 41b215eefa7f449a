#include "kivra/runtime/paint/highlight.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/text/cursor.hpp"

namespace kivra::runtime::selectable {

namespace {

bool plain_fill(const render::Instance& i) { return i.kind() == 0.0F && i.params[3] == 1.0F; }

float bottom(const render::Instance& i) { return i.rect[1] + i.rect[3]; }

float overlap(const render::Vec4& a, const render::Vec4& b) {
  return std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]);
}

}  // namespace

void push_field_selection(std::vector<render::Instance>& out, const render::Vec4& box, const HighlightStyle& style) {
  out.push_back(paint_helpers::rect_inst(box, style.colour, style.clip, style.fade, 2.0F * style.radius * style.scale));
}

void push_selection(std::vector<render::Instance>& out, const render::Vec4& box, const HighlightStyle& style) {
  const float r = 2.0F * style.radius * style.scale;
  const float gap_limit = 40.0F * style.radius * style.scale;
  const std::size_t lowest = out.size() > 256 ? out.size() - 256 : 0;
  const auto other_fill = [&](const render::Instance& i) { return plain_fill(i) && i.fill != style.colour && i.fill[3] > 0.0F; };
  for (std::size_t at = out.size(); at > lowest;) {
    render::Instance& p = out[--at];
    if (!plain_fill(p) || p.fill != style.colour || p.clip != style.clip || p.radii != render::Vec4{r, r, r, r}) continue;
    const float gap = box[0] - (p.rect[0] + p.rect[2]);
    if (gap < -1.0F || gap > gap_limit || overlap(p.rect, box) <= 0.6F * std::min(p.rect[3], box[3])) continue;
    const bool covered = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(at) + 1, out.end(), other_fill);
    const float top = std::min(p.rect[1], box[1]);
    const float low = std::max(bottom(p), box[1] + box[3]);
    if (!covered) {
      p.rect = {p.rect[0], top, std::max(p.rect[0], box[0] + box[2]) - p.rect[0], low - top};
    } else {
      // Another colour lies over the partner: this box starts where the partner ends.
      const float x = std::min(p.rect[0] + p.rect[2], box[0]);
      out.push_back(paint_helpers::rect_inst({x, top, box[0] + box[2] - x, low - top}, style.colour, style.clip, style.fade, r));
    }
    return;
  }
  render::Vec4 n = box;
  for (std::size_t at = out.size(); at > lowest;) {
    const render::Instance& q = out[--at];
    if (!other_fill(q)) continue;
    if (n[0] - gap_limit <= q.rect[0] && q.rect[0] < n[0] && n[0] < q.rect[0] + q.rect[2] && q.rect[3] <= 1.8F * n[3] &&
        overlap(q.rect, n) > 0.6F * n[3]) {
      const float top = std::min(q.rect[1], n[1]);
      const float low = std::max(bottom(q), n[1] + n[3]);
      n = {q.rect[0], top, n[0] + n[2] - q.rect[0], low - top};
      break;
    }
  }
  out.push_back(paint_helpers::rect_inst(n, style.colour, style.clip, style.fade, r));
}

}  // namespace kivra::runtime::selectable
