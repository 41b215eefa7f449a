#include "kivra/runtime/layout/layout_hooks.hpp"

#include "kivra/text/run.hpp"

#include "kivra/runtime/nodes/prepare.hpp"
#include "kivra/runtime/runtime.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace anchor {

namespace {

constexpr kivra_motion::props::PropId kZoomProperty{89};

// The nodes as the layout pass sees them.
struct SceneNodes {
  const layout_pass::LayoutScene& scene;
  std::optional<std::uint32_t> parent(std::uint32_t n) const { return scene.parent(n); }
  const el::Anchor* anchor(std::uint32_t n) const { return scene.anchor(n); }
  std::string_view key(std::uint32_t n) const { return scene.name(n); }
  bool has_key(std::uint32_t n) const { return !scene.name(n).empty(); }
  float zoom(std::uint32_t n) const { return scene.node_scale(n); }
  bool animated(std::uint32_t n) const { return scene.animated(n); }
  float live_zoom(std::uint32_t n) const { return scene.node_scale(n); }
};

// The committed nodes as paint and picking see them, with the motion scene's zooms.
struct CoreNodes {
  const RuntimeCore& core;
  const el::El* element(std::uint32_t n) const { return NodeSteps::painted_element(core, n); }
  std::optional<std::uint32_t> parent(std::uint32_t n) const {
    const types::Node& node = core.arena().nodes[n];
    if (!node.parented()) return std::nullopt;
    return node.parent;
  }
  const el::Anchor* anchor(std::uint32_t n) const {
    const el::El* e = element(n);
    return e != nullptr && e->rare ? e->rare->anchor.get() : nullptr;
  }
  std::string_view key(std::uint32_t n) const { return core.arena().nodes[n].key ? std::string_view(*core.arena().nodes[n].key) : ""; }
  bool has_key(std::uint32_t n) const { return core.arena().nodes[n].key.has_value(); }
  float zoom(std::uint32_t n) const {
    const el::El* e = element(n);
    return e != nullptr && e->rare ? e->rare->scale : 1.0F;
  }
  bool animated(std::uint32_t n) const { return core.motion().scene.store.find(core.arena().nodes[n].id, kZoomProperty).has_value(); }
  float live_zoom(std::uint32_t n) const {
    if (core.motion().scene.contains(core.arena().nodes[n].id)) {
      if (const auto z = core.motion().scene.store.current<float>(core.arena().nodes[n].id, kZoomProperty)) return *z;
    }
    return zoom(n);
  }
};

template <class Nodes>
std::optional<std::uint32_t> find_anchor(const Nodes& nodes, std::uint32_t n, const el::Anchor& spec) {
  if (n == 0 || spec.key.empty()) return std::nullopt;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (nodes.has_key(i) && nodes.key(i) == spec.key) return i;
  }
  return std::nullopt;
}

template <class Nodes>
std::optional<std::uint32_t> logical_parent(const Nodes& nodes, std::uint32_t n) {
  if (const el::Anchor* spec = nodes.anchor(n); spec != nullptr) {
    if (const auto found = find_anchor(nodes, n, *spec)) return found;
  }
  return nodes.parent(n);
}

template <class Nodes>
float zoom_from_anchor(const Nodes& nodes, std::uint32_t n, bool live) {
  const el::Anchor* spec = nodes.anchor(n);
  if (spec == nullptr || spec->unzoomed || nodes.animated(n) || nodes.zoom(n) != 1.0F || n == 0) return 1.0F;
  const auto target = find_anchor(nodes, n, *spec);
  if (!target) return 1.0F;
  float zoom = 1.0F;
  for (auto p = nodes.parent(*target); p; p = nodes.parent(*p)) {
    if (nodes.anchor(*p) != nullptr && *p > 0 && find_anchor(nodes, *p, *nodes.anchor(*p))) {
      return zoom * zoom_from_anchor(nodes, *p, live);
    }
    zoom *= live && nodes.animated(*p) ? nodes.live_zoom(*p) : nodes.zoom(*p);
  }
  return zoom;
}

