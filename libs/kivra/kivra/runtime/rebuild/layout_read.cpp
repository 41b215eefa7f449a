// Layout reads and layout watches: the boxes views read while they are built, checked after each
// commit and before each frame's commit decision, and the boxes reported to watch handlers after
// each layout.

#include "kivra/runtime/rebuild/layout_read.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/scroll/settle.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/selectable/selection_boxes.hpp"
#include "kivra/text/engine/engine.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

namespace layout_read {

namespace {
bool same_comparison(const Comparison& a, const Comparison& b) {
  if (a.index() != b.index()) return false;
  if (const auto* typed = std::get_if<TypedComparison>(&a)) return typed->type == std::get<TypedComparison>(b).type;
  if (const auto* shared = std::get_if<SharedComparison>(&a)) return shared->same == std::get<SharedComparison>(b).same;
  return true;
}
}  // namespace

void note_read_at(std::vector<LayoutRead>& reads, std::string_view key, Comparison comparison, std::source_location at) {
  for (const LayoutRead& read : reads) {
    if (read.key == key && same_comparison(read.comparison, comparison)) return;
  }
  reads.push_back(LayoutRead{std::move(comparison), std::string(key), at});
}

OptionalBox seen_rect(const SeenMap& seen, std::string_view key) {
  const auto found = seen.find(key);
  return found == seen.end() ? std::nullopt : found->second;
}

bool moved(const OptionalBox& before, const OptionalBox& now) {
  if (!before || !now) return before.has_value() != now.has_value();
  const auto apart = [](float a, float b) { return std::fabs(a - b) > 0.5F; };
  return apart(before->x0, now->x0) || apart(before->y0, now->y0) || apart(before->width(), now->width()) ||
         apart(before->height(), now->height());
}

bool LayoutRead::moved(const OptionalBox& seen, const OptionalBox& now) const {
  if (std::holds_alternative<DefaultComparison>(comparison)) return layout_read::moved(seen, now);
  if (!seen || !now) return seen.has_value() != now.has_value();
  if (const auto* typed = std::get_if<TypedComparison>(&comparison)) return !typed->same(*seen, *now);
  const SharedComparator& same = std::get<SharedComparison>(comparison).same;
  return !(same && (*same)(*seen, *now));
}

}  // namespace layout_read

namespace {

const el::Anchor* element_anchor(const RuntimeCore& core, std::uint32_t node) {
  const el::El* element = core.element_of(node);
  return element != nullptr && element->rare && element->rare->anchor ? element->rare->anchor.get() : nullptr;
}

action::Rect watched(const Rect& b) { return action::Rect{b.x0, b.y0, b.x1, b.y1}; }

bool watches(const types::Node& node, bool drawn) {
  if ((node.flags & (types::Node::rare_handlers | types::Node::layout_watch)) == 0) return false;
  if (!node.cold || !node.cold->handlers) return false;
  const el::handler_set::Handlers& h = *node.cold->handlers;
  if (drawn) return h.rare && h.rare->on_drawn_layout_tx;
  return h.on_layout_tx || (h.rare && h.rare->on_layout);
}

}  // namespace

std::optional<std::uint32_t> RuntimeCore::first_keyed(std::string_view query) const {
  if (arena_.keys.valid_for(arena_.nodes, arena_.arena_generation)) return arena_.keys.first(arena_.nodes, query);
  return key_index::scan_first(arena_.nodes, query);
}

Rect RebuildSteps::read_box(const RuntimeCore& rt, std::uint32_t node, bool with_scroll) { return RebuildSteps::read_box_in(rt, rt.arena_.nodes, node, with_scroll); }

