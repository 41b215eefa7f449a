// The commit of one turn: the built tree becomes the node arena. Every new node keeps the id its
// path had and is paired with the old node of that id; a node that shows as it did is left alone,
// the others tell the motion scene how they enter, where their box goes and what their
// properties become, and old nodes that are gone leave, kept behind the new ones while the scene
// says they are leaving. Growth, flights, focus repair, scroll states and text at commit come in
// their least form.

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
#include "kivra/runtime/commit/unseen.hpp"
#include "kivra/runtime/paint/paint_tracks.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/runtime/listing/elements_kept.hpp"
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
#include "kivra/runtime/steps/commit.hpp"
#include "kivra/runtime/steps/listing.hpp"
#include "kivra/runtime/steps/motion.hpp"
#include "kivra/runtime/steps/pointer.hpp"
#include "kivra/runtime/steps/window.hpp"

namespace kivra::runtime {

namespace {

// Whether the scene shows the node: it holds it and no exit runs. One lookup: the commit asks it
// of many nodes.
bool shown(const kivra_motion::scene::Scene& scene, types::NodeId id) {
  const std::optional<std::uint32_t> slot = scene.slot(id);
  return slot && scene.node(*slot).phase != kivra_motion::scene::Phase::Leaving;
}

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

// An element without a presence transition comes and goes at once.
kivra_motion::transition::Transition instant_transition() {
  kivra_motion::transition::Transition t;
  t.enter = t.exit = kivra_motion::transition::kInstantSpring;
  return t;
}

// The node's laid-out box relative to its parent's, as the scene keeps frames.
kivra_motion::scene::Rect scene_frame(const std::vector<types::Node>& nodes, const types::Node& node) {
  const types::Rect& b = node.box;
  float x = b.x0;
  float y = b.y0;
  if (node.parented() && node.parent < nodes.size()) {
    x -= nodes[node.parent].box.x0;
    y -= nodes[node.parent].box.y0;
  }
  return {x, y, b.width(), b.height()};
}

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

bool cold_motion(const el::El& e) {
  return e.rare && (e.rare->presence || e.rare->curve || e.rare->effect || e.rare->exit_children || e.rare->loop ||
                    e.rare->keyframes);
}

float element_scale(const el::El& e) { return e.rare ? e.rare->scale : 1.0F; }

std::array<float, 4> colour_value(const color::Color& c) { return {c.r, c.g, c.b, c.a}; }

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
      if (!hidden && parent < at && nodes[parent].hidden) hidden = !shown(scene, nodes[parent].id);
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
  commit_.built_flag_byte = tree.flag_byte;
  const bool tree_reduced_motion = window_.reduced_motion;
  commit_.view_time_scale = tree.time_scale;
  if (tree.reduced_motion != window_.reduced_motion) {
    window_.reduced_motion = tree.reduced_motion;
    motion_.scene.set_reduced_motion(window_.reduced_motion);
  }
  if (step.snap) flight_.flights.clear();
  // 6. The commit counter; 8. the first or forced commit.
  const bool first = arena_.commit_count == 0;
  ++arena_.commit_count;
  commit_.last_first_or_forced = first || step.force;
  motion_.scene.fresh_commit = step.force && !first && !step.snap;

  // Identity by path, into the spare list so that its capacity is reused.
  std::vector<types::Node> old = std::move(arena_.nodes);
  // The accessibility plan's element facts, by the old arena: handed on below to the new nodes
  // whose elements read the same. Taken out first, so a commit that stops half way leaves none.
  std::vector<std::uint32_t> a11y_facts_of;
  if (accessibility_.a11y_cache) {
    a11y_facts_of = std::move(accessibility_.a11y_cache->facts_of);
    accessibility_.a11y_cache->facts_of.clear();
    if (accessibility_.a11y_cache->facts_generation != arena_.arena_generation || a11y_facts_of.size() != old.size()) a11y_facts_of.clear();
  }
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
  CommitSteps::place_committed_boxes(*this);

