// The commit's node pass and what follows the install of the new list: each node's boxes placed,
// unseen presence marked, each new node paired with its old one and handed to the scene, the old
// nodes that are gone retired (kept behind the new ones while they leave), and the scroll states
// carried over.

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
#include "kivra/runtime/nodes/last_build.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"

namespace kivra::runtime {

namespace {

// A box's four edges side by side, so that two boxes compare edge by edge as floats (a NaN
// equals nothing) in one step: the commit compares every node of a run taken over whole. The
// comparison sets every bit of each lane that is equal.
using BoxLanes = float __attribute__((vector_size(16)));
using BoxMask = std::int32_t __attribute__((vector_size(16)));
static_assert(sizeof(types::Rect) == sizeof(BoxLanes));

BoxLanes box_lanes(const types::Rect& box) {
  BoxLanes lanes;
  std::memcpy(&lanes, &box, sizeof lanes);
  return lanes;
}

// Whether every lane of `mask` is set: every edge compared was equal.
bool all_equal(BoxMask mask) {
  std::array<std::uint64_t, 2> halves{};
  std::memcpy(halves.data(), &mask, sizeof halves);
  return (halves[0] & halves[1]) == ~std::uint64_t{0};
}

}  // namespace

const std::vector<types::Inh>& CommitSteps::place_committed_boxes(RuntimeCore& rt) {
  rt.arena_.boxes.resize(rt.arena_.nodes.size());
  // The nodes of a run taken over whole still hold the boxes of the last commit: whether layout
  // left every one of them where it was is noted on the way, for the clean test.
  const auto place = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      rt.arena_.nodes[i].box = rt.layout_.layouts[i].absolute;
      rt.arena_.boxes[i] = rt.layout_.layouts[i].absolute;
    }
  };
  std::size_t placed = 0;
  for (ApplyScratch::SettledRun& run : rt.commit_.apply_scratch.settled_runs) {
    const std::size_t start = std::min<std::size_t>(run.start, rt.arena_.nodes.size());
    const std::size_t end = std::min<std::size_t>(std::size_t{run.start} + run.count, rt.arena_.nodes.size());
    place(placed, start);
    BoxMask same = ~BoxMask{};
    for (std::size_t i = start; i < end; ++i) {
      const types::Rect laid = rt.layout_.layouts[i].absolute;
      same &= box_lanes(rt.arena_.nodes[i].box) == box_lanes(laid);
      rt.arena_.nodes[i].box = laid;
      rt.arena_.boxes[i] = laid;
    }
    run.boxes_held = end == std::size_t{run.start} + run.count && all_equal(same);
    placed = std::max(placed, end);
  }
  place(placed, rt.arena_.nodes.size());
  // The last paint's inherited states move once, into the states the next paint takes its
  // memoised subtrees' over from, and the flights read them there; the new nodes' stand blank
  // until that paint. A second commit before it hands the flights the blank states the first
  // left, and the last paint's stay where they are.
  // The blank states a paint left aside for this commit (`inherited_blank`) need no blanking.
  paint::subtree_reuse::Kept& kept = rt.paint_.subtrees;
  std::vector<types::Inh>& painted = kept.inherited_handed ? rt.flight_.painted_inherited : kept.inherited;
  const bool spare_blank = !kept.inherited_handed && kept.inherited_blank;
  painted.swap(rt.arena_.inherited);
  kept.inherited_handed = true;
  kept.inherited_blank = false;
  if (spare_blank) {
    rt.arena_.inherited.resize(rt.arena_.nodes.size());
  } else {
    rt.arena_.inherited.assign(rt.arena_.nodes.size(), types::Inh{});
  }
  return painted;
}

void CommitSteps::mark_unseen_presence(RuntimeCore& rt, const std::vector<types::Node>& old, bool first) {
  rt.presence_.unseen_marks.clear();
  if (rt.presence_.unseen_presence_request && !first) {
    std::vector<std::uint8_t>& clips = rt.commit_.apply_scratch.marks;
    clips.assign(rt.arena_.nodes.size(), 0);
    for (std::size_t i = 0; i < rt.arena_.nodes.size() && i < rt.commit_.retained_tree.nodes.size(); ++i) {
      const el::El& e = rt.commit_.retained_tree.nodes[i].element();
      clips[i] = e.scroll_kind != 2 || e.style.overflow_x() != kivra_layout::style::Overflow::Visible ||
                 e.style.overflow_y() != kivra_layout::style::Overflow::Visible;
    }
    motion::unseen_presence({rt.paint_.paint_scratch.visible, old, rt.arena_.nodes, clips, &rt.arena_.id_index, rt.commit_.clean_spans,
                             types::Rect{0, 0, rt.window_.width, rt.window_.height > 0.0F ? rt.window_.height : rt.window_.locked_height.value_or(rt.window_.height)}},
                            rt.presence_.unseen_marks);
  }
}