Rect RebuildSteps::read_box_in(const RuntimeCore& rt, std::span<const types::Node> nodes, std::uint32_t node, bool with_scroll) {
  // Anchors are known from the elements the arena was committed from; another list has none.
  const bool arena = nodes.data() == rt.arena().nodes.data();
  const auto anchor_of = [&](const RuntimeCore& core, std::uint32_t at) {
    return arena ? element_anchor(core, at) : nullptr;
  };
  Rect box = nodes[node].box;
  float sx = 0.0F;
  float sy = 0.0F;
  // The scroll offsets of the ancestors of `from`, up to and including the first anchored one.
  const auto add_scrolls = [&](std::uint32_t from, float& x, float& y) {
    for (std::uint32_t at = from; nodes[at].parented();) {
      at = nodes[at].parent;
      if (const auto scroll = rt.scrolling_.scrolls.find(nodes[at].id); scroll != rt.scrolling_.scrolls.end()) {
        x += static_cast<float>(scroll->second.x);
        y += static_cast<float>(scroll->second.y);
      }
      if (anchor_of(rt, at) != nullptr) break;
    }
  };
  if (with_scroll && anchor_of(rt, node) == nullptr) add_scrolls(node, sx, sy);
  // An anchored element was laid out beside its target's unscrolled box: it shows beside the
  // target where the target's scrolling ancestors put it, kept inside the window's viewport.
  for (std::uint32_t at = node;; at = nodes[at].parent) {
    if (const el::Anchor* anchor = anchor_of(rt, at)) {
      for (std::uint32_t target = 0; !anchor->key.empty() && target < nodes.size(); ++target) {
        if (nodes[target].key != anchor->key) continue;
        float tx = 0.0F;
        float ty = 0.0F;
        if (with_scroll) add_scrolls(target, tx, ty);
        const Rect& placed = nodes[at].box;
        // A window without a size yet has no viewport to keep the element in.
        const auto clamp = [](float v, float extent, float size) {
          return extent > 0.0F ? std::clamp(v, 0.0F, std::max(extent - size, 0.0F)) : v;
        };
        const float px = clamp(placed.x0 - tx, rt.window_.width, placed.width());
        const float py = clamp(placed.y0 - ty, rt.window_.height, placed.height());
        sx -= px - placed.x0;
        sy -= py - placed.y0;
        break;
      }
      break;
    }
    if (!nodes[at].parented()) break;
  }
  box.x0 -= sx;
  box.x1 -= sx;
  box.y0 -= sy;
  box.y1 -= sy;
  return box;
}

std::vector<Rect> RebuildSteps::selection_rects(const RuntimeCore& rt) {
  // One rectangle per line piece of each selected range, in selection order, where it shows in
  // the window.
  std::vector<Rect> out;
  for (const records::Selection::SelectedRange& r : SelectionSteps::selected_ranges(rt)) rt.push_range_rects(r.node, r.start, r.end, out);
  return out;
}

void RuntimeCore::push_range_rects(std::uint32_t n, std::uint64_t start, std::uint64_t end, std::vector<Rect>& out) const {
  const std::optional<TextPlace> place = SelectionSteps::text_place(*this, n, RebuildSteps::read_box(*this, n, true));
  if (!place) return;
  end = std::min<std::uint64_t>(end, arena_.nodes[n].text->text.size());
  if (start >= end) return;
  // A range that touches the hidden middle of an elided text covers the whole ellipsis.
  if (n < layout_.text_elisions.size() && layout_.text_elisions[n]) {
    const std::uint64_t head = layout_.text_elisions[n]->prefix_end;
    const std::uint64_t tail = layout_.text_elisions[n]->suffix_start;
    if (start > head) start = start < tail ? head : start - tail + head + 3;
    if (end > head) end = end < tail ? head + 3 : end - tail + head + 3;
  }
  const float s = place->scale;
  for (const render::Vec4& b : selectable::range_boxes(*place->layout, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end))) {
    out.push_back(Rect{(place->x + b[0]) / s, (place->y + b[1]) / s, (place->x + b[2]) / s, (place->y + b[3]) / s});
  }
}

std::optional<std::pair<std::uint32_t, Rect>> RebuildSteps::text_mark_rect(const RuntimeCore& rt, const key_index::KeyIndex* index,
                                                                           std::string_view name) {
  return RebuildSteps::text_mark_rect_in(rt, rt.arena_.nodes, index, name);
}

