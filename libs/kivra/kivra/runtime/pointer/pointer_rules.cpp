// The small fixed rules of pointer routing: link activation, the hover target, the element that
// takes dragged files, the filters that pick key-release and text-box receivers, the help
// region difference and pointer tracking for windows that redraw on change, and the release of
// the scroll holds of rows that finished folding.

#include <algorithm>
#include <cmath>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

bool element_hidden(const el::El* e) { return e != nullptr && e->hidden; }

const el::handler_set::Handlers* handlers_of(const types::Node& n) {
  return n.cold && n.cold->handlers ? n.cold->handlers.get() : nullptr;
}

}  // namespace

std::optional<std::uint32_t> PointerSteps::hover_target_pick(const RuntimeCore& rt) {
  if (!rt.pointer_.pointer) return std::nullopt;
  const std::optional<std::uint32_t> scope = KeySteps::focus_scope(rt);
  std::optional<std::uint32_t> best;
  std::size_t best_length = 0;
  // Only nodes that paint recorded a region for under the pointer can be the target: every
  // node with handlers gets one, and the list of those under the point is kept for the paint.
  for (const std::uint32_t position : rt.regions_at(rt.pointer_.pointer->x, rt.pointer_.pointer->y)) {
    const auto found = rt.arena_.id_index.find(rt.paint_.display.hits[position].id);
    if (found == rt.arena_.id_index.end() || found->second >= rt.arena_.nodes.size()) continue;
    const std::uint32_t i = found->second;
    const el::handler_set::Handlers* h = handlers_of(rt.arena_.nodes[i]);
    if (h == nullptr || !h->hoverable) continue;
    if (!PointerSteps::hit_contains(rt, i, rt.pointer_.pointer->x, rt.pointer_.pointer->y)) continue;
    if (NodeSteps::is_exiting(rt, i) || element_hidden(rt.element_of(i)) || !rt.focus_.in_focus_scope(i, scope)) continue;
    // The deepest key wins; among equally long keys the node made last.
    const std::size_t length = rt.arena_.nodes[i].path ? rt.arena_.nodes[i].path->size() : 0;
    if (!best || length > best_length || (length == best_length && i > *best)) {
      best = i;
      best_length = length;
    }
  }
  return best;
}

std::optional<RuntimeCore::DropChoice> PointerSteps::drop_candidate(const RuntimeCore& rt, std::uint32_t node,
                                                                   const std::vector<std::filesystem::path>& paths) {
  if (element_hidden(rt.element_of(node)) || !rt.focus_.in_focus_scope(node, KeySteps::focus_scope(rt)) || NodeSteps::is_exiting(rt, node)) return std::nullopt;
  const el::handler_set::Handlers* h = handlers_of(rt.arena_.nodes[node]);
  if (h == nullptr || !h->drop) return std::nullopt;
  auto [accepted, refused] = h->drop->split(paths);
  const bool reacts = h->drop->on_drop_rejected || h->drop->on_drop_rejected_hover;
  if (accepted.empty() && (refused.empty() || !reacts)) return std::nullopt;
  return RuntimeCore::DropChoice{std::move(accepted), std::move(refused), node};
}

std::optional<RuntimeCore::DropChoice> RuntimeCore::drop_target(std::optional<std::uint32_t> start,
                                                                std::optional<std::uint32_t> fallback,
                                                                const std::vector<std::filesystem::path>& paths) const {
  for (std::optional<std::uint32_t> at = start; at && *at < arena_.nodes.size();) {
    if (std::optional<DropChoice> choice = PointerSteps::drop_candidate(*this, *at, paths)) return choice;
    at = arena_.nodes[*at].parented() ? std::optional<std::uint32_t>(arena_.nodes[*at].parent) : std::nullopt;
  }
  if (fallback && *fallback < arena_.nodes.size()) return PointerSteps::drop_candidate(*this, *fallback, paths);
  return std::nullopt;
}

bool PointerSteps::key_up_candidate(const RuntimeCore& rt, std::uint32_t node, const std::vector<std::uint32_t>& chosen) {
  if (std::ranges::find(chosen, node) != chosen.end() || element_hidden(rt.element_of(node))) return false;
  if (!rt.focus_.in_focus_scope(node, KeySteps::focus_scope(rt))) return false;
  return rt.arena_.nodes[node].focus && rt.arena_.nodes[node].focus->on_key_up;
}

bool PointerSteps::input_takes_focus(const RuntimeCore& rt, std::uint32_t node) {
  if (!rt.arena_.nodes[node].cold || !rt.arena_.nodes[node].cold->text_input) return false;
  const el::El* e = rt.element_of(node);
  const bool asked = (rt.arena_.nodes[node].focus && rt.arena_.nodes[node].focus->focusable) || (e != nullptr && e->input && e->input->edit);
  return asked && KeySteps::can_focus(rt, node);
}

bool PointerSteps::textbox_candidate(const RuntimeCore& rt, std::uint32_t node, std::uint32_t hit) {
  if (!PointerSteps::input_takes_focus(rt, node)) return false;
  for (std::uint32_t at = node; rt.arena_.nodes[at].parented();) {
    at = rt.arena_.nodes[at].parent;
    if (at == hit) return true;
  }
  return false;
}

