// The runs of old nodes the commit may leave as they were: a node whose element is unchanged and
// whose scene state stands is not handed to the scene again.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/commit/settled_runs.hpp"
#include "kivra/runtime/commit/node_reads.hpp"
#include "kivra/runtime/commit/unseen.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

namespace {

// The element's colours, which the node pass hands the scene only where they changed.
constexpr kivra_motion::props::PropSet kElementColours{64, 65, 67, 68, 75, 76, 77, 80, 81, 82, 83, 84, 85, 86, 87};

// Whether the node pass may leave the node, whose element it took over unchanged, as the scene
// holds it: no track of it moves, or only its colours do, towards the colours the element has
// had since they started. The pass's properties step would hand the scene the same ones.
bool left_to_its_tracks(const RuntimeCore& rt, types::NodeId id) {
  const kivra_motion::store::AnimationStore& store = rt.motion().scene.store;
  if (!store.is_node_animating(id)) return true;
  return rt.commit().colour_tracks_stay && store.live_tracks_only_among(id, kElementColours);
}

// Whether the commit hands the node's properties to the scene whatever they are.
bool forced_to_animate(const RuntimeCore& rt, types::NodeId id) {
  const std::vector<types::NodeId>& forced = rt.commit().forced_animations;
  return !forced.empty() && std::ranges::find(forced, id) != forced.end();
}

bool cold_motion(const el::El& e) {
  return e.rare && (e.rare->presence || e.rare->curve || e.rare->effect || e.rare->exit_children || e.rare->loop ||
                    e.rare->keyframes);
}

}  // namespace

bool CommitSteps::commit_unchanged(const RuntimeCore& rt, const types::Node& old, const types::Node& now, const el::El& then,
                                   const el::El& element) {
  if (old.box != now.box) return false;
  // A moved element is the old one itself, and the node's flags were made from it: they tell
  // whether it scales or moves on its own without reading the element.
  const bool moved = &then == &element;
  if (moved ? (now.flags & types::Node::own_motion) != 0
            : node_reads::element_scale(then) != 1.0F || node_reads::element_scale(element) != 1.0F || cold_motion(then) || cold_motion(element)) {
    return false;
  }
  const auto parent_id = [](const types::Node& n, std::span<const types::Node> list) {
    return n.parented() && n.parent < list.size() ? list[n.parent].id : types::NodeId{};
  };
  if (parent_id(now, rt.arena_.nodes) != parent_id(old, rt.commit_.old_nodes_view)) return false;
  // The scene keeps each frame relative to the parent's: a node that stayed while its parent
  // moved has a new frame there.
  if (now.parented() && now.parent < rt.arena_.nodes.size() && old.parent < rt.commit_.old_nodes_view.size() &&
      (rt.arena_.nodes[now.parent].box.x0 != rt.commit_.old_nodes_view[old.parent].box.x0 ||
       rt.arena_.nodes[now.parent].box.y0 != rt.commit_.old_nodes_view[old.parent].box.y0)) {
    return false;
  }
  if (flights::has_flight(rt.flight_.flights, now.id)) return false;
  if (forced_to_animate(rt, now.id)) return false;
  if (moved) return left_to_its_tracks(rt, now.id);
  if (!memo_reuse::same_visual(then.visual, element.visual)) return false;
  // Text boxes: the same text shown in the same box.
  if ((then.text_part == nullptr) != (element.text_part == nullptr)) return false;
  if (element.text_part && then.text_part != element.text_part &&
      (then.text_part->source_text() != element.text_part->source_text() ||
       !(then.text_part->font == element.text_part->font) || then.text_part->color != element.text_part->color)) {
    return false;
  }
  return !rt.motion_.scene.pending(now.id);
}

bool CommitSteps::place_moving_nodes(RuntimeCore& rt, const std::vector<types::Node>& old) {
  std::vector<std::uint32_t>& moving_old = rt.commit_.apply_scratch.moving_old;
  moving_old.clear();
  const kivra_motion::store::AnimationStore& store = rt.motion_.scene.store;
  for (const std::uint32_t track : store.active_tracks()) {
    const types::NodeId id = store.meta(track).node;
    const auto at = rt.arena_.id_index.find(id);
    if (at == rt.arena_.id_index.end() || at->second >= old.size() || old[at->second].id != id) return false;
    moving_old.push_back(at->second);
  }
  std::ranges::sort(moving_old);
  return true;
}

