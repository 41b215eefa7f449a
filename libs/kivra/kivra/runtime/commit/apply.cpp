// The commit of one turn: the built tree becomes the node arena. Every new node keeps the id its
// path had and is paired with the old node of that id; a node that shows as it did is left alone,
// the others tell the motion scene how they enter, where their box goes and what their
// properties become, and old nodes that are gone leave, kept behind the new ones while the scene
// says they are leaving. Growth, flights, focus repair, scroll states and text at commit come in
// their least form.

#include "kivra/runtime/commit/node_reads.hpp"
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/commit/release_layouts.hpp"
#include "kivra/runtime/commit/settled_runs.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/window/steps.hpp"

namespace kivra::runtime {

namespace {

bool same_growth(const std::optional<el::GrowthSpec>& kept, const el::GrowthSpec* now) {
  if (!kept || now == nullptr) return !kept && now == nullptr;
  return kept->kind == now->kind && kept->first == now->first && kept->second == now->second && kept->curve == now->curve;
}

// Whether a node of the list being made is one a run taken over whole at the next commit must
// test one by one: it may edit text, hold where focus returns, show something live, or its path
// was taken. The others pass that test as long as the list stands.
bool checked_node(const types::Node& n) {
  return flatten::path_taken(n) || n.leaving || (n.cold && n.cold->text_input) || (n.focus && n.focus->return_target) ||
         (n.flags & types::Node::live_part) != 0;
}

// The old list's nodes to be tested one by one, as the last commit noted them: those before `end`
// not in `positions` pass the movable test. None while the old list is not the one noted.
struct NotedChecks {
  std::span<const std::uint32_t> positions;
  std::size_t end = 0;
  // Calls `visit(o)` for each noted position in [from, to), until it answers false; answers
  // whether every call answered true.
  template <typename Visit>
  bool all_of(std::size_t from, std::size_t to, Visit&& visit) const {
    for (auto at = std::ranges::lower_bound(positions, from); at != positions.end() && *at < to; ++at) {
      if (!visit(*at)) return false;
    }
    return true;
  }
};

// Whether the old nodes of a run whose elements flattening moved over may move into the new
// list whole, paths and all, with the run starting at new position `at`. Not when one of them was
// already taken, leaves, edits text, follows a live value or holds where focus returns: those are
// paired one by one. Where the last commit noted which old nodes may fail and no path was taken
// since (`noted`), only those are tested.
bool run_movable(const BuiltTree& tree, const memo_reuse::ReusedSpan& span, const std::vector<types::Node>& old,
                 const flatten::FlattenCtx& ctx, std::size_t at, const NotedChecks* noted = nullptr) {
  if (!span.moved || !span.same_path || span.count == 0 || span.new_start != at) return false;
  const std::size_t from = span.old_start;
  const std::size_t to = from + span.count;
  if (to > old.size() || to > ctx.matchable || span.new_start + span.count > tree.nodes.size()) return false;
  if (!old[from].path || *old[from].path != tree.path(tree.nodes[span.new_start])) return false;
  const auto movable = [&](std::size_t o) {
    const types::Node& n = old[o];
    if (flatten::path_taken(n) || !flatten::takeable(n)) return false;
    // The node's flags were made from this same element: only a node they mark live has its
    // element read.
    if ((n.flags & types::Node::live_part) == 0) return true;
    const el::El& e = tree.nodes[span.new_start + (o - from)].element();
    return !(e.text_part && e.text_part->live) && e.live_bindings.empty();
  };
  if (noted != nullptr && to <= noted->end) return noted->all_of(from, to, movable);
  for (std::size_t o = from; o < to; ++o) {
    if (!movable(o)) return false;
  }
  return true;
}

// The plain fields of a kept node that its placeholder in the old list holds.
void fill_placeholder(types::Node& placeholder, const types::Node& kept) {
  placeholder.flags = kept.flags & types::Node::has_parent;
  placeholder.parent = kept.parent;
  placeholder.id = kept.id;
  placeholder.box = kept.box;
  placeholder.raised_root = kept.raised_root;
  placeholder.time_scale = kept.time_scale;
}

// The nodes of a moved run, in their new places: each takes its new parent, and whether it first
// shows at once. Answers whether one of them hears key releases, and records the run with the
// union of its nodes' flags. The nodes to test one by one at the next commit are noted in
// `checked`: the last commit's notes moved along where they cover the run, else found here.
// Whether an element mounts quietly is read from it only when a remount may have rewritten the
// marks (`marks_moved`); else its node's bit, made from the same element, says it. A run that stays
// in its place gives its old slots' placeholders (`placeholders`, by old position) the plain
// fields each node holds before it is settled, in the same walk; `filled` then counts the run.
bool settle_moved_run(const BuiltTree& tree, const memo_reuse::ReusedSpan& span, std::vector<types::Node>& arena,
                      const kivra_motion::scene::Scene& scene, std::vector<ApplyScratch::SettledRun>& settled,
                      const NotedChecks* noted, std::vector<std::uint32_t>& checked, bool marks_moved,
                      types::Node* placeholders, std::size_t& filled) {
  bool releases = false;
  std::uint32_t flags = 0;
  const bool carried = noted != nullptr && span.old_start + span.count <= noted->end;
  if (carried) {
    noted->all_of(span.old_start, span.old_start + span.count, [&](std::size_t o) {
      checked.push_back(static_cast<std::uint32_t>(o - span.old_start + span.new_start));
      return true;
    });
  }
  const BuiltNode* const built_nodes = tree.nodes.data();
  types::Node* const nodes = arena.data();
  const std::size_t end = span.new_start + span.count;
  // The parent of the run's roots, now and in the old list, while they all share one.
  bool one_parent = true;
  const std::uint32_t root_parent = built_nodes[span.new_start].parent;
  const std::uint32_t root_parent_was = nodes[span.new_start].parent;
  const std::size_t first = span.new_start;
  // The walk, made with and without the placeholders' writes and the elements' marks.
  const auto walk = [&](auto fill, auto marks) {
    for (std::size_t at = first; at < end; ++at) {
      const BuiltNode& built = built_nodes[at];
      types::Node& node = nodes[at];
      if constexpr (decltype(fill)::value) fill_placeholder(placeholders[at], node);
      const std::uint32_t parent = built.parent;
      // A root: its parent lies before the run, or it has none (whose position wraps to zero).
      if (parent + 1U <= first) {
        one_parent = one_parent && parent == root_parent && node.parent == root_parent_was && node.parented() &&
                     parent != types::none_position;
      }
      // The element is the one the old node's flags were made from when it was committed.
      std::uint32_t node_flags = (parent == types::none_position ? 0U : types::Node::has_parent) |
                                 (node.flags & ~types::Node::has_parent);
      bool hidden = (node_flags & types::Node::quiet_mount) != 0;
      if constexpr (decltype(marks)::value) {
        // The node's bit is brought up to the element, for the commits after this one.
        hidden = built.element().mount_quietly;
        node_flags = hidden ? node_flags | types::Node::quiet_mount : node_flags & ~types::Node::quiet_mount;
      }
      node.flags = node_flags;
      node.parent = parent;
      if (!hidden && parent < at && nodes[parent].hidden) hidden = !node_reads::shown(scene, nodes[parent].id);
      node.hidden = hidden;
      if (node.focus && node.focus->on_key_up) releases = true;
      // The flight scan passes over the run's nodes without the mark, which are never raised.
      if ((node_flags & types::Node::flight_facts) == 0) node.raised_root = 0;
      flags |= node_flags;
    }
  };
  const bool fill = placeholders != nullptr && span.old_start == first;
  if (marks_moved) {
    fill ? walk(std::true_type{}, std::true_type{}) : walk(std::false_type{}, std::true_type{});
  } else {
    fill ? walk(std::true_type{}, std::false_type{}) : walk(std::false_type{}, std::false_type{});
  }
  if (fill) ++filled;
  for (std::size_t at = span.new_start; !carried && at < end; ++at) {
    if (checked_node(nodes[at])) checked.push_back(static_cast<std::uint32_t>(at));
  }
  settled.push_back({static_cast<std::uint32_t>(span.new_start), static_cast<std::uint32_t>(span.count), flags, false,
                     static_cast<std::uint32_t>(span.old_start), one_parent, root_parent, root_parent_was});
  return releases;
}

// Moves the old nodes of a movable run into the new list in one piece (the arena has room for the
// whole tree), each leaving a placeholder in its old slot.
void take_moved_nodes(const memo_reuse::ReusedSpan& span, std::vector<types::Node>& old, std::vector<types::Node>& arena) {
  const auto from = static_cast<std::ptrdiff_t>(span.old_start);
  const auto to = static_cast<std::ptrdiff_t>(span.old_start + span.count);
  const std::size_t first = arena.size();
  arena.insert(arena.end(), std::make_move_iterator(old.begin() + from), std::make_move_iterator(old.begin() + to));
  for (std::size_t k = 0; k < span.count; ++k) memo_reuse::leave_placeholder(old[span.old_start + k], arena[first + k].flags);
}

// Whether every moved run of the tree moves whole and stays in its place, covering most of the
// old list: then the new list is made in the old list's storage, where those nodes already are.
bool runs_stay_in_place(const BuiltTree& tree, const std::vector<types::Node>& old, const flatten::FlattenCtx& ctx,
                        const NotedChecks* noted) {
  std::size_t staying = 0;
  std::size_t end = 0;
  for (const memo_reuse::ReusedSpan& span : tree.reused) {
    if (!span.moved) continue;
    if (span.new_start != span.old_start || span.new_start < end ||
        !run_movable(tree, span, old, ctx, span.new_start, noted)) {
      return false;
    }
    end = span.new_start + span.count;
    staying += span.count;
  }
  return staying > 0 && 2 * staying >= old.size();
}

// A placeholder with its plain fields unset. Copied from one made up front: a node made afresh
// is cleared whole first, which costs more than the copy of a node whose shared parts are all
// empty.
const types::Node& placeholder_prototype() {
  static const types::Node prototype = [] {
    types::Node made;
    memo_reuse::leave_placeholder(made, 0);
    return made;
  }();
  return prototype;
}

// The old list of a commit whose runs stay in place: `arena` holds the old nodes; the runs'
// nodes stay there and leave placeholders in the old list, which takes every other node over.
// `old` comes holding the placeholders the last commit left in the spare list, or nothing: a
// slot it holds is kept, which costs less than a node made now and destroyed at the end of the
// commit. The placeholders' plain fields are written as each run is settled, which walks its
// nodes anyway; nothing reads them before (identity matching passes over a leaving node).
void split_old_list(const BuiltTree& tree, std::vector<types::Node>& arena, std::vector<types::Node>& old) {
  if (old.size() > arena.size()) old.erase(old.begin() + static_cast<std::ptrdiff_t>(arena.size()), old.end());
  const std::size_t ready = old.size();
  old.reserve(arena.size());
  const auto take = [&](std::size_t k) {
    if (k < ready) {
      old[k] = std::move(arena[k]);
    } else {
      old.push_back(std::move(arena[k]));
    }
  };
  std::size_t k = 0;
  for (const memo_reuse::ReusedSpan& span : tree.reused) {
    if (!span.moved) continue;
    for (; k < span.old_start; ++k) take(k);
    // The slots made already are kept, the others made after them.
    const std::size_t end = span.old_start + span.count;
    k = std::max(k, std::min(end, ready));
    for (; k < end; ++k) old.emplace_back(placeholder_prototype());
  }
  for (; k < arena.size(); ++k) take(k);
  arena.resize(tree.nodes.size());
}

}  // namespace

// A commit that stops half way gives the runtime its lists back, the old one with the path
// strings and keys that identity matching took out of it.
struct RuntimeCore::CommitRestore {
  RuntimeCore& core;
  std::vector<types::Node>& old;
  std::vector<types::Node>& arena;
  flatten::FlattenCtx& ctx;
  BuiltTree& tree;
  bool done = false;
  // While the new list is made in the old list's storage: how many of its nodes are made, and
  // how many of its runs gave their placeholders their plain fields.
  const std::size_t* made_upto = nullptr;
  const std::size_t* runs_filled = nullptr;
  ~CommitRestore() {
    if (!done) {
      // A run not yet settled gives them now: its nodes are still as the last commit left them.
      std::vector<memo_reuse::ReusedSpan>& moved = core.commit_.apply_scratch.moved_nodes;
      for (std::size_t k = runs_filled != nullptr ? *runs_filled : moved.size(); k < moved.size(); ++k) {
        for (std::uint64_t n = 0; n < moved[k].count; ++n) {
          fill_placeholder(old[moved[k].old_start + n], arena[moved[k].new_start + n]);
        }
      }
      CommitSteps::give_back_remount(core, tree);
      // A relayout in place handed the retained tree over: it goes back beside its nodes. A
      // built tree gives back the elements it took over.
      if (core.commit().retained_tree.nodes.empty() && tree.nodes.size() == old.size()) {
        core.commit_.retained_tree = std::move(tree);
      } else {
        CommitSteps::give_back_elements(core, tree);
      }
      // A pair whose new node was never made has nothing to give back.
      const std::size_t made = made_upto != nullptr ? *made_upto : arena.size();
      while (!ctx.pairs.empty() && ctx.pairs.back().second >= made) ctx.pairs.pop_back();
      for (const auto& [from, to] : ctx.pairs) {
        if (arena[to].key && !old.at(from).key) old[from].key = std::move(arena[to].key);
      }
      core.commit_.give_back_cold_records(old, arena);
      memo_reuse::restore_moved_nodes(old, arena, core.commit().apply_scratch.moved_nodes, ctx.pairs);
      core.commit_.apply_scratch.moved_nodes.clear();
      core.commit_.apply_scratch.settled_runs.clear();
      // The layout scene's facts may describe the tree given back.
      core.commit_.scene_facts.generation = ~0ULL;
      core.commit_.scene_facts.read_commit = ~0ULL;
      core.arena_.nodes = std::move(old);
      arena.clear();
      core.commit_.spare_nodes = std::move(arena);
    }
    ctx.pairs.clear();
    core.commit_.apply_scratch.pairs = std::move(ctx.pairs);
  }
};

void RuntimeCore::apply(BuiltTree tree, const el::tx::Tx&) {
  const StepContext step = commit_.step_context;
  // 1. Timing.
  // The commit's time, taken only while a budget or the interaction trace wants it.
  const phase_timing::PhaseTimer timing(phase_timing::commit_phase);
  commit_.last_commit_timed = timing.timed();
  // 2. What the view handed over.
  const bool tree_reduced_motion = window_.reduced_motion;
  CommitSteps::take_view_settings(*this, tree, step);
  // 6. The commit counter; 8. the first or forced commit.
  const bool first = arena_.commit_count == 0;
  ++arena_.commit_count;
  commit_.last_first_or_forced = first || step.force;
  motion_.scene.fresh_commit = step.force && !first && !step.snap;

  // Identity by path, into the spare list so that its capacity is reused.
  std::vector<types::Node> old = std::move(arena_.nodes);
  const std::vector<std::uint32_t> a11y_facts_of = CommitSteps::take_a11y_facts(*this, old.size());
  // The spare list may hold the placeholders the last commit left in it: a commit whose runs stay
  // in place rewrites them, any other starts from an empty list.
  std::vector<types::Node> arena = std::move(commit_.spare_nodes);
  const std::size_t spare_placeholders = std::exchange(commit_.apply_scratch.spare_placeholders, 0);
  flatten::FlattenCtx ctx;
  ctx.old_nodes = &old;
  ctx.id_index = &arena_.id_index;
  ctx.key_ids = &arena_.path_ids;
  ctx.next_id = &arena_.next_id;
  ctx.matchable = old.size();
  ctx.pairs = std::move(commit_.apply_scratch.pairs);
  ctx.pairs.clear();
  // The lists go back to the runtime if the commit stops half way.
  std::size_t made = 0;
  std::size_t runs_filled = 0;
  CommitRestore restore{*this, old, arena, ctx, tree};
  std::uint32_t arena_flags = CommitSteps::make_node_list(*this, restore, spare_placeholders, made, runs_filled);
  // The old texts let go of their layouts before the new ones are laid out, and edited texts
  // mark their old layouts superseded.
  if (layout_.text && !layout_.text_layouts.empty() && !commit_.retained_tree.nodes.empty()) {
    auto& positions = commit_.apply_scratch.new_positions;
    positions.clear();
    for (std::uint32_t i = 0; i < arena.size(); ++i) positions.emplace(arena[i].id, i);
    text_layout::release_kept_layouts(layout_.text_layouts, {old, commit_.retained_tree.nodes}, {arena, tree.nodes}, positions,
                                      tree.reused, *layout_.text, commit_.apply_scratch.sorted_spans);
  }
  restore.done = true;
  arena_.nodes = std::move(arena);
  ++focus_.focus_moves;
  // The old tree stays until the node pass has compared the old elements with the new.
  commit_.spare_tree = std::exchange(commit_.retained_tree, std::move(tree));
  commit_.elements_taken.assign(commit_.retained_tree.nodes.size(), 0);
  // The old texts as they were drawn, by old position, for the nodes that stay to leave.
  std::swap(layout_.text_layouts, commit_.apply_scratch.old_text_layouts);
  std::swap(layout_.text_elisions, commit_.apply_scratch.old_text_elisions);
  std::swap(layout_.layouts, commit_.apply_scratch.old_layouts);
  CommitSteps::flatten_layout(*this);
  WindowSteps::take_measured_layouts(*this);
  // An abandoned measurement asks for another view first; the boxes of this commit still come
  // from a full layout pass so that nothing reads a stale box meanwhile.
  const bool measured = arena_.nodes.empty() || measure().has_value();
  if (!CommitSteps::remount_heights_hold(*this, measured, arena, tree)) {
    restore.done = false;  // the unwinding gives the runtime its lists back
    return;
  }
  commit_.apply_scratch.handler_swaps.clear();
  if (!measured) CommitSteps::compute_layout(*this);
  virtual_rows_.rows_uncovered = !measured;
  const std::vector<types::Inh>& painted_inherited = CommitSteps::place_committed_boxes(*this);

  // 9. Content height, on the device pixel grid.
  CommitSteps::fit_content_height(*this, step, first);

  // 3. Key resets: the elements named lose their motion state, so that they enter as new. Rows
  // that left their list's window go with no exit, and come back as new. The clean test asks only
  // a subtree's root whether it shows, and a reset may name a node below one: a commit with resets
  // passes every node through the node pass, which brings the reset nodes back.
  const bool keys_reset = !presence_.reset_keys.empty();
  CommitSteps::reset_keys_of(*this);
  // 4. Each virtual list's visible rows are those of its window.
  for (auto& [list_key, list] : virtual_rows_.virtual_lists) list.mount_window();
  commit_.old_nodes_view = old;
  // Emptied only when it holds something: clearing a set wipes all its buckets, which the first
  // commit grew to one per node, even when no node entered since.
  if (!presence_.entered_now.empty()) presence_.entered_now.clear();

  // 15. Node pass: pairs each new node with the old node of its id and tells the scene what
  // entered or changed. The old list is searched in order, so that an unchanged tree is paired
  // without a table; the index is brought up to the new list in place, so that kept ids cost no
  // table entry.
  const bool instant_all = step.snap || step.instant || window_.reduced_motion;
  commit_.colour_tracks_stay = !instant_all && !motion_.scene.trace;
  // 13. Clean spans: reused runs in which no node changed skip the node pass.
  commit_.clean_spans.clear();
  // What the scene counted before this commit's clean test: the mark of this commit holds for
  // the nodes below a clean root only while it equals the last one.
  const std::uint64_t clean_departures = motion_.scene.departures();
  const std::size_t clean_scene_size = motion_.scene.size();
  if (!first && !step.snap && !motion_.scene.trace && !keys_reset && tree_reduced_motion == window_.reduced_motion && !CommitSteps::secret_revealed(*this, old)) {
    CommitSteps::find_clean_spans(*this, old);
  }
  // 14. Unseen presence, from what the last paint drew (the index still maps the old list).
  CommitSteps::mark_unseen_presence(*this, old, first);
  // Flights: the landed test, and the matched ids with whether their nodes arrive.
  const std::vector<MatchedEntry> matched_entries = CommitSteps::begin_commit_flights(*this);
  std::vector<std::uint32_t> a11y_facts_now;
  if (!a11y_facts_of.empty()) a11y_facts_now.assign(arena_.nodes.size(), a11y_tree::kNoFacts);
  CommitSteps::run_node_pass(*this, old, step, instant_all, a11y_facts_of, a11y_facts_now);
  commit_.colour_tracks_stay = false;
  // A node the pass met shows now, entered or as it was; a clean one showed at its subtree's root,
  // and below it as at the last node pass while no departure since says otherwise.
  commit_.shown_mark = records::Commit::ShownMark{motion_.scene.departures(), motion_.scene.size(),
                         commit_.clean_spans.empty() || (commit_.shown_mark.all_shown && clean_departures == commit_.shown_mark.departures &&
                                                 clean_scene_size == commit_.shown_mark.scene_size)};
  // 16. Flights start while the old nodes are still in the scene.
  CommitSteps::match_elements(*this, matched_entries, old, painted_inherited, first, step);
  // 17. Scroll states.
  CommitSteps::commit_scroll_states(*this, step);
  // 11. Growth lists: row tracks from the new heights, and the offset that holds the viewport.
  CommitSteps::commit_growth_stacks(*this, step, first, arena_flags);
  CommitSteps::glide_reordered_rows(*this, step);
  CommitSteps::follow_content_slides(*this);
  // 10 and 19. Old nodes that did not survive leave, and their index entries go: an entry that
  // does not name a new node of its id is one the loop above never reached. A node the scene keeps
  // while it leaves is appended after the new nodes.
  // A kept node takes along the element it was drawn from, out of the old tree or, when it was
  // already leaving, out of the last commit's list.
  const std::size_t kept_from = arena_.nodes.size();
  std::vector<std::pair<types::NodeId, el::El>> was_leaving = std::move(presence_.leaving_elements);
  presence_.leaving_elements.clear();
  std::vector<records::Presence::LeavingText> was_leaving_texts = std::move(presence_.leaving_texts);
  presence_.leaving_texts.clear();
  CommitSteps::retire_old_nodes(*this, old, step, kept_from, arena_flags, was_leaving, was_leaving_texts);
  CommitSteps::finish_commit(*this, kept_from, a11y_facts_now, measured);
  commit_.committed_frame = CommitSteps::committed_frame_now(*this);
}

void CommitSteps::take_view_settings(RuntimeCore& rt, const BuiltTree& tree, const StepContext& step) {
  rt.commit_.built_flag_byte = tree.flag_byte;
  rt.commit_.view_time_scale = tree.time_scale;
  if (tree.reduced_motion != rt.window_.reduced_motion) {
    rt.window_.reduced_motion = tree.reduced_motion;
    rt.motion_.scene.set_reduced_motion(rt.window_.reduced_motion);
  }
  if (step.snap) rt.flight_.flights.clear();
}

std::vector<std::uint32_t> CommitSteps::take_a11y_facts(RuntimeCore& rt, std::size_t old_count) {
  std::vector<std::uint32_t> facts;
  if (rt.accessibility_.a11y_cache) {
    facts = std::move(rt.accessibility_.a11y_cache->facts_of);
    rt.accessibility_.a11y_cache->facts_of.clear();
    if (rt.accessibility_.a11y_cache->facts_generation != rt.arena_.arena_generation || facts.size() != old_count) facts.clear();
  }
  return facts;
}

void CommitSteps::fit_content_height(RuntimeCore& rt, const StepContext& step, bool first) {
  if ((rt.window_.height <= 0.0F || rt.window_.content_fit) && !rt.arena_.nodes.empty()) {
    const float h = content_height_on_grid(rt.arena_.nodes[0].box.height(), rt.window_.pixel_scale);
    if (rt.window_.locked_height != h) {
      rt.window_.locked_height = h;
      rt.window_.resize_request =
          ResizeRequest{h, !step.snap && !step.instant && !first && !step.no_enter, step.transition.value_or(std::pair{0.3F, 0.0F})};
    }
  }
}

// Makes the new node list from the built tree, in `restore.arena`: runs taken over whole move
// their old nodes along, the other nodes are made one by one and paired with their old twins.
// Answers the union of the new nodes' flags.
std::uint32_t CommitSteps::make_node_list(RuntimeCore& rt, RuntimeCore::CommitRestore& restore, std::size_t spare_placeholders, std::size_t& made,
                                          std::size_t& runs_filled) {
  BuiltTree& tree = restore.tree;
  std::vector<types::Node>& old = restore.old;
  std::vector<types::Node>& arena = restore.arena;
  flatten::FlattenCtx& ctx = restore.ctx;
  // The path looked up is copied into one reused string, not made per node.
  std::string& path = rt.commit_.apply_scratch.path;
  bool releases_heard = false;
  // Per old position: 1 when flattening moved its element into the new tree, 2 when its node
  // moved into the new list as well, leaving a placeholder.
  std::vector<std::uint8_t>& moved_old = rt.commit_.apply_scratch.moved_old;
  rt.commit_.apply_scratch.moved_nodes.clear();
  rt.commit_.apply_scratch.settled_runs.clear();
  rt.commit_.apply_scratch.committed_flags = ~0U;
  // What the last commit noted of its nodes holds while its list is the old one; a commit that
  // stops half way leaves no notes.
  const NotedChecks noted{rt.commit_.apply_scratch.checked_nodes, rt.commit_.apply_scratch.checked_end};
  const NotedChecks* last_notes =
      rt.commit_.apply_scratch.checked_generation == rt.arena_.arena_generation && noted.end <= old.size() ? &noted : nullptr;
  rt.commit_.apply_scratch.checked_generation = ~0ULL;
  std::vector<std::uint32_t>& checked = rt.commit_.apply_scratch.checked_now;
  checked.clear();
  std::uint32_t arena_flags = 0;
  // Runs that stay where they were are not moved at all: the new list is made in the old list's
  // storage around them, and the old list gets their placeholders and the other nodes. Every such
  // run is known before any node is made, so that a commit that stops half way gives them back.
  const bool in_place = runs_stay_in_place(tree, old, ctx, last_notes);
  // The runs that stay in place are marked moved at once; the others when they move.
  const std::uint8_t moved_mark = in_place ? 2 : 1;
  moved_old.assign(old.size(), 0);
  for (const memo_reuse::ReusedSpan& span : tree.reused) {
    if (!span.moved || span.old_start + span.count > old.size()) continue;
    std::fill_n(moved_old.begin() + static_cast<std::ptrdiff_t>(span.old_start), span.count, moved_mark);
  }
  if (!in_place || arena.size() != spare_placeholders) arena.clear();
  if (!in_place) arena.reserve(std::max<std::size_t>(tree.nodes.size(), 32));
  if (in_place) {
    arena.swap(old);
    split_old_list(tree, arena, old);
    for (const memo_reuse::ReusedSpan& span : tree.reused) {
      if (span.moved) rt.commit_.apply_scratch.moved_nodes.push_back(span);
    }
    restore.made_upto = &made;
    restore.runs_filled = &runs_filled;
  }
  std::size_t next_span = 0;
  for (std::size_t i = 0; i < tree.nodes.size(); made = ++i) {
    const BuiltNode& built = tree.nodes[i];
    const auto position = static_cast<std::uint32_t>(i);
    // A run whose elements were moved over takes its old nodes along whole, paths and all.
    while (next_span < tree.reused.size() && tree.reused[next_span].new_start < i) ++next_span;
    if (next_span < tree.reused.size() && tree.reused[next_span].new_start == i &&
        (in_place ? tree.reused[next_span].moved : run_movable(tree, tree.reused[next_span], old, ctx, arena.size()))) {
      const memo_reuse::ReusedSpan& span = tree.reused[next_span];
      if (!in_place) {
        take_moved_nodes(span, old, arena);
        std::fill_n(moved_old.begin() + static_cast<std::ptrdiff_t>(span.old_start), span.count, std::uint8_t{2});
        rt.commit_.apply_scratch.moved_nodes.push_back(span);
      }
      releases_heard =
          settle_moved_run(tree, span, arena, rt.motion_.scene, rt.commit_.apply_scratch.settled_runs, last_notes, checked,
                           rt.commit_.apply_scratch.quiet_marks_moved, in_place ? old.data() : nullptr, runs_filled) ||
          releases_heard;
      arena_flags |= rt.commit_.apply_scratch.settled_runs.back().flags;
      ctx.cursor = span.old_start + span.count;
      i += span.count - 1;
      continue;
    }
    path.assign(tree.path(built));
    const std::size_t pairs_before = ctx.pairs.size();
    auto [node_path, id] = flatten::assign_identity(path, position, ctx);
    types::Node& node = in_place ? (arena[i] = types::Node{}) : arena.emplace_back();
    node.flags = (built.parent == types::none_position ? 0 : types::Node::has_parent) | focus::node_flags(built.element());
    arena_flags |= node.flags;
    node.parent = built.parent;
    node.path = std::move(node_path);
    node.background = built.element().visual.fill;
    node.time_scale = built.element().rare ? built.element().rare->time_scale : 1.0F;
    node.id = id;
    node.focus = built.element().focus_part;
    releases_heard = releases_heard || (node.focus && node.focus->on_key_up);
    node.text = built.element().text_part;
    // 5. A quietly mounted row, and what a hidden parent not yet shown holds, appear at once.
    node.hidden = built.element().mount_quietly ||
                  (built.parent < position && arena[built.parent].hidden && !node_reads::shown(rt.motion_.scene, arena[built.parent].id));
    const bool text_input = static_cast<bool>(built.element().input);
    const bool secure = text_input && built.element().input->secure;
    // A node takes over its old twin's key and cold part when they are the same, so that an
    // unchanged node allocates nothing.
    types::Node* twin = ctx.pairs.size() > pairs_before ? &old[ctx.pairs.back().first] : nullptr;
    const std::optional<std::string>& key = built.element().key_text;
    // The node's key is empty here (a node made afresh or cleared in place): it is made, not
    // assigned.
    if (twin != nullptr && twin->key == key) {
      if (twin->key) node.key.emplace(std::move(*twin->key));
      twin->key.reset();
    } else if (key) {
      node.key.emplace(*key);
    }
    // Live bindings start afresh with each commit's element, so their cold part is never shared.
    const bool live = !built.element().live_bindings.empty() || (built.element().text_part && built.element().text_part->live);
    const el::GrowthSpec* growth = built.element().rare && built.element().rare->growth_spec ? &*built.element().rare->growth_spec
                                                                                          : nullptr;
    const bool same_cold_but_handlers = !live && twin != nullptr && twin->cold && twin->cold->text_input == text_input &&
                                        twin->cold->secure_input == secure && twin->cold->bindings.empty() &&
                                        !twin->cold->live_stamp && same_growth(twin->cold->growth, growth);
    if (!built.element().handlers && !text_input && !live && growth == nullptr) {
      node.cold = nullptr;  // nothing to keep: every reader takes a missing part as an empty one
    } else if (same_cold_but_handlers && twin->cold->handlers == built.element().handlers) {
      node.cold = twin->cold;
    } else if (same_cold_but_handlers && twin->cold.use_count() == 1) {
      // A view that builds its handlers afresh each turn: the twin's record is its own alone, so
      // it passes over with the new set in place of a copy made per node per turn.
      node.cold = std::move(twin->cold);
      auto& cold = const_cast<types::NodeCold&>(*node.cold);
      // Room for every pair at once, in place of a dozen doublings on the first such commit.
      if (rt.commit_.apply_scratch.handler_swaps.empty()) rt.commit_.apply_scratch.handler_swaps.reserve(std::min(old.size(), tree.nodes.size()));
      rt.commit_.apply_scratch.handler_swaps.push_back({ctx.pairs.back().first, position,
                                             std::exchange(cold.handlers, built.element().handlers)});
    } else {
      // Made mutable: the live refresh writes its stamps into the node's own copy.
      types::NodeCold cold{built.element().handlers, text_input, std::nullopt, built.element().live_bindings, secure};
      if (growth != nullptr) cold.growth = *growth;
      node.cold = std::make_shared<types::NodeCold>(std::move(cold));
    }
    if (checked_node(node)) checked.push_back(position);
  }
  restore.made_upto = nullptr;
  restore.runs_filled = nullptr;
  // While no element hears releases, they are not queued at all.
  rt.keys_.key_up_mode = releases_heard;
  return arena_flags;
}

void CommitSteps::reset_keys_of(RuntimeCore& rt) {
  const auto reset_id = [&](const std::string& key) {
    if (const auto id = rt.arena_.path_ids.find(key); id != rt.arena_.path_ids.end()) {
      rt.motion_.scene.unmount(id->second);
      rt.growth_.grow_tracks.erase(id->second);
      rt.growth_.row_tracks.erase(id->second.value);
    }
  };
  // A row that left its list's window is in no new list: its id alone is reset, and no node's
  // path is looked for among these rows.
  for (const std::string& row : rt.virtual_rows_.departed_rows) reset_id(row);
  if (rt.presence_.reset_keys.empty()) return;
  // The old nodes gave their paths to the new ones, which keep their ids: a node named, and
  // everything below it, is unmounted by the new list's paths.
  std::vector<std::uint8_t>& marked = rt.commit_.apply_scratch.marks;
  marked.assign(rt.arena_.nodes.size(), 0);
  for (std::size_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const types::Node& n = rt.arena_.nodes[i];
    const bool named = n.path && rt.presence_.reset_keys.contains(*n.path);
    const bool below = n.parented() && n.parent < i && marked[n.parent] != 0;
    if (!named && !below) continue;
    marked[i] = 1;
    rt.motion_.scene.unmount(n.id);
    // It enters as new, at its height: no growth carries over either.
    rt.growth_.grow_tracks.erase(n.id);
    rt.growth_.row_tracks.erase(n.id.value);
  }
  for (const std::string& key : rt.presence_.reset_keys) reset_id(key);
  // A reset holds for one commit; the next build names its own.
  rt.presence_.reset_keys.clear();
}

void records::Commit::give_back_cold_records(std::vector<types::Node>& old, std::vector<types::Node>& arena) {
  for (ApplyScratch::HandlerSwap& swap : apply_scratch.handler_swaps) {
    if (swap.to >= arena.size() || swap.from >= old.size() || !arena[swap.to].cold) continue;
    const_cast<types::NodeCold&>(*arena[swap.to].cold).handlers = std::move(swap.handlers);
    old[swap.from].cold = std::move(arena[swap.to].cold);
  }
  apply_scratch.handler_swaps.clear();
}

void CommitSteps::install_tree(RuntimeCore& rt, RuntimeCore::CommitResult result) {
  // The nodes of reused subtrees were moved into the new arena as the tree was flattened; what is
  // left of the previous list is released here, and its storage becomes the spare list.
  std::vector<types::Node>& old = result.old;
  std::size_t moved = 0;
  for (const memo_reuse::ReusedSpan& span : rt.commit_.apply_scratch.moved_nodes) moved += span.count;
  if (result.all_survived && 2 * moved >= old.size() && moved > 0) {
    // Most of the old list moved into the new one, leaving placeholders: the other old nodes let
    // go of what they hold and become placeholders too, so that the next commit whose runs stay
    // in place finds its old list's slots made. Any other old list is emptied.
    std::vector<std::pair<std::size_t, std::size_t>>& runs = rt.commit_.apply_scratch.clear_pairs;
    runs.clear();
    for (const memo_reuse::ReusedSpan& span : rt.commit_.apply_scratch.moved_nodes) {
      runs.emplace_back(span.old_start, span.old_start + span.count);
    }
    if (!std::ranges::is_sorted(runs)) std::ranges::sort(runs);
    const auto let_go = [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < std::min(to, old.size()); ++k) old[k] = placeholder_prototype();
    };
    std::size_t cursor = 0;
    for (const auto& [from, to] : runs) {
      let_go(cursor, from);
      cursor = std::max(cursor, to);
    }
    let_go(cursor, old.size());
    runs.clear();
    rt.commit_.spare_nodes = std::move(old);
    rt.commit_.apply_scratch.spare_placeholders = rt.commit_.spare_nodes.size();
  } else {
    old.clear();
    rt.commit_.spare_nodes = std::move(old);
  }
  rt.commit_.spare_tree.clear();
  // The previous list's laid-out texts, cuts and layout fields by old position: what no leaving
  // node took goes now, so that the text system may drop the layouts, and the emptied lists wait
  // for the next commit's swap. The nodes own every other shared part, released with them above.
  rt.commit_.apply_scratch.old_text_layouts.clear();
  rt.commit_.apply_scratch.old_text_elisions.clear();
  rt.commit_.apply_scratch.old_layouts.clear();
  // The moved runs stay with the retained tree, whose memo table is brought up to date from them
  // next, and the clean runs stay readable until the next commit empties them into the same
  // storage.
  rt.commit_.commit_summary = result.summary;
  rt.commit_.apply_scratch.quiet_marks_moved = false;
}

std::optional<std::uint32_t> RuntimeCore::find_path(std::string_view path) const {
  if (arena_.path_ids.empty()) return std::nullopt;
  const auto id = arena_.path_ids.find(path);
  if (id == arena_.path_ids.end()) return std::nullopt;
  const auto at = arena_.id_index.find(id->second);
  if (at == arena_.id_index.end() || at->second >= arena_.nodes.size()) return std::nullopt;
  const types::Node& node = arena_.nodes[at->second];
  if (!node.path || *node.path != path) return std::nullopt;
  return at->second;
}

}  // namespace kivra::runtime