bool is_anchored(const layout_pass::LayoutScene& nodes, std::uint32_t n) {
  const el::Anchor* spec = nodes.anchor(n);
  return spec != nullptr && spec->placed && anchor_index(nodes, n, *spec).has_value();
}

}  // namespace

std::optional<std::uint32_t> anchor_index(const layout_pass::LayoutScene& nodes, std::uint32_t n,
                                          const el::Anchor& spec) {
  return find_anchor(SceneNodes{nodes}, n, spec);
}

std::optional<std::uint32_t> anchor_index(const RuntimeCore& runtime, std::uint32_t n, const el::Anchor& spec) {
  return find_anchor(CoreNodes{runtime}, n, spec);
}

std::optional<std::uint32_t> step_up(const layout_pass::LayoutScene& nodes, std::uint32_t n) {
  return logical_parent(SceneNodes{nodes}, n);
}

std::optional<std::uint32_t> step_up(const RuntimeCore& runtime, std::uint32_t n) {
  return logical_parent(CoreNodes{runtime}, n);
}

std::array<float, 2> anchor_position(const el::Anchor& spec, const layout_pass::Rect& box, float w, float h,
                                     float area_width, float area_height) {
  constexpr float m = kEdgeMargin;
  const bool vertical = spec.side < 2;
  float main = 0.0F;
  switch (spec.side) {
    case 0:
      main = box.y0 - h - spec.gap;
      if (main < m && box.y1 + spec.gap + h <= area_height - m) main = box.y1 + spec.gap;
      break;
    case 1:
      main = box.y1 + spec.gap;
      if (main + h > area_height - m && box.y0 - h - spec.gap >= m) main = box.y0 - h - spec.gap;
      break;
    case 2:
      main = box.x0 - w - spec.gap;
      if (main < m && box.x1 + spec.gap + w <= area_width - m) main = box.x1 + spec.gap;
      break;
    default:
      main = box.x1 + spec.gap;
      if (main + w > area_width - m && box.x0 - w - spec.gap >= m) main = box.x0 - w - spec.gap;
      break;
  }
  const float start = vertical ? box.x0 : box.y0;
  const float end = vertical ? box.x1 : box.y1;
  const float extent = vertical ? w : h;
  const float available = vertical ? area_width : area_height;
  float cross = 0.0F;
  if (spec.align == 1) {
    cross = (start + end - extent) / 2.0F;
  } else if (spec.align == 2) {
    cross = end - extent;
    if (cross < m && start + extent <= available - m) cross = start;
  } else {
    cross = start;
    if (cross + extent > available - m && end - extent >= m) cross = end - extent;
  }
  // The upper bound never falls below the lower: an element wider than the area sits at the margin.
  cross = std::min(std::max(cross, m), std::max(available - extent - m, m));
  main = std::max(main, m);
  return vertical ? std::array{cross, main} : std::array{main, cross};
}

el::Anchor zoomed_gap(const el::Anchor& spec, float zoom) {
  el::Anchor out = spec;
  out.gap = spec.gap * zoom;
  return out;
}

float inherited_zoom(const layout_pass::LayoutScene& nodes, std::uint32_t n) {
  return zoom_from_anchor(SceneNodes{nodes}, n, false);
}

float inherited_live_zoom(const RuntimeCore& runtime, std::uint32_t n) {
  return zoom_from_anchor(CoreNodes{runtime}, n, true);
}