void CommitSteps::find_clean_spans(RuntimeCore& rt, const std::vector<types::Node>& old) {
  const std::vector<std::uint8_t>& moved_old = rt.commit_.apply_scratch.moved_old;
  // Every old node showed when the last node pass ended, and none has left the scene since.
  const bool still_shown = rt.commit_.shown_mark.all_shown && rt.commit_.shown_mark.departures == rt.motion_.scene.departures() &&
                           rt.commit_.shown_mark.scene_size == rt.motion_.scene.size();
  const bool animating = rt.motion_.scene.store.any_animating();
  // A run that holds none of the nodes a track moves is judged as when nothing moves.
  const std::vector<std::uint32_t>& moving_old = rt.commit_.apply_scratch.moving_old;
  const bool moving_placed = animating && place_moving_nodes(rt, old);
  const auto moves_in = [&](std::size_t begin, std::size_t count) {
    if (!animating) return false;
    if (!moving_placed) return true;
    const auto at = std::ranges::lower_bound(moving_old, begin);
    return at != moving_old.end() && *at < begin + count;
  };
  // The runs the commit took over whole, in the order of the spans.
  const std::vector<ApplyScratch::SettledRun>& settled = rt.commit_.apply_scratch.settled_runs;
  std::size_t next_settled = 0;
  // A run whose nodes all moved over whole is judged in one walk, with the tests the subtree by
  // subtree road below makes, when every one of its subtrees passes: the run is then one clean
  // span, as those subtrees would merge into. A node that fails sends the run down that road, which
  // finds the clean subtrees among the others. Roots under the same parent share its tests: only
  // the first root of each parent is compared whole. It answers how many of the run's nodes, from
  // its start, lie in subtrees that passed: all of them, or those before the subtree that failed,
  // which the road then need not judge again.
  const auto moved_clean_whole = [&](const memo_reuse::ReusedSpan& span) -> std::uint64_t {
    while (next_settled < settled.size() && settled[next_settled].start < span.new_start) ++next_settled;
    const ApplyScratch::SettledRun* run = next_settled < settled.size() && settled[next_settled].start == span.new_start &&
                                                  settled[next_settled].count == span.count
                                              ? &settled[next_settled]
                                              : nullptr;
    // A run taken over whole answers for all its nodes at once while nothing flies and no track
    // moves any of them: each old slot holds the placeholder of the very node now in the new
    // list, with its id, box and parent, and the nodes below a root hang from it as they did.
    // Only its roots are asked. Where tracks move some of its nodes, the subtrees before the
    // first of those answer so, and the road below judges the others.
    bool whole = run != nullptr && rt.flight_.flights.empty() && rt.commit_.forced_animations.empty();
    std::uint64_t judged = span.count;
    if (whole && moves_in(span.old_start, span.count)) {
      judged = 0;
      if (moving_placed) {
        // The root, inside the run, of the subtree that holds the first node moved.
        std::uint64_t k = *std::ranges::lower_bound(moving_old, span.old_start) - span.old_start;
        while (true) {
          const types::Node& n = rt.arena_.nodes[span.new_start + k];
          if (!n.parented() || n.parent < span.new_start || n.parent >= span.new_start + k) break;
          k = n.parent - span.new_start;
        }
        judged = k;
      }
      whole = judged != 0;
    }
    if (whole && (!run->boxes_held || (run->flags & types::Node::own_motion) != 0)) return 0;
    // Every node showed and the roots share one parent: the first root answers for them all.
    if (whole && still_shown && run->one_parent) {
      const types::Node& now = rt.arena_.nodes[span.new_start];
      const types::Node& was = old[span.old_start];
      if (now.parented() && was.parented() && now.parent == run->root_parent && was.parent == run->root_parent_was) {
        const el::El& element = rt.commit_.retained_tree.nodes[span.new_start].element();
        return CommitSteps::commit_unchanged(rt, was, now, element, element) ? judged : 0;
      }
    }
    // A whole run's roots are judged alone, so only the answer for all of it counts.
    std::uint64_t root = 0;  // the node that roots the subtree being judged
    const auto failed = [&]() -> std::uint64_t { return whole ? 0 : root; };
    std::uint32_t root_parent = types::none_position;
    std::uint32_t root_parent_was = types::none_position;
    const std::uint64_t walked = whole ? judged : span.count;
    for (std::uint64_t k = 0; k < walked; ++k) {
      const types::Node& now = rt.arena_.nodes[span.new_start + k];
      if (whole && now.parented() && now.parent >= span.new_start) continue;
      if (!(now.parented() && now.parent >= span.new_start)) root = k;
      const types::Node& was = old[span.old_start + k];
      if (!whole && (moved_old[span.old_start + k] != 2 || now.id != was.id || now.box != was.box ||
                     (now.flags & types::Node::own_motion) != 0 ||
                     (!rt.flight_.flights.empty() && flights::has_flight(rt.flight_.flights, now.id)) || forced_to_animate(rt, now.id) ||
                     (animating && !left_to_its_tracks(rt, now.id)))) {
        return failed();
      }
      const bool parented = now.parented() && was.parented();
      if (now.parented() && now.parent >= span.new_start) {
        // Below a root of the run: the same place under it.
        if (!parented || was.parent < span.old_start || now.parent - span.new_start != was.parent - span.old_start) {
          return failed();
        }
        continue;
      }
      if (!still_shown && !node_reads::shown(rt.motion_.scene, now.id)) return failed();
      if (parented && now.parent == root_parent && was.parent == root_parent_was) continue;
      const el::El& element = rt.commit_.retained_tree.nodes[span.new_start + k].element();
      if (!CommitSteps::commit_unchanged(rt, was, now, element, element)) return failed();
      if (parented) {
        root_parent = now.parent;
        root_parent_was = was.parent;
      }
    }
    return walked;
  };
  for (const memo_reuse::ReusedSpan& span : rt.commit_.retained_tree.reused) {
    if (!span.same_path || span.count == 0) continue;
    if (span.new_start + span.count > rt.arena_.nodes.size() || span.old_start + span.count > old.size()) continue;
    // A moved run is compared with its own elements; the others need the old tree, which a
    // remount does not keep.
    if (!span.moved && span.old_start + span.count > rt.commit_.spare_tree.nodes.size()) continue;
    // A run of several reused subtrees (rows one after the other) is judged subtree by subtree:
    // one row that changed leaves the others clean. A subtree is clean whole or not at all, and
    // only when its root shows.
    const auto subtree_root = [&](std::uint64_t k) {
      const types::Node& n = rt.arena_.nodes[span.new_start + k];
      return !n.parented() || n.parent < span.new_start;
    };
    std::uint64_t first = 0;
    if (span.moved) {
      first = moved_clean_whole(span);
      if (first != 0) memo_reuse::push_clean_span(rt.commit_.clean_spans, {span.new_start, span.old_start, first});
    }
    while (first < span.count) {
      std::uint64_t end = first + 1;
      while (end < span.count && !subtree_root(end)) ++end;
      bool clean = still_shown || node_reads::shown(rt.motion_.scene, rt.arena_.nodes[span.new_start + first].id);
      for (std::uint64_t k = first; k < end && clean; ++k) {
        const types::Node& now = rt.arena_.nodes[span.new_start + k];
        const types::Node& was = old[span.old_start + k];
        const std::uint8_t moved = span.old_start + k < moved_old.size() ? moved_old[span.old_start + k] : 0;
        // A moved node below the subtree's root hangs from a node checked before it: the same
        // place under it and the same box say what the whole test says, without its lookups.
        if (moved == 2 && k > first && now.id == was.id && now.box == was.box && now.parented() && was.parented() &&
            now.parent >= span.new_start && was.parent >= span.old_start &&
            now.parent - span.new_start == was.parent - span.old_start && (now.flags & types::Node::own_motion) == 0 &&
            (rt.flight_.flights.empty() || !flights::has_flight(rt.flight_.flights, now.id)) && !forced_to_animate(rt, now.id) &&
            left_to_its_tracks(rt, now.id)) {
          continue;
        }
        // A moved node's old slot is its placeholder, leaving only so that nothing takes it, and
        // a moved element is the old element itself.
        const el::El& element = rt.commit_.retained_tree.nodes[span.new_start + k].element();
        clean = now.id == was.id && (!was.leaving || moved == 2) &&
                CommitSteps::commit_unchanged(rt, was, now, moved != 0 ? element : rt.commit_.spare_tree.nodes[span.old_start + k].element(), element);
      }
      if (clean) memo_reuse::push_clean_span(rt.commit_.clean_spans, {span.new_start + first, span.old_start + first, end - first});
      first = end;
    }
  }
}


}  // namespace kivra::runtime
