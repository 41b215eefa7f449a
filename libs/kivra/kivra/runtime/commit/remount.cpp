// The remount of virtual lists: when nothing but the scroll position of lists fed by row sources
// changed, the rebuild skips the view. Each list chooses its window again, only the rows that
// enter a window are built, and the rows that stay are taken over from the retained tree with
// their elements, so that they keep their node ids, layout slots and laid-out texts. The result is
// a built tree that the commit applies as it applies a full build.

#include <algorithm>
#include <unordered_map>

#include "base/panic.hpp"
#include "kivra/el/virtual_list.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/runtime/commit/memo_flatten.hpp"
#include "kivra/runtime/commit/remount.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/selectable/virtual_selection.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

namespace commit::remount {

namespace {

// Moves [start, end) of `from` to the end of `to`; `kept` says whether the run is kept rows, whose
// first nodes `rows` lists with their flags.
void move_run(BuiltTree& from, std::uint32_t start, std::uint32_t end, BuiltTree& to, std::vector<std::uint32_t>& remap,
              bool kept, std::span<const KeptRow> rows) {
  if (end <= start) return;
  if (end > from.nodes.size() || remap.size() < end) base::fatal("a moved run lies outside its tree");
  const auto base_at = static_cast<std::uint32_t>(to.nodes.size());
  // Paths stored one after the other in `from` are copied as one block once a gap ends it.
  const std::string_view paths(from.paths);
  std::uint32_t block_start = from.nodes[start].path_start;
  std::uint32_t block_end = block_start;
  auto path_at = static_cast<std::uint32_t>(to.paths.size());
  std::size_t next_row = 0;
  for (std::uint32_t p = start; p < end; ++p) {
    BuiltNode& n = from.nodes[p];
    if (n.path_start != block_end) {
      to.paths.append(paths.substr(block_start, block_end - block_start));
      block_start = block_end = n.path_start;
    }
    block_end += n.path_size;
    const std::uint32_t parent = n.parent == types::none_position ? types::none_position : remap.at(n.parent);
    if (n.parent != types::none_position && parent == types::none_position) base::fatal("a moved node's parent did not move");
    remap[p] = static_cast<std::uint32_t>(to.nodes.size());
    BuiltNode& moved = to.nodes.emplace_back(BuiltNode{path_at, n.path_size, parent, std::move(n.held), n.measure_key});
    moved.follows_pixels = n.follows_pixels;
    moved.pixel_ratio = n.pixel_ratio;
    path_at += n.path_size;
    // A kept row shows as its window says now, not as it first mounted; what lies inside it
    // mounts as it is.
    bool quiet = false;
    if (next_row < rows.size() && rows[next_row].start == p) quiet = rows[next_row++].flag == 1;
    if (quiet || moved.element().mount_quietly) moved.writable_element().mount_quietly = quiet;
  }
  to.paths.append(paths.substr(block_start, block_end - block_start));
  // The elements moved out of the retained tree: the commit takes the old nodes along whole. Kept
  // rows that go on from the run before them in both trees (the row above) join that run, so that
  // the commit takes the kept rows over as one run.
  memo_reuse::ReusedSpan* last = to.reused.empty() ? nullptr : &to.reused.back();
  if (kept && last != nullptr && last->new_start + last->count == base_at && last->old_start + last->count == start &&
      last->same_path && last->moved && last->unchanged) {
    last->count += end - start;
  } else {
    to.reused.push_back(memo_reuse::ReusedSpan{base_at, start, end - start, true, true, true});
  }
}

}  // namespace

void move_slice(BuiltTree& from, std::uint32_t start, std::uint32_t end, BuiltTree& to,
                std::vector<std::uint32_t>& remap, std::uint8_t flag) {
  const KeptRow row{start, flag};
  move_run(from, start, end, to, remap, flag != no_flag, flag != no_flag ? std::span(&row, 1) : std::span<const KeptRow>{});
}

void move_rows(BuiltTree& from, std::uint32_t start, std::uint32_t end, std::span<const KeptRow> rows, BuiltTree& to,
               std::vector<std::uint32_t>& remap) {
  move_run(from, start, end, to, remap, true, rows);
}

}  // namespace commit::remount