bool PointerSteps::free_editor(const RuntimeCore& rt, std::string_view key, const edit::TextEdit& editor) {
  if (rt.focus_.focused_path && *rt.focus_.focused_path == key) return false;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const el::El* e = rt.element_of(i);
    if (e == nullptr || !e->input_record || !e->input_record->editor || !e->input_record->live) continue;
    const bool same_key = rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == key;
    if (same_key || e->input_record->editor->history() == editor.history()) return false;
  }
  return std::ranges::none_of(rt.focus_.kept_histories, [&](const auto& kept) { return kept.lock() == editor.history(); });
}

namespace help {

std::vector<Rect4> subtract(const Rect4& a, const Rect4& b) {
  std::vector<Rect4> out;
  subtract_into(a, b, out);
  return out;
}

void subtract_into(const Rect4& a, const Rect4& b, std::vector<Rect4>& out) {
  // left, top, right, bottom; a comparison with a not-a-number counts as no overlap.
  const bool overlap = a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
  if (!overlap) {
    out.push_back(a);
    return;
  }
  const float top = std::max(b[1], a[1]);
  const float bottom = std::min(b[3], a[3]);
  const float left = std::max(b[0], a[0]);
  const float right = std::min(b[2], a[2]);
  const Rect4 pieces[] = {
      {a[0], a[1], a[2], top}, {a[0], bottom, a[2], a[3]}, {a[0], top, left, bottom}, {right, top, a[2], bottom}};
  for (const Rect4& p : pieces) {
    if (p[0] < p[2] && p[1] < p[3]) out.push_back(p);
  }
}

}  // namespace help

bool RuntimeCore::help_pointer_moved(float x, float y) {
  if (pointer_.pointer && pointer_.pointer->x == x && pointer_.pointer->y == y) return false;
  bool changed = false;
  // Hover: the first tracked node that the pointer entered or left, or that holds the first known
  // position.
  const std::optional<action::Point> before = pointer_.pointer;
  for (std::uint32_t i = 0; i < arena_.nodes.size() && !changed; ++i) {
    const el::handler_set::Handlers* h = handlers_of(arena_.nodes[i]);
    if (h == nullptr || !(h->hoverable || h->on_hover_change)) continue;
    const bool now_in = PointerSteps::hit_contains(*this, i, x, y);
    changed = before ? now_in != PointerSteps::hit_contains(*this, i, before->x, before->y) : now_in;
  }
  if (!changed && !hover_.help_disabled && (hover_.help_tip || hover_.help_key)) {
    const auto region = PointerSteps::help_at(*this, x, y);
    const std::optional<std::string> key =
        region && arena_.nodes[region->first].path ? std::optional<std::string>(*arena_.nodes[region->first].path) : std::nullopt;
    changed = key != hover_.help_key;
  }
  const std::size_t hovered_before = hover_.hovered.size();
  const std::optional<std::string> target_before = hover_.hover_target;
  pointer_move(true, x, y);
  if (const auto region = PointerSteps::help_at(*this, x, y); region && arena_.nodes[region->first].path) {
    hover_.help_key = *arena_.nodes[region->first].path;
  } else {
    hover_.help_key.reset();
  }
  return changed || hover_.hovered.size() != hovered_before || hover_.hover_target != target_before;
}

namespace motion {

void release_fold_holds(std::vector<FoldHold>& holds, const TrackNames& names, const FoldTracks& tracks,
                        const types::PathIds& ids, const ScrollStates& scrolls) {
  release_fold_holds(holds, names, [&tracks](types::NodeId id) -> const growth::GrowTrack* {
    const auto track = tracks.find(id);
    return track == tracks.end() ? nullptr : &track->second;
  }, ids, scrolls);
}

void release_fold_holds(std::vector<FoldHold>& holds, const TrackNames& names, const TrackOf& track_of,
                        const types::PathIds& ids, const ScrollStates& scrolls) {
  if (names.empty() || holds.empty()) return;
  std::vector<std::string_view> settled;
  for (const auto& [id, name] : names) {
    const growth::GrowTrack* track = track_of(id);
    if (track == nullptr || !track->fold_share) continue;
    // Signed: a track at or below its target has nothing left to fold.
    const float left = (1.0F - *track->fold_share) * (track->current - track->target);
    if (left < 0.5F) settled.push_back(name);
  }
  if (settled.empty()) return;
  const auto released = [&](const FoldHold& hold) {
    if (!hold.track || std::ranges::find(settled, std::string_view(*hold.track)) == settled.end()) return false;
    const auto id = ids.find(hold.container);
    if (id == ids.end()) return false;
    const auto scroll = scrolls.find(id->second);
    return scroll != scrolls.end() && scroll->second.at_end == 1;
  };
  std::erase_if(holds, released);
}

}  // namespace motion

// The holds follow the rows' tracks of growth lists, and the tracks of growth elements.
void PointerSteps::release_fold_holds(RuntimeCore& rt) {
  motion::release_fold_holds(rt.growth_.fold_holds, rt.growth_.growth_names, [&rt](types::NodeId id) -> const growth::GrowTrack* {
    if (const auto row = rt.growth_.row_tracks.find(id.value); row != rt.growth_.row_tracks.end()) return &row->second;
    const auto own = rt.growth_.grow_tracks.find(id);
    return own == rt.growth_.grow_tracks.end() ? nullptr : &own->second;
  }, rt.arena_.path_ids, rt.scrolling_.scrolls);
}

}  // namespace kivra::runtime