void CommitSteps::run_node_pass(RuntimeCore& rt, const std::vector<types::Node>& old, const StepContext& step, bool instant_all,
                                const std::vector<std::uint32_t>& a11y_facts_of,
                                std::vector<std::uint32_t>& a11y_facts_now) {
  const std::vector<std::uint8_t>& moved_old = rt.commit_.apply_scratch.moved_old;
  std::size_t next_clean = 0;
  last_build::LastBuild last_build;
  // Whether every node stands where it stood, for the next paint's scratch.
  bool places_held = old.size() == rt.arena_.nodes.size();
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    if (next_clean < rt.commit_.clean_spans.size() && rt.commit_.clean_spans[next_clean].new_start == i) {
      const memo_reuse::CleanApplySpan& span = rt.commit_.clean_spans[next_clean++];
      places_held = places_held && span.new_start == span.old_start;
      const std::size_t end = i + span.count;
      // A clean node's element reads as it did: it keeps its accessibility facts.
      for (std::size_t k = 0; k < span.count && !a11y_facts_now.empty(); ++k) {
        const std::size_t was = span.old_start + k;
        if (was >= a11y_facts_of.size()) break;
        const bool same = moved_old[was] != 0 ||
                          (was < rt.commit_.spare_tree.nodes.size() &&
                           a11y_tree::same_for_accessibility(rt.commit_.spare_tree.nodes[was].element(), rt.commit_.retained_tree.nodes[i + k].element()));
        if (same) a11y_facts_now[i + k] = a11y_facts_of[was];
      }
      // A run in its old place finds the index as it left it.
      if (span.new_start == span.old_start) {
        i = end;
      } else {
        for (; i < end; ++i) rt.arena_.id_index.insert_or_assign(rt.arena_.nodes[i].id, i);
      }
      last_build.follow(span.old_start + span.count);
      --i;
      continue;
    }
    const types::Node& node = rt.arena_.nodes[i];
    rt.arena_.id_index.insert_or_assign(node.id, i);
    const std::optional<std::size_t> was_at = last_build.find(old, old.size(), node.id);
    const std::size_t was = was_at.value_or(old.size());
    places_held = places_held && was == i;
    const types::Node* before = was_at ? &old[was] : nullptr;
    const el::El& now = rt.commit_.retained_tree.nodes[i].element();
    // The old element, where the old tree still holds it; a relayout in place kept the tree, and
    // a moved element is the old one.
    const el::El* then = before == nullptr ? nullptr
                         : was < rt.commit_.spare_tree.nodes.size() && moved_old[was] == 0 ? &rt.commit_.spare_tree.nodes[was].element()
                                                                                 : &now;
    if (!a11y_facts_now.empty() && then != nullptr && was < a11y_facts_of.size() &&
        a11y_tree::same_for_accessibility(*then, now)) {
      a11y_facts_now[i] = a11y_facts_of[was];
    }
    // Words appended to a streaming text get the times they show.
    if (now.text_part && !(now.text_part->word_reveal_speed < 0.0F)) {
      const std::string_view text = now.text_part->source_text();
      auto [state, fresh] = rt.motion_.reveal_states.try_emplace(node.id);
      if (fresh) state->second = word_reveal::start(text, !node_reads::shown(rt.motion_.scene, node.id), node.hidden);
      word_reveal::update(state->second, text, rt.clock().now, now.text_part->word_reveal_speed, rt.window_.reduced_motion, rt.motion_.latest_reveal);
    }
    if (before != nullptr && (!before->leaving || moved_old[was] == 2) && node_reads::shown(rt.motion_.scene, node.id) &&
        then != nullptr && CommitSteps::commit_unchanged(rt, *before, node, *then, now)) {
      keep_listed_row(rt, i, was, *then, now);
      continue;
    }
    CommitSteps::sync_presence(rt, i, before, then, step, instant_all);
  }
  // The rows have taken the anchors' shifts; the next commit's start from nothing.
  for (auto& [id, scroll] : rt.scrolling_.scrolls) scroll.anchor_shift = 0.0;
  rt.paint_.subtrees.places_held = rt.paint_.subtrees.places_held && places_held;
}