std::optional<std::pair<std::uint32_t, Rect>> RebuildSteps::text_mark_rect_in(const RuntimeCore& rt, std::span<const types::Node> nodes,
                                                                              const key_index::KeyIndex* index,
                                                                              std::string_view name) {
  // In the runtime's own arena a mark stands where its text lays it out; another list has no
  // laid-out text, so there a mark covers its node's box.
  if (nodes.data() == rt.arena().nodes.data() && nodes.size() == rt.arena().nodes.size()) return TextSteps::mark_rect(rt, name, std::nullopt);
  const auto found = [&](std::uint32_t at) { return std::pair{at, nodes[at].box}; };
  if (index != nullptr) {
    for (const std::uint32_t at : index->marked(name)) {
      if (at < nodes.size() && key_index::has_mark(nodes[at], name)) return found(at);
    }
    return std::nullopt;
  }
  for (std::uint32_t at = 0; at < nodes.size(); ++at) {
    if (key_index::has_mark(nodes[at], name)) return found(at);
  }
  return std::nullopt;
}

std::optional<Rect> RebuildSteps::read_key_box(const RuntimeCore& rt, const key_index::KeyIndex* index, std::string_view key) {
  return RebuildSteps::read_key_box_in(rt, rt.arena_.nodes, index, key);
}

std::optional<Rect> RebuildSteps::read_key_box_in(const RuntimeCore& rt, std::span<const types::Node> nodes, const key_index::KeyIndex* index,
                                                 std::string_view key) {
  if (key == layout_read::selection_key) return std::nullopt;
  const bool with_scroll = key.starts_with(layout_read::window_prefix);
  if (with_scroll) key.remove_prefix(layout_read::window_prefix.size());
  const std::optional<std::uint32_t> at = index != nullptr ? index->first(nodes, key) : key_index::scan_first(nodes, key);
  if (at) return RebuildSteps::read_box_in(rt, nodes, *at, with_scroll);
  const auto mark = RebuildSteps::text_mark_rect_in(rt, nodes, index, key);
  if (!mark) return std::nullopt;
  const auto [node, r] = *mark;
  const Rect box = RebuildSteps::read_box_in(rt, nodes, node, with_scroll);
  const float x = box.x0 + (r.x0 - nodes[node].box.x0);
  const float y = box.y0 + (r.y0 - nodes[node].box.y0);
  return Rect{x, y, x + r.width(), y + r.height()};
}

bool RuntimeCore::layout_reads_changed(std::optional<std::vector<layout_read::LayoutRead>> given,
                                       const layout_read::NodeList* list, bool force) {
  std::vector<layout_read::LayoutRead> reads = given ? std::move(*given) : std::exchange(reads_.layout_reads, {});
  struct GiveBack {
    std::vector<layout_read::LayoutRead>& from;
    std::vector<layout_read::LayoutRead>& to;
    ~GiveBack() { to = std::move(from); }
  } give_back{reads, reads_.layout_reads};
  // Another list is looked up by scanning, or through an index of its own for more than eight
  // reads; the arena through the runtime's index while it is current.
  const std::span<const types::Node> looked = list != nullptr ? list->nodes : std::span<const types::Node>(arena_.nodes);
  std::unique_ptr<key_index::KeyIndex> own;
  const key_index::KeyIndex* index = nullptr;
  if (list != nullptr) {
    if (reads.size() > 8) own = key_index::KeyIndex::of(looked);
    index = own.get();
  } else {
    arena_.keys.prepare(arena_.nodes, arena_.arena_generation, reads.size());
    index = arena_.keys.valid_for(arena_.nodes, arena_.arena_generation) ? &arena_.keys : nullptr;
  }
  std::vector<std::optional<Rect>> current;
  current.reserve(reads.size());
  bool selection_read = false;
  for (const layout_read::LayoutRead& read : reads) {
    current.push_back(RebuildSteps::read_key_box_in(*this, looked, index, read.key));
    selection_read = selection_read || read.key == layout_read::selection_key;
  }
  std::vector<Rect> selection;
  if (selection_read && list == nullptr) selection = RebuildSteps::selection_rects(*this);
  if (selection_read && list != nullptr) {
    // Each range covers the nodes that have its path, whole.
    for (const layout_read::SelectionRange& range : list->ranges) {
      for (std::uint32_t i = 0; i < looked.size(); ++i) {
        if (looked[i].path && *looked[i].path == range.path) selection.push_back(RebuildSteps::read_box_in(*this, looked, i, true));
      }
    }
  }
  bool changed = false;
  for (std::size_t i = 0; i < reads.size() && !changed; ++i) {
    const auto seen = reads_.seen_boxes.find(reads[i].key);
    changed = seen == reads_.seen_boxes.end() || reads[i].moved(seen->second, current[i]);
  }
  if (!changed && selection_read) changed = layout_read::selection_rects::boxes_moved(*reads_.selection_boxes, selection);
  if (changed || force) {
    if (selection_read) reads_.selection_boxes = std::make_shared<const std::vector<Rect>>(std::move(selection));
    for (std::size_t i = 0; i < reads.size(); ++i) reads_.seen_boxes.insert_or_assign(reads[i].key, current[i]);
  }
  return changed;
}

