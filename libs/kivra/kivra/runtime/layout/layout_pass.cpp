#include "kivra/runtime/layout/layout_pass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/panic.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/runtime/layout/text_layout.hpp"

namespace kivra::runtime::layout_pass {

LayoutScene::Marked LayoutScene::marked() {
  for (auto& list : marked_) list.clear();
  const auto count = static_cast<std::uint32_t>(node_count());
  for (std::uint32_t i = 0; i < count; ++i) {
    if (text(i) != nullptr) marked_[0].push_back(i);
    if (anchor(i) != nullptr) marked_[1].push_back(i);
    if (fitted(i) != nullptr) marked_[2].push_back(i);
  }
  return Marked{marked_[0], marked_[1], marked_[2]};
}

namespace {

using kivra_layout::engine::AvailableSpace;
using kivra_layout::store::LayoutStore;
using kivra_layout::store::SlotId;
using kivra_layout::style::CompactStyle;
using kivra_layout::style::Length;

// Clears the caches above a slot, following the claiming nodes' parents, up to the first empty.
void clear_pass_ancestors(LayoutStore& store, const LayoutScene& nodes, SlotId slot) {
  store.clear_ancestors(slot, [&](SlotId s) -> std::optional<SlotId> {
    const std::uint32_t owner = store.owner(s);
    if (owner == kivra_layout::store::kUnclaimed) return std::nullopt;
    const auto parent = nodes.parent(owner);
    if (!parent) return std::nullopt;
    return nodes.slot(*parent);
  });
}

// The styles a measurement replaced, each with the one it had, in the order replaced.
using StyleUndo = std::vector<std::pair<SlotId, CompactStyle>>;

// Replaces a slot's style as the store's own style change does, and dirties the ancestors.
void restyle(LayoutStore& store, const LayoutScene& nodes, SlotId slot, CompactStyle style, StyleUndo* undo) {
  if (undo != nullptr) undo->emplace_back(slot, store.slot(slot).style);
  store.set_style(slot, std::move(style));
  clear_pass_ancestors(store, nodes, slot);
}

std::size_t run_engine(LayoutStore& store, SlotId root, const LayoutScene& nodes, const Window& window,
                       text::TextSystem* text) {
  const AvailableSpace width = AvailableSpace::definite(window.width);
  const AvailableSpace height =
      window.auto_height ? AvailableSpace::max_content() : AvailableSpace::definite(window.height);
  return text_layout::compute_layout(store, root, width, height, nodes, text, window.pixel_scale);
}

// Gives anchored pop-overs that fit neither before nor after their anchor a maximum extent.
std::size_t clamp_anchored(LayoutStore& store, LayoutScene& nodes, const Window& window,
                           std::span<const std::uint32_t> anchored, StyleUndo* undo) {
  std::size_t clamped = 0;
  for (const std::uint32_t i : anchored) {
    const el::Anchor* spec = nodes.anchor(i);
    if (spec == nullptr || !spec->fit) continue;
    const auto target = anchor::anchor_index(nodes, i, *spec);
    if (!target) continue;
    Rect rect = sticky::anchored_target(nodes, *target, window.width, window.height);
    const float zoom = std::max(anchor::inherited_zoom(nodes, i), kMinZoom);
    el::Anchor zoomed = *spec;
    if (zoom != 1.0F) {
      rect = anchor::zoomed_rect(nodes, *target, rect, window.width, window.height);
      zoomed = anchor::zoomed_gap(*spec, zoom);
    }
    const bool vertical = spec->side == 0 || spec->side == 1;
    const float near = vertical ? rect.y0 : rect.x0;
    const float far = vertical ? rect.y1 : rect.x1;
    const float extent = vertical ? window.height : window.width;
    const float before = near - zoomed.gap - kClampMargin;
    const float after = extent - kClampMargin - (zoomed.gap + far);
    const SlotId slot = nodes.slot(i);
    const float needed = zoom * store.slot(slot).size[vertical ? 1 : 0];
    if (needed <= before || needed <= after) continue;
    const float limit = std::max(std::floor(std::max(before, after) - 0.5F), 0.0F) / zoom;
    CompactStyle style = store.slot(slot).style;
    if (vertical) style.set_max_height(Length::points(limit));
    else style.set_max_width(Length::points(limit));
    restyle(store, nodes, slot, std::move(style), undo);
    ++clamped;
  }
  return clamped;
}

// What the measurement may change, kept to put back when it is abandoned: every box, and the
// few styles it replaced (copying every slot's style would copy each boxed one).
struct Saved {
  std::vector<NodeLayout> nodes;
  struct SlotBox {
    float insets[4];
    float location[2];
    float size[2];
  };
  std::vector<SlotBox> slots;
  StyleUndo styles;
};

Saved save(const LayoutStore& store, LayoutScene& nodes) {
  Saved s;
  const std::size_t count = nodes.node_count();
  if (const std::span<NodeLayout> layouts = nodes.arrays().layouts; layouts.size() == count) {
    s.nodes.assign(layouts.begin(), layouts.end());
  } else {
    s.nodes.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) s.nodes.push_back(nodes.layout(i));
  }
  // Written in place: a frame of a long list saves every slot's box.
  const std::size_t slots = store.slot_count();
  s.slots.resize(slots);
  for (SlotId i = 0; i < slots; ++i) {
    const auto& slot = store.slot(i);
    Saved::SlotBox& box = s.slots[i];
    for (int k = 0; k < 4; ++k) box.insets[k] = slot.content_insets[k];
    box.location[0] = slot.location[0];
    box.location[1] = slot.location[1];
    box.size[0] = slot.size[0];
    box.size[1] = slot.size[1];
  }
  return s;
}

void restore(const Saved& s, LayoutStore& store, LayoutScene& nodes) {
  for (std::uint32_t i = 0; i < s.nodes.size(); ++i) nodes.layout(i) = s.nodes[i];
  // Backwards, so that a slot restyled twice ends with the style it had first.
  for (auto it = s.styles.rbegin(); it != s.styles.rend(); ++it) {
    const auto& [id, style] = *it;
    if (store.slot(id).style == style) continue;
    // The caches of the slot and everything above it hold results of the style put back.
    store.set_style(id, style);
    for (std::uint32_t owner = store.owner(id); owner != kivra_layout::store::kUnclaimed;) {
      const auto parent = nodes.parent(owner);
      if (!parent) break;
      store.slot(nodes.slot(*parent)).cache.clear();
      owner = *parent;
    }
  }
  for (SlotId i = 0; i < s.slots.size(); ++i) {
    auto& slot = store.slot(i);
    const auto& box = s.slots[i];
    std::copy(std::begin(box.insets), std::end(box.insets), std::begin(slot.content_insets));
    slot.location[0] = box.location[0];
    slot.location[1] = box.location[1];
    slot.size[0] = box.size[0];
    slot.size[1] = box.size[1];
  }
  // The nodes' fields went back as well: no kept run may stand on what the measurement placed.
  for (kivra_layout::store::Placement& placed : store.placements()) placed.stamp = 0;
}

PassReport compute_layout_undoably(LayoutStore& store, SlotId root, LayoutScene& nodes, const Window& window,
                                   text::TextSystem* text, const LayoutScene::Marked& marked, StyleUndo* undo);

}  // namespace