namespace {

using kivra_layout::style::Length;

// The plan of one list: where it sits in the retained tree, its old rows by key, the new window
// and the rows that enter it.
struct ListPlan {
  std::string key;
  std::uint32_t list_index = 0;
  std::uint32_t list_end = 0;
  std::size_t window_start = 0;
  std::size_t window_end = 0;
  // The old window's rows that stay, by position in the new window: their nodes [start, end) in
  // the retained tree, or none for a row that enters.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> old_rows;
  std::vector<std::pair<std::size_t, el::El>> built;  // by position in the new window
  std::vector<std::uint8_t> quiet;  // per row of the new window: it mounts without its entry motion
  float spacers[2] = {0.0F, 0.0F};
  el::virtual_list::VirtualList* list = nullptr;
};

// One past the last node of the subtree at `at`.
std::uint32_t subtree_end(const std::vector<BuiltNode>& nodes, std::uint32_t at, std::uint32_t limit) {
  std::uint32_t end = at + 1;
  while (end < limit && nodes[end].parent != types::none_position && nodes[end].parent >= at) ++end;
  return end;
}

std::uint32_t position_of(const RuntimeCore& rt, std::string_view path) {
  const auto id = rt.arena().path_ids.find(path);
  if (id == rt.arena().path_ids.end()) base::fatal("no entry found for key");
  const auto at = rt.arena().id_index.find(id->second);
  if (at == rt.arena().id_index.end()) base::fatal("no entry found for key");
  return at->second;
}

constexpr std::pair<std::uint32_t, std::uint32_t> kEntering{types::none_position, types::none_position};

// The old window: the keyed direct children of the list's node, each entered at its place in the
// new window when it stays there.
void kept_rows(ListPlan& plan, const std::vector<BuiltNode>& old, const std::vector<types::Node>& nodes) {
  plan.old_rows.assign(plan.window_end - plan.window_start, kEntering);
  const std::vector<std::string>& keys = plan.list->keys();
  // The old rows lie in key order: each is first looked for right after the one before it, so
  // that a scroll costs an id comparison per row, not a table lookup.
  std::size_t next = keys.size();
  for (std::uint32_t t = plan.list_index + 1; t < plan.list_end;) {
    const std::uint32_t u = subtree_end(old, t, plan.list_end);
    // The retained tree's nodes are the runtime's, position for position. A row met at the place
    // noted for its node needs no look at its element.
    const std::uint64_t id = t < nodes.size() ? nodes[t].id.value : 0;
    const std::optional<std::string>* key = plan.list->noted_at(id, next) ? nullptr : &old[t].element().key_text;
    if (key == nullptr || key->has_value()) {
      const auto at = key == nullptr ? std::optional(next) : plan.list->index_near(**key, id, next);
      if (at) next = *at + 1;
      // The first of two children with one key stays, as a map of the old window would keep it.
      if (at && *at >= plan.window_start && *at < plan.window_end && plan.old_rows[*at - plan.window_start] == kEntering) {
        plan.old_rows[*at - plan.window_start] = {t, u};
      }
    }
    t = u;
  }
}

}  // namespace

