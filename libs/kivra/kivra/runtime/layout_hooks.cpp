#include "kivra/runtime/layout_hooks.hpp"

#include "kivra/text/run.hpp"

#include "kivra/runtime/commit/prepare.hpp"

#include <algorithm>

#include "base/panic.hpp"

namespace kivra::runtime {

namespace anchor {

std::optional<std::uint32_t> anchor_index(const layout_pass::LayoutScene& nodes, std::size_t count,
                                          std::uint32_t node, const el::Anchor& spec) {
  (void)node;
  if (spec.key.empty()) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (nodes.name(i) == spec.key) return i;
  }
  return std::nullopt;
}

layout_pass::Rect zoomed_rect(const layout_pass::Rect& r, float zoom) {
  return layout_pass::Rect{r.x0 * zoom, r.y0 * zoom, r.x1 * zoom, r.y1 * zoom};
}

el::Anchor zoomed_gap(const el::Anchor& spec, float zoom) {
  el::Anchor out = spec;
  out.gap = spec.gap * zoom;
  return out;
}

float anchor_zoom(const layout_pass::LayoutScene& nodes, std::size_t count, std::uint32_t node) {
  const el::Anchor* spec = nodes.anchor(node);
  if (spec == nullptr || node == 0 || nodes.node_scale(node) != 1.0F) return 1.0F;
  const auto target = anchor_index(nodes, count, node, *spec);
  if (!target) return 1.0F;
  float zoom = 1.0F;
  for (auto p = nodes.parent(*target); p; p = nodes.parent(*p)) zoom *= nodes.node_scale(*p);
  return zoom;
}

void place_layouts(const kivra_layout::store::LayoutStore& slots, layout_pass::LayoutScene& nodes) {
  for (std::uint32_t i = 0; i < nodes.node_count(); ++i) {
    const kivra_layout::store::RetainedSlot& s = slots.slot(nodes.slot(i));
    layout_pass::NodeLayout& l = nodes.layout(i);
    l.location[0] = s.location[0];
    l.location[1] = s.location[1];
    l.size[0] = s.size[0];
    l.size[1] = s.size[1];
    std::copy(std::begin(s.content_insets), std::end(s.content_insets), std::begin(l.insets));
    float x = s.location[0];
    float y = s.location[1];
    if (const auto p = nodes.parent(i)) {
      x += nodes.layout(*p).absolute.x0;
      y += nodes.layout(*p).absolute.y0;
    }
    l.absolute = layout_pass::Rect{x, y, x + s.size[0], y + s.size[1]};
  }
}

}  // namespace anchor

namespace sticky {

layout_pass::Rect anchored_target(layout_pass::LayoutScene& nodes, std::size_t count, std::uint32_t target,
                                  float window_width, float window_height) {
  (void)count;
  return nodes.shown(target, window_width, window_height);
}

}  // namespace sticky

namespace flatten {

kivra_layout::style::CompactStyle fitted(const layout_pass::FitSpec& spec, const kivra_layout::style::CompactStyle& base,
                                         float ratio, float width, float height) {
  (void)spec;
  if (!(ratio > 0)) return base;
  return fitted(base, ratio, width, height);
}

}  // namespace flatten

namespace relayout {

LaidOutText lay_out_text(text::TextSystem& text, const el::text_spec::TextSpec& spec, float width, float s,
                         text_layout::ElisionScratch& scratch) {
  // An element drawing one grapheme of a shared run takes the run's layout when its offset starts
  // one of the run's graphemes, so that it shows the glyphs the whole shaped text has there.
  if (spec.extras && spec.extras->run && spec.extras->run->text) {
    const el::text_spec::RunPart& part = *spec.extras->run;
    const auto run = text.run_layout(*part.text, part.hash, spec.font, s);
    if (run->x(static_cast<std::uint32_t>(part.piece)).has_value()) return LaidOutText{run->layout, std::nullopt};
  }
  // A NaN width counts as 0.
  const float max_width = (width > 0.0F ? width : 0.0F) * s;
  const text::hash::WrapWidth wrap = spec.wrap ? text::hash::WrapWidth::of(max_width) : text::hash::WrapWidth::none();
  text::SharedLayout full = text.layout_for_spec(spec, wrap, text_layout::layout_alignment(spec), s);
  if (spec.truncate && full->width() > max_width + 0.5F) {
    text_layout::ElidedLayout elided = text_layout::truncated(text, spec, s, max_width, scratch);
    return LaidOutText{std::move(elided.layout), elided.elision};
  }
  if (auto elided = text_layout::limit_lines(text, spec, *full, s, max_width, scratch)) {
    return LaidOutText{std::move(elided->layout), elided->elision};
  }
  return LaidOutText{std::move(full), std::nullopt};
}

void lay_out_text(layout_pass::LayoutScene& nodes, std::uint32_t node, float width) { nodes.lay_out_text(node, width); }

void lay_out_text_in_place(layout_pass::LayoutScene& nodes, std::uint32_t node) {
  const layout_pass::NodeLayout& l = nodes.layout(node);
  const float width = l.size[0] - l.insets[0] - l.insets[2];
  // A NaN width counts as none.
  nodes.lay_out_text(node, width > 0.0F ? width : 0.0F);
}

namespace {

void mark_up(std::uint32_t k, std::span<const std::uint32_t> parents, std::vector<std::uint8_t>& marks) {
  for (std::uint32_t at = k; at != types::none_position && marks.at(at) == 0; at = parents[at]) {
    marks[at] = 1;
    if (parents[at] != types::none_position && parents[at] >= at) base::fatal("relayout spans: a parent after its child");
  }
}

}  // namespace

void build_relayout_spans(std::span<const std::uint8_t> taken, std::span<const std::uint32_t> parents,
                          std::span<const std::uint32_t> list_positions, std::vector<std::uint8_t>& marks,
                          std::vector<runtime::memo_reuse::ReusedSpan>& out) {
  out.clear();
  const auto n = static_cast<std::uint32_t>(parents.size());
  if (taken.size() < n) base::fatal("relayout spans: a position past the runtime's list");
  marks.assign(n, 0);
  for (const std::uint32_t at : list_positions) mark_up(at, parents, marks);
  auto parent = [&](std::uint32_t k) { return parents[k]; };
  for (std::uint32_t k = 0; k < n; ++k) {
    if (taken[k] == 0) {
      mark_up(k, parents, marks);
    } else if (k + 1 < n && parent(k + 1) == k) {
      const std::uint32_t p = parent(k);
      const bool top = k == 0 || p == 0 || (p != types::none_position && parent(p) == 0);
      if (top) marks[k] = 1;
    }
  }
  for (std::uint32_t k = 0; k < n;) {
    if (taken[k] == 0) {
      ++k;
      continue;
    }
    std::uint32_t m = 1;
    if (marks[k] == 0) {
      while (k + m < n && parent(k + m) != types::none_position && parent(k + m) >= k) ++m;
    }
    out.push_back(runtime::memo_reuse::ReusedSpan{k, k, m, true, true});
    k += m;
  }
}

void build_relayout_spans(const layout_pass::LayoutScene& nodes, std::vector<runtime::memo_reuse::ReusedSpan>& out) {
  (void)nodes;
  out.clear();
}

}  // namespace relayout

namespace memo_reuse {

void restore_moved_nodes(layout_pass::LayoutScene& nodes) { (void)nodes; }

}  // namespace memo_reuse

}  // namespace kivra::runtime
