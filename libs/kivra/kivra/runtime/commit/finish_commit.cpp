// What a commit does once its new list is installed.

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
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/listing/steps.hpp"
#include "kivra/runtime/motion/steps.hpp"

namespace kivra::runtime {

namespace {

// The nodes the commit left as they were, at their places: the runs it took over whole with
// their boxes where it found them clean.
void note_held_runs(records::Commit& commit) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& held = commit.held_runs;
  held.clear();
  const std::vector<memo_reuse::CleanApplySpan>& clean = commit.clean_spans;
  std::size_t c = 0;
  for (const ApplyScratch::SettledRun& run : commit.apply_scratch.settled_runs) {
    if (!run.boxes_held || run.old_start != run.start) continue;
    const std::size_t begin = run.start;
    const std::size_t end = begin + run.count;
    while (c < clean.size() && clean[c].new_start + clean[c].count <= begin) ++c;
    for (std::size_t k = c; k < clean.size() && clean[k].new_start < end; ++k) {
      if (clean[k].old_start != clean[k].new_start) continue;
      const std::size_t from = std::max(begin, clean[k].new_start);
      const std::size_t to = std::min(end, clean[k].new_start + clean[k].count);
      if (from < to) held.emplace_back(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
    }
  }
}

}  // namespace

// After the new list is installed: the listing, the memo table, flights, reveal states, virtual
// lists, loops, the arena's generation with the notes kept for the next commit, and the focus.
void CommitSteps::finish_commit(RuntimeCore& rt, std::size_t kept_from, std::vector<std::uint32_t>& a11y_facts_now, bool measured) {
  // The listing takes over the rows of the runs taken over whole, while they are known.
  hand_listing_runs(rt, rt.commit_.retained_tree.reused);
  // The memo table follows the committed list.
  rt.commit_.memo.commit_flattened([&rt](std::size_t p) { return rt.arena_.nodes.at(p).id; }, kept_from, &rt.commit_.retained_tree.pending,
                        rt.commit_.retained_tree.reused, rt.commit_.memo.pairs_buffer);
  // 22. A flight whose node is gone has nothing left to land on; the paint order follows.
  CommitSteps::end_commit_flights(rt);
  std::erase_if(rt.motion_.reveal_states, [&rt](const auto& entry) { return !rt.arena_.id_index.contains(entry.first); });
  // A list the tree no longer holds is forgotten with its rows: a stale record would keep every
  // later scroll from remounting the lists that remain.
  std::erase_if(rt.virtual_rows_.virtual_lists, [&rt](const auto& entry) {
    const auto id = rt.arena_.path_ids.find(entry.first);
    return id == rt.arena_.path_ids.end() || !rt.arena_.id_index.contains(id->second);
  });
  CommitSteps::trim_key_ids(rt);
  rt.commit_.record_tree_features();
  note_held_runs(rt.commit_);
  // The runs stand for their nodes only within this commit.
  rt.commit_.apply_scratch.settled_runs.clear();
  CommitSteps::trim_paint_caches(rt);
  // Every node's clock runs at its own time scale times its parent's.
  rt.motion_.node_time_scales.clear();
  MotionSteps::apply_loop_tracks(rt, rt.arena_.nodes, rt.motion_.node_time_scales, false);
  // Loops and keyframe sequences follow the committed elements.
  MotionSteps::sync_loop_tracks(rt);
  // A request for unseen presence holds for one commit.
  rt.presence_.unseen_presence_request = false;

  ++rt.arena_.arena_generation;
  rt.commit_.held_arena = rt.arena_.arena_generation;
  // A listed window's first listing after the commit finds its rows noted.
  note_committed_facts(rt);
  // The listing's notes of the arena this commit started from are carried over to the new one.
  ListingSteps::carry_listed_records(rt, rt.commit_.clean_spans);
  // The nodes the next commit's runs test one by one, for this list.
  std::swap(rt.commit_.apply_scratch.checked_nodes, rt.commit_.apply_scratch.checked_now);
  rt.commit_.apply_scratch.checked_generation = rt.arena_.arena_generation;
  rt.commit_.apply_scratch.checked_end = kept_from;
  // The layout scene's facts, read in this commit, describe the committed tree.
  if (rt.commit_.scene_facts.read_commit == rt.arena_.commit_count) rt.commit_.scene_facts.generation = rt.arena_.arena_generation;
  if (!a11y_facts_now.empty()) {
    a11y_facts_now.resize(rt.arena_.nodes.size(), a11y_tree::kNoFacts);
    rt.accessibility_.a11y_cache->facts_of = std::move(a11y_facts_now);
    rt.accessibility_.a11y_cache->facts_generation = rt.arena_.arena_generation;
  }
  ++rt.focus_.focus_moves;
  // The committed tree is the current one: nothing waits for a build or a layout any more.
  rt.frame_.needs_rebuild = !measured;
  rt.frame_.needs_relayout = false;
  rt.window_.built_scale = rt.window_.pixel_scale;
  rt.window_.built_appearance = rt.window_.appearance;
  // 24. The commit's text work ends: released texts go and the layout caches age.
  rt.motion_.scene.set_pixel_scale(rt.window_.pixel_scale);
  if (rt.layout_.text) rt.layout_.text->end_commit();
  // The nodes forced to animate were forced for this commit only.
  rt.commit_.forced_animations.clear();
  // The committed tree's dismissable layer confines focus, hits and hover from here; a layer
  // that opened takes the focus in, and one that closed gives it back.
  rt.update_focus_scope();
  if (CommitSteps::repair_focus_stack(rt)) rt.frame_.needs_rebuild = true;
  if (CommitSteps::focus_into_group(rt)) rt.frame_.needs_rebuild = true;
  // Last, so that only nodes the scene now holds subscribe.
  rt.attach_live_bindings();
}


}  // namespace kivra::runtime