RemountOutcome CommitSteps::remount_virtuals(RuntimeCore& rt, BuiltTree& out) {
  rt.commit_.apply_scratch.quiet_marks_moved = true;
  rt.focus_.offscreen_inputs.clear();
  rt.virtual_rows_.departed_rows.clear();
  rt.virtual_rows_.row_key_messages.clear();
  std::vector<BuiltNode>& old = rt.commit_.retained_tree.nodes;
  const auto count = static_cast<std::uint32_t>(old.size());

  // Planning: every list's new window, from the offsets its viewport holds now.
  std::vector<ListPlan> plans;
  plans.reserve(rt.virtual_rows_.virtual_lists.size());
  for (auto& [key, list] : rt.virtual_rows_.virtual_lists) {
    ListPlan plan;
    plan.key = key;
    plan.list = &list;
    plan.list_index = position_of(rt, key);
    const std::uint32_t viewport = position_of(rt, list.viewport_path);
    plan.list_end = subtree_end(old, plan.list_index, count);
    const std::uint8_t kind = old[viewport].element().scroll_kind;
    if (kind == 2) base::fatal("a virtual list's viewport does not scroll");
    if (viewport < rt.layout_.layouts.size()) list.viewport_height = rt.layout_.layouts[viewport].size[1];
    types::ScrollState* state = nullptr;
    if (const auto s = rt.scrolling_.scrolls.find(rt.arena_.nodes[viewport].id); s != rt.scrolling_.scrolls.end()) state = &s->second;
    const bool pinned = state != nullptr ? state->pinned : kind == 1;
    const float offset = state != nullptr ? static_cast<float>(state->y) : 0.0F;
    const float local = std::max(offset - list.top, 0.0F);
    std::optional<el::virtual_list::RowAnchor> anchor;
    if (!pinned) {
      if (auto hit = list.row_at(local)) anchor = el::virtual_list::RowAnchor{std::move(hit->key), hit->top};
    }
    list.set_anchor(std::move(anchor));
    const float delta = list.anchor_delta();
    if (!pinned && state != nullptr) state->shift_by_anchor(delta);
    (void)list.select_around_mounted(pinned, std::max(local + delta, 0.0F));
    list.each_departing([&](const std::string& row) { rt.virtual_rows_.departed_rows.insert(key + "/" + row); });
    list.row_callbacks.clear();
    list.copy_formatters.clear();
    if (!list.source) base::fatal("a remounted virtual list has no row source");
    plan.window_start = list.start();
    plan.window_end = list.end();
    kept_rows(plan, old, rt.arena_.nodes);
    plan.spacers[0] = list.pad_top + list.spacer_above();
    plan.spacers[1] = list.pad_bottom + list.spacer_below();
    plans.push_back(std::move(plan));
  }
  std::ranges::sort(plans, {}, &ListPlan::list_index);

  // Building: the held and selection rows give up their inputs and text; the entering rows are
  // kept for the splice. A row that holds a list of its own needs the whole view.
  for (ListPlan& plan : plans) {
    el::virtual_list::VirtualList& list = *plan.list;
    const auto outside = [&](std::size_t i) { return i < plan.window_start || i >= plan.window_end; };
    std::optional<std::size_t> held;
    if (list.focus_row && rt.focus_.focused_path && rt.focus_.focused_path->size() > plan.key.size() && rt.focus_.focused_path->starts_with(plan.key) &&
        (*rt.focus_.focused_path)[plan.key.size()] == '/') {
      if (const auto at = list.index_of(*list.focus_row); at && outside(*at)) held = *at;
    }
    std::vector<std::size_t> selection_rows;
    for (const std::string& row : list.selection_rows) {
      if (const auto at = list.index_of(row); at && outside(*at)) selection_rows.push_back(*at);
    }
    const auto collect_selection = [&](const el::El& row, std::size_t at) {
      selectable::virtual_selection::collect_virtual_row_selection(row, plan.key, list.keys()[at], at, list.selection_root,
                                                                   list.selection_skip, list.offscreen_pending,
                                                                   list.copy_formatters);
    };
    if (held) {
      el::El row = CommitSteps::build_virtual_row(rt, *list.source, plan.key, list, *held);
      CommitSteps::collect_row_inputs(rt, row, plan.key, *held);
      if (std::ranges::find(selection_rows, *held) != selection_rows.end()) collect_selection(row, *held);
    }
    for (const std::size_t at : selection_rows) {
      if (held && at == *held) continue;
      collect_selection(CommitSteps::build_virtual_row(rt, *list.source, plan.key, list, at), at);
    }
    for (std::size_t j = plan.window_start; j < plan.window_end; ++j) {
      if (plan.old_rows[j - plan.window_start] != kEntering) continue;
      el::El row = CommitSteps::build_virtual_row(rt, *list.source, plan.key, list, j);
      if (row.needs_measure) return RemountOutcome::NeedsFullBuild;
      plan.built.emplace_back(j - plan.window_start, std::move(row));
    }
  }
  for (ListPlan& plan : plans) {
    std::size_t next = 0;
    plan.quiet.reserve(plan.window_end - plan.window_start);
    for (std::size_t i = plan.window_start; i < plan.window_end; ++i) {
      const bool quiet = plan.list->mounts_quietly(i, rt.arena_.commit_count);
      plan.quiet.push_back(quiet ? 1 : 0);
      if (next < plan.built.size() && plan.built[next].first == i - plan.window_start) plan.built[next++].second.mount_quietly = quiet;
    }
  }

  // The splice: the retained tree's nodes move into the new tree in order, the lists' old rows
  // give way to the new windows, kept rows move over whole and entering rows are flattened.
  BuiltTree tree = std::move(rt.commit_.spare_tree);
  rt.commit_.spare_tree = BuiltTree{};
  tree.clear();
  tree.nodes.reserve(count);
  tree.reduced_motion = rt.window_.reduced_motion;
  tree.time_scale = rt.commit_.view_time_scale;
  tree.flag_byte = rt.commit_.retained_tree.flag_byte;
  tree.view_flag = false;
  std::vector<std::uint32_t>& moved_to = rt.virtual_rows_.remount_scratch.moved_to;
  moved_to.assign(count, types::none_position);
  const auto move_run = [&](std::uint32_t from, std::uint32_t to, std::uint8_t flag) {
    commit::remount::move_slice(rt.commit_.retained_tree, from, to, tree, moved_to, flag);
  };
  std::uint32_t cursor = 0;
  std::string path;
  std::vector<commit::remount::KeptRow>& kept_run = rt.virtual_rows_.remount_scratch.kept_run;
  for (ListPlan& plan : plans) {
    // The chain of motion contexts down to the list, as the flatten hands it to the list's rows.
    memo_reuse::Inherit inherit;
    inherit.context.response = 0.3F;
    inherit.context.damping = 0.0F;
    inherit.context.pixel_scale = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
    std::vector<std::uint32_t>& chain = rt.virtual_rows_.remount_scratch.chain;
    chain.clear();
    for (std::uint32_t at = plan.list_index; at != types::none_position; at = old[at].parent) chain.push_back(at);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) inherit = memo_reuse::inherited_context(old[*it].element(), inherit);
    const auto direction = old[plan.list_index].element().style.direction();
    const bool parent_row = direction == kivra_layout::style::Direction::Row ||
                            direction == kivra_layout::style::Direction::RowReverse;

    move_run(cursor, plan.list_index + 1, commit::remount::no_flag);
    tree.reused.back().unchanged = false;  // the list's spacers change below
    BuiltNode& list_node = tree.nodes.back();
    list_node.writable_element().style.set_pad_top(Length::points(plan.spacers[0]));
    list_node.writable_element().style.set_pad_bottom(Length::points(plan.spacers[1]));
    const std::uint32_t list_at = moved_to[plan.list_index];
    std::size_t next = 0;
    for (std::size_t j = plan.window_start; j < plan.window_end; ++j) {
      const std::string& key = plan.list->keys()[j];
      if (const auto kept = plan.old_rows[j - plan.window_start]; kept != kEntering) {
        // Kept rows that lie one after the other in the retained tree move as one run.
        kept_run.assign(1, commit::remount::KeptRow{kept.first, plan.quiet.at(j - plan.window_start)});
        std::uint32_t run_end = kept.second;
        while (j + 1 < plan.window_end && plan.old_rows[j + 1 - plan.window_start] != kEntering &&
               plan.old_rows[j + 1 - plan.window_start].first == run_end) {
          ++j;
          kept_run.push_back({run_end, plan.quiet.at(j - plan.window_start)});
          run_end = plan.old_rows[j - plan.window_start].second;
        }
        commit::remount::move_rows(rt.commit_.retained_tree, kept.first, run_end, kept_run, tree, moved_to);
        continue;
      }
      el::El& row = plan.built.at(next++).second;
      path = plan.key;
      path.push_back('/');
      path.append(key);
      CommitSteps::flatten_row(rt, tree, std::move(row), path, list_at, parent_row, inherit);
    }
    cursor = plan.list_end;
  }
  move_run(cursor, count, commit::remount::no_flag);
  // Everything worth keeping moved over; what stays behind, the rows that left, is kept until the
  // commit finds that the new rows' heights hold.
  CommitSteps::keep_for_remount_undo(rt);
  out = std::move(tree);
  return RemountOutcome::Remounted;
}

}  // namespace kivra::runtime