layout_pass::Rect zoomed_rect(layout_pass::LayoutScene& nodes, std::uint32_t n, const layout_pass::Rect& box,
                              float area_width, float area_height) {
  std::vector<std::uint32_t> chain;
  for (std::optional<std::uint32_t> at = n; at; at = nodes.parent(*at)) chain.push_back(*at);
  float ox = 0.0F;
  float oy = 0.0F;
  float cx = 0.0F;
  float cy = 0.0F;
  float k = 1.0F;
  bool zoomed = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const std::uint32_t at = *it;
    const bool anchored = is_anchored(nodes, at);
    if (anchored) ox = oy = cx = cy = 0.0F, k = 1.0F;
    const float z = nodes.node_scale(at) * inherited_zoom(nodes, at);
    if (!(std::fabs(z - 1.0F) > kZoomEpsilon)) continue;
    const layout_pass::Rect shown = sticky::anchored_target(nodes, at, area_width, area_height);
    // Anchored nodes grow away from their anchor's corner; the rest about their centre.
    const float f = anchored ? 0.0F : 0.5F;
    const float px = shown.x0 + f * (shown.x1 - shown.x0);
    const float py = shown.y0 + f * (shown.y1 - shown.y0);
    ox += (px - cx) * k;
    oy += (py - cy) * k;
    k *= z;
    cx = px;
    cy = py;
    zoomed = true;
  }
  if (!zoomed) return box;
  return layout_pass::Rect{ox + (box.x0 - cx) * k, oy + (box.y0 - cy) * k, ox + (box.x1 - cx) * k,
                           oy + (box.y1 - cy) * k};
}

namespace {

// Notes what a node was placed from: its slot's cache stamp and its window point.
void note_placed(kivra_layout::store::Placement& placed, const kivra_layout::store::RetainedSlot& s, float x,
                 float y) {
  placed.stamp = s.cache.stamp();
  placed.origin[0] = x;
  placed.origin[1] = y;
}

// Places node `i` from its slot `s` beside the parent's box `parent` (none for a root), at its
// anchor when `anchored` says it has one.
void place_node(const layout_pass::Window& window, layout_pass::LayoutScene& nodes, std::uint32_t i,
                const kivra_layout::store::RetainedSlot& s, kivra_layout::store::Placement& placed,
                const layout_pass::Rect* parent, bool anchored, layout_pass::NodeLayout& l) {
  l.size[0] = s.size[0];
  l.size[1] = s.size[1];
  l.insets[0] = s.content_insets[0];
  l.insets[1] = s.content_insets[1];
  l.insets[2] = s.content_insets[2];
  l.insets[3] = s.content_insets[3];
  const float px = parent != nullptr ? parent->x0 : 0.0F;
  const float py = parent != nullptr ? parent->y0 : 0.0F;
  float x = px + s.location[0];
  float y = py + s.location[1];
  if (anchored) {
    const el::Anchor* spec = nodes.anchor(i);
    const auto target = spec != nullptr && spec->placed ? anchor_index(nodes, i, *spec) : std::nullopt;
    if (target) {
      // The anchor comes earlier in the arena, so its box is already this pass's.
      const layout_pass::Rect against = sticky::anchored_target(nodes, *target, window.width, window.height);
      const auto at = anchor_position(*spec, against, s.size[0], s.size[1], window.width, window.height);
      x = at[0];
      y = at[1];
    }
  }
  l.location[0] = x - px;
  l.location[1] = y - py;
  l.absolute = layout_pass::Rect{x, y, x + s.size[0], y + s.size[1]};
  note_placed(placed, s, x, y);
}

}  // namespace