  // 9. Content height, on the device pixel grid.
  if ((window_.height <= 0.0F || window_.content_fit) && !arena_.nodes.empty()) {
    const float h = content_height_on_grid(arena_.nodes[0].box.height(), window_.pixel_scale);
    if (window_.locked_height != h) {
      window_.locked_height = h;
      window_.resize_request = ResizeRequest{h, !step.snap && !first && !step.no_enter, step.transition.value_or(std::pair{0.3F, 0.0F})};
    }
  }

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
  const bool instant_all = step.snap || window_.reduced_motion;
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
  CommitSteps::match_elements(*this, matched_entries, old, flight_.painted_inherited, first, step);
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
                  (built.parent < position && arena[built.parent].hidden && !shown(rt.motion_.scene, arena[built.parent].id));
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

void CommitSteps::place_committed_boxes(RuntimeCore& rt) {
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
  rt.flight_.painted_inherited.swap(rt.arena_.inherited);
  rt.arena_.inherited.assign(rt.arena_.nodes.size(), types::Inh{});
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
  paint_tracks::LastBuild last_build;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    if (next_clean < rt.commit_.clean_spans.size() && rt.commit_.clean_spans[next_clean].new_start == i) {
      const memo_reuse::CleanApplySpan& span = rt.commit_.clean_spans[next_clean++];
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
      if (fresh) state->second = word_reveal::start(text, !shown(rt.motion_.scene, node.id), node.hidden);
      word_reveal::update(state->second, text, rt.clock().now, now.text_part->word_reveal_speed, rt.window_.reduced_motion, rt.motion_.latest_reveal);
    }
    if (before != nullptr && (!before->leaving || moved_old[was] == 2) && shown(rt.motion_.scene, node.id) &&
        then != nullptr && CommitSteps::commit_unchanged(rt, *before, node, *then, now)) {
      keep_listed_row(rt, i, was, *then, now);
      continue;
    }
    CommitSteps::sync_presence(rt, i, before, then, step, instant_all);
  }
  // The rows have taken the anchors' shifts; the next commit's start from nothing.
  for (auto& [id, scroll] : rt.scrolling_.scrolls) scroll.anchor_shift = 0.0;
}

double CommitSteps::anchor_shift_above(const RuntimeCore& rt, std::uint32_t at) {
  for (;;) {
    if (const auto s = rt.scrolling_.scrolls.find(rt.arena_.nodes[at].id); s != rt.scrolling_.scrolls.end()) return s->second.anchor_shift;
    if (!rt.arena_.nodes[at].parented() || rt.arena_.nodes[at].parent >= at) return 0.0;
    at = rt.arena_.nodes[at].parent;
  }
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
  // The committed tree's dismissable layer confines focus, hits and hover from here; a layer
  // that opened takes the focus in, and one that closed gives it back.
  rt.update_focus_scope();
  if (CommitSteps::repair_focus_stack(rt)) rt.frame_.needs_rebuild = true;
  if (CommitSteps::focus_into_group(rt)) rt.frame_.needs_rebuild = true;
  // Last, so that only nodes the scene now holds subscribe.
  rt.attach_live_bindings();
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

bool CommitSteps::commit_unchanged(const RuntimeCore& rt, const types::Node& old, const types::Node& now, const el::El& then,
                                   const el::El& element) {
  if (old.box != now.box) return false;
  // A moved element is the old one itself, and the node's flags were made from it: they tell
  // whether it scales or moves on its own without reading the element.
  const bool moved = &then == &element;
  if (moved ? (now.flags & types::Node::own_motion) != 0
            : element_scale(then) != 1.0F || element_scale(element) != 1.0F || cold_motion(then) || cold_motion(element)) {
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

void CommitSteps::sync_presence(RuntimeCore& rt, std::uint32_t i, const types::Node* before, const el::El* then, const StepContext& step,
                                bool instant_all) {
  const types::Node& node = rt.arena_.nodes[i];
  const el::El& e = rt.commit_.retained_tree.nodes[i].element();
  const bool entering = !shown(rt.motion_.scene, node.id);
  const kivra_motion::scene::Rect frame = scene_frame(rt.arena_.nodes, node);
  // A parent the scene lacks all the same leaves the node at the top level instead of stopping
  // the window.
  const std::optional<types::NodeId> parent = node.parented() && node.parent < rt.arena_.nodes.size() && rt.motion_.scene.contains(rt.arena_.nodes[node.parent].id)
                                                  ? std::optional(rt.arena_.nodes[node.parent].id)
                                                  : std::nullopt;
  const kivra_motion::transition::Transition transition =
      e.rare && e.rare->presence ? *e.rare->presence : instant_transition();
  // 1. Entering: animated unless it comes with a parent that entered in this commit, nobody can
  // see it, or nothing may move.
  if (entering) {
    const bool with_parent = parent && rt.presence_.entered_now.contains(*parent) && transition.enter_pose == kivra_motion::transition::PresencePose{};
    const bool unseen = i < rt.presence_.unseen_marks.size() && rt.presence_.unseen_marks[i] != 0;
    const bool animate = !node.hidden && !with_parent && !rt.window_.reduced_motion && !unseen && !step.no_enter && !step.snap;
    kivra_motion::scene::InsertSpec spec;
    spec.parent = parent;
    spec.frame = frame;
    spec.fill = {node.background.r, node.background.g, node.background.b, node.background.a};
    spec.transition = transition;
    rt.motion_.scene.insert_delayed(node.id, spec, animate, 0.0F);
    rt.presence_.entered_now.insert(node.id);
  } else if (step.snap) {
    // 2. A snapping step lands what waits.
    rt.motion_.scene.land_waiting(node.id);
  }
  // 3 and 4.
  rt.motion_.scene.set_ride_trailing(node.id, e.ride_trailing);
  rt.motion_.scene.set_transition(node.id, transition);
  // 5. Layout. An element still flying from a launch flies on from where it shows; the box moves
  // on the node's spring, or at once.
  const auto timing = e.motion_timing.value_or(std::pair{0.3F, 0.0F});
  const auto spring = step.transition.value_or(timing);
  const bool instant_box = (timing.first == 1e-6F && timing.second == 0.0F) || entering || instant_all;
  kivra_motion::scene::LayoutAnim anim;
  // How far the row's virtual list moved its scroller's offset to keep its anchor in this commit.
  double anchor_shift = 0.0;
  if (!instant_box) {
    anim.horizontal = anim.vertical = kivra_motion::scene::spring_spec(spring.first, spring.second);
    if (e.width_leads) anim = anim.width_leads();
    // A row of a growth list moves up and down with the shown heights of the rows above it, which
    // paint draws; a second, scene-driven move would carry it twice. A virtual list whose rows
    // take their heights at once still slides its rows in the scene, as paint moves none of them.
    const types::NodeCold* list = node.parented() && node.parent < i ? rt.arena_.nodes[node.parent].cold.get() : nullptr;
    if (list != nullptr && list->growth) {
      if (list->growth->kind != 2 || (rt.commit_.retained_tree.nodes[node.parent].element().virtual_word & 1U) == 0) {
        anim.vertical = kivra_motion::scene::LayoutAnim::instant_spec();
      } else {
        anchor_shift = CommitSteps::anchor_shift_above(rt, node.parent);
      }
    }
  }
  // Where the scene shows the node inside its parent before this commit moves it, for step 6.
  const std::optional<std::uint32_t> shown_slot = entering ? std::nullopt : rt.motion_.scene.slot(node.id);
  const float shown_y = shown_slot ? rt.motion_.scene.exact_world(*shown_slot).at[1] : frame.y;
  // A flier that stays lands, or travels on from where it is drawn.
  const RuntimeCore::FlyOn fly = entering || instant_box ? RuntimeCore::FlyOn{} : CommitSteps::fly_on(rt, node, before, frame);
  if (fly.carry) anim.travel = true;
  // The scroller moved under the row by the anchor's shift: the row slides from where it showed,
  // so a row that moved with the anchor does not slide at all.
  if (anchor_shift != 0.0 && shown_slot && !fly.carry && !fly.unchanged) {
    kivra_motion::scene::Rect from = rt.motion_.scene.node(*shown_slot).frame;
    from.y += static_cast<float>(anchor_shift);
    rt.motion_.scene.set_frame(node.id, from);
  }
  if (!fly.unchanged) rt.motion_.scene.set_frame_drawn(node.id, frame, anim, fly.carry.value_or(kivra_motion::scene::Carry{}));
  // 6. A row's content that moved inside it slides with the row, once the rows have their tracks.
  if (shown_slot) CommitSteps::note_content_slide(rt, i, shown_y, frame);
  // 7. Properties: resting values when nothing may move, else animated where they changed.
  const bool instant = entering || instant_all;
  const el::VisualBlock& v = e.visual;
  const el::VisualBlock* was = then != nullptr ? &then->visual : nullptr;
  // The element's opacity and offset are paint's own; the scene's presented opacity and place
  // carry only its presence and layout motion on top, so those two never reach the scene.
  const kivra_motion::curve::Anim motion = kivra_motion::scene::spring_spec(spring.first, spring.second);
  auto prop = [&](std::uint8_t number, std::array<float, 4> value, std::optional<std::array<float, 4>> old_value) {
    if (number == kivra_motion::scene::kOpacity || number == kivra_motion::scene::kOffset) return;
    if (!instant && old_value == value) return;
    const kivra_motion::props::PropId property{number};
    const auto write = [&](std::uint8_t unit, const auto& v) {
      if (instant) {
        rt.motion_.scene.set(node.id, property, unit, v);
      } else {
        rt.motion_.scene.animate(node.id, property, unit, motion, v);
      }
    };
    // The style colours and the scale and rotation move from where they were; a colour that
    // need not move gets no track, and paint shows the style's.
    const bool from_old = (number >= 64 && number <= 68) || (number >= 75 && number <= 77) || (number >= 80 && number <= 87);
    if (from_old) {
      const auto colour = [](const std::array<float, 4>& c) { return color::Color{c[0], c[1], c[2], c[3]}; };
      drivers::animate_color_from(rt.motion_.scene, node.id, number, old_value ? std::optional(colour(*old_value)) : std::nullopt,
                                  colour(value), instant, spring.first, spring.second);
    } else if (number == 89 || number == kivra_motion::scene::kRotation) {
      drivers::animate_from(rt.motion_.scene, node.id, number, number == 89 ? 1 : 2, instant, std::nullopt, value[0],
                            number == 89 ? 1.0F : 0.0F, spring.first, spring.second);
    } else if (number == kivra_motion::scene::kRadius) {
      write(kivra_motion::scene::kRadiusUnit, kivra_motion::value::Corners{value});
    } else if (number >= 64 && number < 90) {
      // The element tree's colours are linear: they animate in their own OKLab lanes.
      write(kivra_motion::scene::kFillUnit, color::Color{value[0], value[1], value[2], value[3]});
    } else if (number >= 90) {
      write(kivra_motion::scene::kFrameUnit, kivra_motion::value::Rect{value[0], value[1], value[2], value[3]});
    } else {
      write(kivra_motion::scene::kFrameUnit, value[0]);
    }
  };
  auto old_of = [&](auto get) -> std::optional<std::array<float, 4>> {
    if (was == nullptr) return std::nullopt;
    return get(*was);
  };
  prop(2, {v.offset_x, v.offset_y, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.offset_x, b.offset_y, 0, 0}; }));
  prop(6, {v.radii[0], v.radii[1], v.radii[2], v.radii[3]},
       old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.radii[0], b.radii[1], b.radii[2], b.radii[3]}; }));
  prop(0, {v.opacity, 0, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.opacity, 0, 0, 0}; }));
  prop(89, {element_scale(e), 0, 0, 0},
       then != nullptr ? std::optional(std::array<float, 4>{element_scale(*then), 0, 0, 0}) : std::nullopt);
  prop(4, {v.rotation, 0, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.rotation, 0, 0, 0}; }));
  prop(5, {v.blur, 0, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.blur, 0, 0, 0}; }));
  prop(64, colour_value(v.fill), old_of([](const el::VisualBlock& b) { return colour_value(b.fill); }));
  prop(65, colour_value(v.border_color), old_of([](const el::VisualBlock& b) { return colour_value(b.border_color); }));
  prop(67, colour_value(v.hover), old_of([](const el::VisualBlock& b) { return colour_value(b.hover); }));
  prop(68, colour_value(v.press), old_of([](const el::VisualBlock& b) { return colour_value(b.press); }));
  if (v.cold) {
    const auto& shadows = v.cold->shadows;
    for (std::size_t k = 0; k < std::min<std::size_t>(shadows.size(), 4); ++k) {
      const auto* old_shadows = was != nullptr && was->cold ? &was->cold->shadows : nullptr;
      const bool had = old_shadows != nullptr && k < old_shadows->size();
      prop(static_cast<std::uint8_t>(69 + k), colour_value(shadows[k].color),
           had ? std::optional(colour_value((*old_shadows)[k].color)) : std::nullopt);
      prop(static_cast<std::uint8_t>(90 + k), {shadows[k].x, shadows[k].y, shadows[k].blur, shadows[k].spread},
           had ? std::optional(std::array<float, 4>{(*old_shadows)[k].x, (*old_shadows)[k].y, (*old_shadows)[k].blur,
                                                   (*old_shadows)[k].spread})
               : std::nullopt);
    }
    const el::visual::VisualCold& cold = *v.cold;
    const el::visual::VisualCold* cold_was = was != nullptr ? was->cold.get() : nullptr;
    if (cold.outline) {
      const bool had = cold_was && cold_was->outline;
      prop(77, colour_value(cold.outline->color), had ? std::optional(colour_value(cold_was->outline->color)) : std::nullopt);
    }
    if (cold.group_opacity) {
      const bool had = cold_was && cold_was->group_opacity;
      prop(94, {cold.group_opacity->rest, 0, 0, 0},
           had ? std::optional(std::array<float, 4>{cold_was->group_opacity->rest, 0, 0, 0}) : std::nullopt);
    }
    if (cold.vertical_gradient) {
      const bool had = cold_was && cold_was->vertical_gradient;
      prop(75, colour_value(cold.vertical_gradient->first),
           had ? std::optional(colour_value(cold_was->vertical_gradient->first)) : std::nullopt);
      prop(76, colour_value(cold.vertical_gradient->second),
           had ? std::optional(colour_value(cold_was->vertical_gradient->second)) : std::nullopt);
    }
    if (cold.gradient) {
      const std::vector<color::Color>& stops = cold.gradient->stops;
      const std::vector<color::Color>* old_stops = cold_was && cold_was->gradient ? &cold_was->gradient->stops : nullptr;
      for (std::size_t k = 0; k < std::min<std::size_t>(stops.size(), 8); ++k) {
        const bool had = old_stops != nullptr && k < old_stops->size();
        prop(static_cast<std::uint8_t>(80 + k), colour_value(stops[k]),
             had ? std::optional(colour_value((*old_stops)[k])) : std::nullopt);
      }
    }
  }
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