PassReport compute_layout(LayoutStore& store, SlotId root, LayoutScene& nodes, const Window& window,
                          text::TextSystem* text) {
  return compute_layout_undoably(store, root, nodes, window, text, nodes.marked(), nullptr);
}

namespace {

PassReport compute_layout_undoably(LayoutStore& store, SlotId root, LayoutScene& nodes, const Window& window,
                                   text::TextSystem* text, const LayoutScene::Marked& marked, StyleUndo* undo) {
  PassReport report;
  const phase_timing::PhaseTimer timing(phase_timing::layout_phase);
  report.measured_leaves += run_engine(store, root, nodes, window, text);
  ++report.engine_runs;

  for (const std::uint32_t i : marked.fitted) {
    const FitSpec* fit = nodes.fitted(i);
    if (fit == nullptr) continue;
    const SlotId slot = nodes.slot(i);
    const auto& s = store.slot(slot);
    const float ratio = fit->height > 0 ? fit->width / fit->height : 0.0F;
    CompactStyle style = flatten::fitted(*fit, s.style, ratio, s.size[0], s.size[1]);
    if (style == s.style) continue;
    restyle(store, nodes, slot, std::move(style), undo);
    ++report.fitted;
  }
  if (report.fitted > 0) {
    report.measured_leaves += run_engine(store, root, nodes, window, text);
    ++report.engine_runs;
  }

  anchor::place_nodes(window, store, nodes, marked.anchored);
  report.clamped = clamp_anchored(store, nodes, window, marked.anchored, undo);
  if (report.clamped > 0) {
    report.measured_leaves += run_engine(store, root, nodes, window, text);
    ++report.engine_runs;
    anchor::place_nodes(window, store, nodes, marked.anchored);
  }

  // Without a text system there is nothing to lay a text out with: the engine measured each one
  // by fixed metrics, and a scene has no laid-out text to keep. Asked once, not per text.
  if (text == nullptr) return report;
  // The texts' own layout is timed within the layout's time.
  const phase_timing::PhaseTimer text_timing(phase_timing::text_phase);
  for (const std::uint32_t i : marked.texts) {
    const NodeLayout& l = nodes.layout(i);
    const float width = store.slot(nodes.slot(i)).size[0] - l.insets[0] - l.insets[2];
    relayout::lay_out_text(nodes, i, std::max(width, 0.0F));
  }
  return report;
}

}  // namespace