void RebuildSteps::refresh_read_values(RuntimeCore& rt) {
  if (rt.reads_.seen_boxes.empty()) return;
  rt.arena_.keys.prepare(rt.arena_.nodes, rt.arena_.arena_generation, rt.reads_.seen_boxes.size());
  const key_index::KeyIndex* index = rt.arena_.keys.valid_for(rt.arena_.nodes, rt.arena_.arena_generation) ? &rt.arena_.keys : nullptr;
  for (auto& [key, box] : rt.reads_.seen_boxes) box = RebuildSteps::read_key_box(rt, index, key);
  if (rt.reads_.seen_boxes.contains(layout_read::selection_key)) {
    rt.reads_.selection_boxes = std::make_shared<const std::vector<Rect>>(RebuildSteps::selection_rects(rt));
  }
}

bool RuntimeCore::queue_layout_reads(bool quiet, bool drawn) {
  records::Reads::ReportedBoxes old = std::exchange(drawn ? reads_.reported_drawn : reads_.reported_layout, {});
  // A window without watchers keeps no table: even an empty reserve takes buckets each step.
  records::Reads::ReportedBoxes now;
  if (!old.empty()) now.reserve(old.size());
  const float dx = drawn ? window_.screen_x : 0.0F;
  const float dy = drawn ? window_.screen_y : 0.0F;
  bool queued = false;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    const types::Node& node = arena_.nodes[i];
    if (!watches(node, drawn) || types::in_leaving_subtree(arena_.nodes, i)) continue;
    Rect b = RebuildSteps::read_box(*this, i, true);
    b.x0 += dx;
    b.x1 += dx;
    b.y0 += dy;
    b.y1 += dy;
    const auto was = old.find(node.id);
    const std::optional<Rect> before = was == old.end() ? std::nullopt : std::optional<Rect>(was->second);
    if (!quiet && layout_read::moved(before, b)) {
      const std::string path = node.path ? *node.path : std::string();
      if (drawn) {
        // At most one drawn-box action per node waits: the latest box replaces the ones before.
        std::vector<action::Queued> items = frame_.actions.take();
        std::erase_if(items, [&](const action::Queued& q) {
          return q.action.kind() == action::Kind::drawn_layout_watch && q.action.get<action::Kind::drawn_layout_watch>().path == path;
        });
        frame_.actions.store(std::move(items));
        frame_.actions.push(action::Action::make<action::Kind::drawn_layout_watch>(action::BoxWatch{path, watched(b)}));
      } else {
        frame_.actions.push(action::Action::make<action::Kind::layout_watch>(action::BoxWatch{path, watched(b)}));
      }
      queued = true;
      now.emplace(node.id, b);
      continue;
    }
    // Drift under the tolerance keeps the reported box, so that it adds up until it counts.
    now.emplace(node.id, !quiet && before ? *before : b);
  }
  (drawn ? reads_.reported_drawn : reads_.reported_layout) = std::move(now);
  return queued;
}

bool RuntimeCore::set_screen_origin(float x, float y) {
  if (x == window_.screen_x && y == window_.screen_y) return false;
  window_.screen_x = x;
  window_.screen_y = y;
  frame_.settle_counter = 0;
  return queue_layout_reads(false, true);
}

}  // namespace kivra::runtime