void CommitSteps::retire_old_nodes(RuntimeCore& rt, std::vector<types::Node>& old, const StepContext& step, std::size_t kept_from,
                                   std::uint32_t arena_flags,
                                   std::vector<std::pair<types::NodeId, el::El>>& was_leaving,
                                   std::vector<records::Presence::LeavingText>& was_leaving_texts) {
  const std::vector<std::uint8_t>& moved_old = rt.commit_.apply_scratch.moved_old;
  bool all_survived = true;
  std::size_t gone_count = 0;
  // A moved node lives on in the new list; its slot holds a placeholder. The runs moved whole are
  // passed over in one step each, in the order of their old places.
  std::vector<std::pair<std::size_t, std::size_t>>& moved_runs = rt.commit_.apply_scratch.clear_pairs;
  moved_runs.clear();
  for (const memo_reuse::ReusedSpan& span : rt.commit_.apply_scratch.moved_nodes) {
    moved_runs.emplace_back(span.old_start, span.old_start + span.count);
  }
  if (!std::ranges::is_sorted(moved_runs)) std::ranges::sort(moved_runs);
  std::size_t next_moved = 0;
  for (std::size_t k = 0; k < old.size(); ++k) {
    for (; next_moved < moved_runs.size() && moved_runs[next_moved].first <= k; ++next_moved) {
      k = std::max(k, moved_runs[next_moved].second);
    }
    if (k >= old.size()) break;
    if (moved_old[k] == 2) continue;
    types::Node& gone = old[k];
    const auto entry = rt.arena_.id_index.find(gone.id);
    if (entry != rt.arena_.id_index.end()) {
      const std::uint32_t at = entry->second;
      if (at < kept_from && rt.arena_.nodes[at].id == gone.id) continue;
      rt.arena_.id_index.erase(entry);
    }
    all_survived = false;
    ++gone_count;
    const bool left_before = gone.leaving;
    if (!CommitSteps::exit_node(rt, gone, step, rt.commit_.last_first_or_forced)) continue;
    if (!left_before && k < rt.commit_.spare_tree.nodes.size()) {
      rt.presence_.leaving_elements.emplace_back(gone.id, std::move(rt.commit_.spare_tree.nodes[k].writable_element()));
    } else if (const auto kept = std::ranges::find(was_leaving, gone.id, &std::pair<types::NodeId, el::El>::first);
               kept != was_leaving.end()) {
      rt.presence_.leaving_elements.push_back(std::move(*kept));
    }
    CommitSteps::keep_leaving_text(rt, gone.id, left_before ? std::nullopt : std::optional<std::size_t>(k), was_leaving_texts);
    rt.arena_.id_index[gone.id] = static_cast<std::uint32_t>(rt.arena_.nodes.size());
    arena_flags |= gone.flags;
    rt.arena_.nodes.push_back(std::move(gone));
    CommitSteps::conceal_leaving_text(rt, static_cast<std::uint32_t>(rt.arena_.nodes.size() - 1));
  }
  if (rt.arena_.nodes.size() > kept_from) {
    rt.arena_.boxes.resize(rt.arena_.nodes.size());
    for (std::size_t i = kept_from; i < rt.arena_.nodes.size(); ++i) rt.arena_.boxes[i] = rt.arena_.nodes[i].box;
    rt.arena_.inherited.resize(rt.arena_.nodes.size());
  }
  rt.commit_.apply_scratch.committed_flags = arena_flags;
  records::Commit::CommitSummary summary{rt.arena_.commit_count, rt.arena_.nodes.size(), rt.commit_.retained_tree.flattened, 0, 0, gone_count, rt.arena_.nodes.size() - kept_from};
  for (const memo_reuse::ReusedSpan& span : rt.commit_.retained_tree.reused) summary.reused += span.count;
  if (rt.tooling_.tracker && rt.tooling_.tracker->interaction_open()) {
    // The interaction's report names what this commit had to build anew.
    rt.tooling_.tracker->reused_spans.clear();
    for (const memo_reuse::ReusedSpan& span : rt.commit_.retained_tree.reused) {
      rt.tooling_.tracker->reused_spans.push_back({static_cast<std::size_t>(span.new_start), static_cast<std::size_t>(span.count)});
    }
  }
  for (const memo_reuse::CleanApplySpan& span : rt.commit_.clean_spans) summary.clean += span.count;
  CommitSteps::install_tree(rt, RuntimeCore::CommitResult{std::move(old), all_survived, summary});
  rt.commit_.old_nodes_view = {};
}

void CommitSteps::keep_leaving_text(RuntimeCore& rt, types::NodeId id, std::optional<std::size_t> old_position,
                                    std::vector<records::Presence::LeavingText>& was_leaving) {
  // A node that was leaving already keeps what it left with.
  if (!old_position) {
    const auto kept = std::ranges::find(was_leaving, id, &records::Presence::LeavingText::id);
    if (kept != was_leaving.end()) rt.presence_.leaving_texts.push_back(std::move(*kept));
    return;
  }
  const std::size_t k = *old_position;
  std::vector<text::SharedLayout>& laid = rt.commit_.apply_scratch.old_text_layouts;
  if (k >= laid.size() || !laid[k]) return;
  records::Presence::LeavingText left{id, std::move(laid[k]), std::nullopt, {}};
  if (k < rt.commit_.apply_scratch.old_text_elisions.size()) left.elision = rt.commit_.apply_scratch.old_text_elisions[k];
  if (k < rt.commit_.apply_scratch.old_layouts.size()) std::copy_n(rt.commit_.apply_scratch.old_layouts[k].insets, 4, left.insets.begin());
  rt.presence_.leaving_texts.push_back(std::move(left));
}