std::optional<Measurement> measure(LayoutStore& store, SlotId root, LayoutScene& nodes, const Window& window,
                                   text::TextSystem* text) {
  Measurement m;
  m.window = window;
  auto list_offset = [](const ListWindow& w) { return std::max(w.scroll_offset.value_or(0.0F) - w.top, 0.0F); };
  for (std::size_t i = 0; i < nodes.list_count(); ++i) {
    const ListWindow w = nodes.list(i);
    if (w.skip || w.list == nullptr) {
      m.first_rows.emplace_back();
      continue;
    }
    const float offset = std::clamp(w.scroll_offset.value_or(0.0F) - w.top, 0.0F, std::max(w.list->max_offset(), 0.0F));
    m.first_rows.push_back(w.list->row_at(offset));
  }
  // A measurement that is never abandoned has nothing to put back.
  const bool undoable = nodes.may_abandon();
  Saved saved = undoable ? save(store, nodes) : Saved{};
  relayout::build_relayout_spans(nodes, m.relayout_spans);

  CompactStyle root_style = store.slot(root).style;
  root_style.set_width(Length::points(window.width));
  root_style.set_height(window.auto_height ? Length{} : Length::points(window.height));
  // The commit gives the root this size already; setting it again would throw away the root's
  // cached layout, and with it every turn's cheapest pass.
  if (!(root_style == store.slot(root).style)) {
    if (undoable) saved.styles.emplace_back(root, store.slot(root).style);
    store.set_style(root, std::move(root_style));
  }

  const LayoutScene::Marked marked = nodes.marked();
  for (const std::uint32_t i : marked.texts) {
    const el::text_spec::TextSpec* spec = nodes.text(i);
    if (spec == nullptr || !spec->always_remeasure) continue;
    const SlotId slot = nodes.slot(i);
    store.slot(slot).cache.clear();
    clear_pass_ancestors(store, nodes, slot);
  }

  m.pass = compute_layout_undoably(store, root, nodes, window, text, marked, undoable ? &saved.styles : nullptr);

  bool abandon = nodes.record_row_heights();
  for (std::size_t i = 0; i < nodes.list_count() && !abandon; ++i) {
    const ListWindow w = nodes.list(i);
    // A list without a spare limit is checked by its scene's heights alone.
    if (w.list == nullptr || w.skip || !std::isfinite(w.spare_limit)) continue;
    const float offset = list_offset(w);
    abandon = w.list->needs_window(w.pinned, offset) || w.list->spare(w.pinned, offset) > w.spare_limit;
  }
  if (abandon) {
    if (!undoable) base::fatal("layout pass: a scene that is never abandoned asked for another build");
    memo_reuse::restore_moved_nodes(nodes);
    restore(saved, store, nodes);
    return std::nullopt;
  }
  return m;
}

}  // namespace kivra::runtime::layout_pass