void place_nodes(const layout_pass::Window& window, kivra_layout::store::LayoutStore& slots,
                 layout_pass::LayoutScene& nodes, std::span<const std::uint32_t> anchored) {
  const auto count = static_cast<std::uint32_t>(nodes.node_count());
  const layout_pass::LayoutScene::Arrays arrays = nodes.arrays();
  const bool in_place = arrays.parents.size() == count && arrays.slots.size() == count && arrays.layouts.size() == count;
  const std::span<kivra_layout::store::KeptRun> runs = slots.kept_runs();
  kivra_layout::store::Placement* const placed = slots.placements().data();
  if (!in_place) {
    for (kivra_layout::store::KeptRun& run : runs) run.stood = false;
    std::size_t next_anchored = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      while (next_anchored < anchored.size() && anchored[next_anchored] < i) ++next_anchored;
      const bool at_anchor = next_anchored < anchored.size() && anchored[next_anchored] == i;
      const std::optional<std::uint32_t> p = nodes.parent(i);
      const layout_pass::Rect* parent = p ? &nodes.layout(*p).absolute : nullptr;
      const kivra_layout::store::SlotId id = nodes.slot(i);
      const kivra_layout::store::RetainedSlot& s = slots.slot(id);  // checks `id` first
      place_node(window, nodes, i, s, placed[id], parent, at_anchor, nodes.layout(i));
    }
    return;
  }
  const std::uint32_t* const parents = arrays.parents.data();
  const kivra_layout::store::SlotId* const slot_of = arrays.slots.data();
  layout_pass::NodeLayout* const layouts = arrays.layouts.data();
  // A kept run may stand while its parent's slot kept the cache stamp it was placed with: the
  // parent was not laid out again, so neither was anything below it, and every box of the run is
  // what the fields carried over were placed from. Its parent must show at the same point too,
  // which is known once the parent is placed below; an anchored node is placed each time, as
  // its anchor may show elsewhere.
  for (kivra_layout::store::KeptRun& run : runs) {
    run.stood = false;
    if (run.parent >= run.first || run.end > count || run.first >= run.end) continue;
    const kivra_layout::store::SlotId parent = slot_of[run.parent];
    const std::uint64_t stamp = slots.slot(parent).cache.stamp();
    const auto anchor_at = std::lower_bound(anchored.begin(), anchored.end(), run.first);
    run.stood = stamp != 0 && stamp == placed[parent].stamp && (anchor_at == anchored.end() || *anchor_at >= run.end);
    // The point the run's fields were placed against, read before this walk places the parent.
    run.origin[0] = placed[parent].origin[0];
    run.origin[1] = placed[parent].origin[1];
  }
  std::size_t next_run = 0;
  std::uint32_t i = 0;
  for (std::size_t a = 0;; ++a) {
    const std::uint32_t stop = a < anchored.size() ? std::min(anchored[a], count) : count;
    while (i < stop) {
      while (next_run < runs.size() && runs[next_run].first < i) ++next_run;
      const std::uint32_t plain_end =
          next_run < runs.size() ? std::min(stop, runs[next_run].first) : stop;
      // The nodes between anchored ones and kept runs are placed by their slots alone, in one
      // plain walk over the fields side by side.
      for (; i < plain_end; ++i) {
        const kivra_layout::store::SlotId id = slot_of[i];
        const kivra_layout::store::RetainedSlot& s = slots.slot(id);
        layout_pass::NodeLayout& l = layouts[i];
        const std::uint32_t p = parents[i];
        const float px = p != types::none_position ? layouts[p].absolute.x0 : 0.0F;
        const float py = p != types::none_position ? layouts[p].absolute.y0 : 0.0F;
        l.size[0] = s.size[0];
        l.size[1] = s.size[1];
        for (int k = 0; k < 4; ++k) l.insets[k] = s.content_insets[k];
        const float x = px + s.location[0];
        const float y = py + s.location[1];
        // Taken back from the window point, as an anchored node's is: the sum may have rounded.
        l.location[0] = x - px;
        l.location[1] = y - py;
        l.absolute = layout_pass::Rect{x, y, x + s.size[0], y + s.size[1]};
        note_placed(placed[id], s, x, y);
      }
      if (i >= stop) break;
      kivra_layout::store::KeptRun& run = runs[next_run];
      ++next_run;
      const layout_pass::Rect& at = layouts[run.parent].absolute;
      run.stood = run.stood && at.x0 == run.origin[0] && at.y0 == run.origin[1];
      if (run.stood) i = run.end;
    }
    if (a >= anchored.size()) break;
    if (i < count && anchored[a] == i) {
      const std::uint32_t p = parents[i];
      const kivra_layout::store::SlotId id = slot_of[i];
      const kivra_layout::store::RetainedSlot& s = slots.slot(id);  // checks `id` first
      place_node(window, nodes, i, s, placed[id], p != types::none_position ? &layouts[p].absolute : nullptr, true,
                 layouts[i]);
      ++i;
    }
  }
}

}  // namespace anchor

namespace sticky {

layout_pass::Rect anchored_target(layout_pass::LayoutScene& nodes, std::uint32_t target, float window_width,
                                  float window_height) {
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