void CommitSteps::commit_scroll_states(RuntimeCore& rt, const StepContext& step) {
  const std::size_t count = std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size());
  const types::Node* const arena = rt.arena_.nodes.data();
  settled_runs::visit_outside(rt.commit_.apply_scratch.settled_runs, types::Node::scroll_box, count, [&, arena](std::uint32_t i) {
    // The node's flags mark a scroll container: the other elements are not read.
    if ((arena[i].flags & types::Node::scroll_box) == 0) return;
    const std::uint8_t kind = rt.commit_.retained_tree.nodes[i].element().scroll_kind;
    if (kind == 2) return;
    const bool follows = kind == 1;
    types::ScrollState& st = rt.scrolling_.scrolls.try_emplace(rt.arena_.nodes[i].id, types::ScrollState::fresh(follows)).first->second;
    if (step.reset_pinned && follows) {
      st.pinned = true;
      st.y_velocity = 0.0F;
      st.pending_target.reset();
    }
    const std::pair viewport{rt.arena_.nodes[i].box.width(), rt.arena_.nodes[i].box.height()};
    if (st.landed_viewport != viewport) {
      // Slack kept for a viewport of another size would leave a gap or overlap below the rows.
      st.slack = types::Slack::landed(viewport.first, viewport.second);
      st.landed_viewport = viewport;
    }
    if (step.force) st.follow_up = true;
  });
}

bool CommitSteps::exit_node(RuntimeCore& rt, types::Node& gone, const StepContext& step, bool first_or_forced) {
  PointerSteps::forget_hover(rt, gone);
  if (!rt.motion_.scene.contains(gone.id)) return false;
  // Where the old parent is now: a node of the new tree, or one this commit keeps while it leaves
  // (parents come first in the old list, so a kept parent is already appended).
  std::optional<std::uint32_t> new_parent;
  bool parent_stays = false;
  if (gone.parented() && gone.parent < rt.commit_.old_nodes_view.size()) {
    const types::NodeId parent_id = rt.commit_.old_nodes_view[gone.parent].id;
    const auto at = rt.arena_.id_index.find(parent_id);
    if (at != rt.arena_.id_index.end() && at->second < rt.arena_.nodes.size() && rt.arena_.nodes[at->second].id == parent_id) {
      parent_stays = at->second < rt.commit_.retained_tree.nodes.size();
      if (parent_stays || rt.arena_.nodes[at->second].leaving) new_parent = at->second;
    }
  }
  // Kept while it leaves: under its parent's new place or as a root, with nothing left to answer
  // input.
  const auto keep = [&] {
    gone.parent = new_parent.value_or(types::none_position);
    gone.flags = new_parent ? (gone.flags | types::Node::has_parent) : (gone.flags & ~types::Node::has_parent);
    gone.cold = nullptr;
    gone.focus = nullptr;
    gone.flags &= ~types::Node::focus_bits;
    gone.leaving = true;
    return true;
  };
  if (rt.motion_.scene.leaving(gone.id)) return keep();
  // Under a parent that plays its exit, a node leaves with it: the scene drops it when the
  // parent's exit ends, and until then it is drawn under the parent's fading and moving. Only an
  // exit of its own starts now, and none in a snapping step.
  const bool with_parent = new_parent && !parent_stays;
  if (first_or_forced && step.snap) {
    if (with_parent) return keep();
    rt.motion_.scene.unmount(gone.id);
    return false;
  }
  // The exit the new parent declares for its children, when the parent stays.
  if (parent_stays) {
    const el::El& parent = rt.commit_.retained_tree.nodes[*new_parent].element();
    if (parent.rare && parent.rare->exit_children) rt.motion_.scene.set_transition(gone.id, *parent.rare->exit_children);
  }
  // A node without an exit that takes time goes at once, unless its parent holds it; the others
  // stay while the scene plays their exit.
  const auto* own = rt.motion_.scene.slot(gone.id) ? &rt.motion_.scene.node(*rt.motion_.scene.slot(gone.id)).transition : nullptr;
  if (own == nullptr || own->exit == kivra_motion::transition::kInstantSpring) {
    if (with_parent) return keep();
    rt.motion_.scene.unmount(gone.id);
    return false;
  }
  rt.motion_.scene.remove(gone.id);
  if (!rt.motion_.scene.contains(gone.id)) return false;
  return keep();
}


}  // namespace kivra::runtime