void CommitSteps::find_clean_spans(RuntimeCore& rt, const std::vector<types::Node>& old) {
  const std::vector<std::uint8_t>& moved_old = rt.commit_.apply_scratch.moved_old;
  // Every old node showed when the last node pass ended, and none has left the scene since.
  const bool still_shown = rt.commit_.shown_mark.all_shown && rt.commit_.shown_mark.departures == rt.motion_.scene.departures() &&
                           rt.commit_.shown_mark.scene_size == rt.motion_.scene.size();
  const bool animating = rt.motion_.scene.store.any_animating();
  // Where the nodes a track moves stood in the old list: a run that holds none of them is judged
  // as when nothing moves. A track whose node is not found there counts in every run.
  std::vector<std::uint32_t>& moving_old = rt.commit_.apply_scratch.moving_old;
  moving_old.clear();
  bool moving_placed = animating;
  if (animating) {
    const kivra_motion::store::AnimationStore& store = rt.motion_.scene.store;
    for (const std::uint32_t track : store.active_tracks()) {
      const types::NodeId id = store.meta(track).node;
      const auto at = rt.arena_.id_index.find(id);
      if (at == rt.arena_.id_index.end() || at->second >= old.size() || old[at->second].id != id) {
        moving_placed = false;
        break;
      }
      moving_old.push_back(at->second);
    }
    std::ranges::sort(moving_old);
  }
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
    // Only its roots are asked.
    const bool whole = run != nullptr && rt.flight_.flights.empty() && !moves_in(span.old_start, span.count);
    if (whole && (!run->boxes_held || (run->flags & types::Node::own_motion) != 0)) return 0;
    // Every node showed and the roots share one parent: the first root answers for them all.
    if (whole && still_shown && run->one_parent) {
      const types::Node& now = rt.arena_.nodes[span.new_start];
      const types::Node& was = old[span.old_start];
      if (now.parented() && was.parented() && now.parent == run->root_parent && was.parent == run->root_parent_was) {
        const el::El& element = rt.commit_.retained_tree.nodes[span.new_start].element();
        return CommitSteps::commit_unchanged(rt, was, now, element, element) ? span.count : 0;
      }
    }
    // A whole run's roots are judged alone, so only the answer for all of it counts.
    std::uint64_t root = 0;  // the node that roots the subtree being judged
    const auto failed = [&]() -> std::uint64_t { return whole ? 0 : root; };
    std::uint32_t root_parent = types::none_position;
    std::uint32_t root_parent_was = types::none_position;
    for (std::uint64_t k = 0; k < span.count; ++k) {
      const types::Node& now = rt.arena_.nodes[span.new_start + k];
      if (whole && now.parented() && now.parent >= span.new_start) continue;
      if (!(now.parented() && now.parent >= span.new_start)) root = k;
      const types::Node& was = old[span.old_start + k];
      if (!whole && (moved_old[span.old_start + k] != 2 || now.id != was.id || now.box != was.box ||
                     (now.flags & types::Node::own_motion) != 0 ||
                     (!rt.flight_.flights.empty() && flights::has_flight(rt.flight_.flights, now.id)) || (animating && !left_to_its_tracks(rt, now.id)))) {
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
      if (!still_shown && !shown(rt.motion_.scene, now.id)) return failed();
      if (parented && now.parent == root_parent && was.parent == root_parent_was) continue;
      const el::El& element = rt.commit_.retained_tree.nodes[span.new_start + k].element();
      if (!CommitSteps::commit_unchanged(rt, was, now, element, element)) return failed();
      if (parented) {
        root_parent = now.parent;
        root_parent_was = was.parent;
      }
    }
    return span.count;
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
      bool clean = still_shown || shown(rt.motion_.scene, rt.arena_.nodes[span.new_start + first].id);
      for (std::uint64_t k = first; k < end && clean; ++k) {
        const types::Node& now = rt.arena_.nodes[span.new_start + k];
        const types::Node& was = old[span.old_start + k];
        const std::uint8_t moved = span.old_start + k < moved_old.size() ? moved_old[span.old_start + k] : 0;
        // A moved node below the subtree's root hangs from a node checked before it: the same
        // place under it and the same box say what the whole test says, without its lookups.
        if (moved == 2 && k > first && now.id == was.id && now.box == was.box && now.parented() && was.parented() &&
            now.parent >= span.new_start && was.parent >= span.old_start &&
            now.parent - span.new_start == was.parent - span.old_start && (now.flags & types::Node::own_motion) == 0 &&
            (rt.flight_.flights.empty() || !flights::has_flight(rt.flight_.flights, now.id)) && left_to_its_tracks(rt, now.id)) {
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
