// Building the view: the view's element tree has its duplicate keys repaired and is flattened
// into paths and keys in tree order; the flattened tree then goes into the retained layout store,
// whose layout pass gives each node its box.

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include "base/panic.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/shelf.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/input/key_diagnostics.hpp"
#include "kivra/memo/memo.hpp"
#include "kivra/runtime/layout/arena_scene.hpp"
#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/commit/memo_flatten.hpp"
#include "kivra/runtime/nodes/prepare.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

using kivra_layout::store::SlotId;

namespace {

// A child's segment of its path: its key, or "#" and its sibling index, written into `digits`.
std::string_view segment_of(const el::El& kid, std::size_t index, std::span<char, 24> digits) {
  if (kid.key_text) return *kid.key_text;
  digits[0] = '#';
  const auto end = std::to_chars(digits.data() + 1, digits.data() + digits.size(), index).ptr;
  return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

// Appends a child's segment to the path in `path`.
void push_segment(std::string& path, const el::El& kid, std::size_t index) {
  if (!path.empty()) path.push_back('/');
  char digits[24];
  path.append(segment_of(kid, index, digits));
}

// How a child is flattened: as it is, or as a child of a scroll container that adjusts its
// children (the only one, or one of several).
struct ChildMode {
  std::uint8_t mode = 2;
  bool aligned = false;
  bool parent_row = true;
};

// What one flattening run reads besides the element: the runtime (the old list and tree, the
// memo table), its commit record that reuse moves elements out of, and the pixel scale; and
// whether reuse may move elements out of the old tree.
struct FlattenRun {
  BuiltTree& tree;
  RuntimeCore& core;
  records::Commit& commit;
  float scale = 1.0F;
  bool may_move = false;
  memo_reuse::MovedBlock block;  // memos taken over in their old places, waiting to be moved over
};

void flatten_fresh(FlattenRun& run, el::El&& element, std::string& path, std::uint32_t parent, ChildMode how,
                   const memo_reuse::Inherit& inherit);

// Takes the child at `index` under the node at `parent`, whose path `path` holds, over from the
// old list when it is an unchanged memoised subtree. Its path is only compared, never made.
bool reuse_child(FlattenRun& run, const el::El& kid, std::size_t index, const std::string& path, std::uint32_t parent,
                 ChildMode how, const memo_reuse::Inherit& inherit) {
  if (how.mode != 2 || kid.memo_built == nullptr) return false;
  char digits[24];
  const memo_reuse::NewPath at{path, segment_of(kid, index, digits), !path.empty()};
  return memo_reuse::try_reuse_flattened(kid, parent, at, inherit, run.core, run.commit, run.tree, run.may_move, run.block);
}

// Flattens `element` at the path held in `path`, which is given back as it came, or takes it over
// the same way when its whole path is that one.
void flatten_into(FlattenRun& run, el::El&& element, std::string& path, std::uint32_t parent, ChildMode how,
                  const memo_reuse::Inherit& inherit) {
  // An unchanged memoised subtree takes its nodes over from the old list.
  if (how.mode == 2 &&
      memo_reuse::try_reuse_flattened(element, parent, memo_reuse::NewPath{path, {}, false}, inherit, run.core, run.commit,
                                      run.tree, run.may_move, run.block)) {
    return;
  }
  flatten_fresh(run, std::move(element), path, parent, how, inherit);
}

// After a child taken over into the waiting block, takes over the ones after it in `rest` that
// continue the block, together; gives how many.
std::size_t take_following(FlattenRun& run, std::span<const el::El> rest, const std::string& path, std::uint32_t parent,
                           const memo_reuse::Inherit& inherit) {
  return memo_reuse::take_following(rest, parent, path, inherit, run.core, run.tree, run.may_move, run.block);
}

// Flattens `element` anew; only its children may be taken over from the old list. Paths go into
// the tree's one path buffer, so that a steady turn makes no string per node. The element is moved
// once, into its place in the tree: an element is large, and a steady turn pays for every copy.
// A child's segment joins `path` only when the child is flattened anew.
void flatten_fresh(FlattenRun& run, el::El&& element, std::string& path, std::uint32_t parent, ChildMode how,
                   const memo_reuse::Inherit& inherit) {
  BuiltTree& tree = run.tree;
  // The memos taken over before this node go first, so that its node and path follow theirs.
  memo_reuse::move_block(run.block, run.commit, tree);
  const memo::Built* built = element.memo_built.get();
  const bool record = built != nullptr && built->record && built->element && how.mode == 2 &&
                      memo_reuse::same_element(element, *built->element);
  ++tree.flattened;
  std::vector<el::El> kids = std::move(element.kids);
  element.kids.clear();
  Rc<memo::Shared> shared = std::move(element.memo_shared);
  if (how.mode != 2) flatten::scroll_child_style(element.style, how.mode == 1, how.aligned);
  const std::uint64_t measure_key = flatten::prepare_text(element.text_part, element.input.get(), run.scale).key;
  const bool follows_pixels = element.visual.cold && element.visual.cold->pixels && flatten::follows_pixel_ratio(element.style);
  const float pixel_ratio = follows_pixels ? flatten::apply_pixel_ratio(element.style, *element.visual.cold->pixels) : 0.0F;
  if (element.rare && element.rare->fit_aspect > 0.0F) element.style = flatten::fit_style(element.style, how.parent_row);
  const std::size_t kid_count = kids.size() + (shared ? shared->children.size() : 0);
  ChildMode kid_how;
  if (element.scroll_kind != 2 && element.scroll_axis != 0) {
    const bool row = kid_count == 1 || element.scroll_axis == 1;
    kid_how.mode = kid_count == 1 ? 0 : 1;
    kid_how.aligned = element.scroll_axis != 1;
    if (row) element.style.set_direction(kivra_layout::style::Direction::Row);
  }
  const auto direction = element.style.direction();
  kid_how.parent_row = direction == kivra_layout::style::Direction::Row ||
                       direction == kivra_layout::style::Direction::RowReverse;
  const memo_reuse::Inherit below = memo_reuse::inherited_context(element, inherit);
  const std::uint64_t memo_key = record ? built->key : 0;
  const auto at = static_cast<std::uint32_t>(tree.nodes.size());
  const auto path_start = static_cast<std::uint32_t>(tree.paths.size());
  tree.paths.append(path);
  tree.nodes.emplace_back(path_start, static_cast<std::uint32_t>(path.size()), parent, std::move(element), measure_key);
  tree.nodes.back().follows_pixels = follows_pixels;
  tree.nodes.back().pixel_ratio = pixel_ratio;
  const std::size_t own_size = path.size();
  std::size_t index = 0;
  // A child taken over into the waiting block takes the children after it that continue the block
  // over with it; those are passed over.
  std::size_t taken = 0;
  // The children of a shared memo part come first and may be flattened again next turn, so they
  // are copied; the element's own children continue the sibling count after them.
  if (shared) {
    const std::span<const el::El> children(shared->children);
    for (const el::El& kid : children) {
      if (taken != 0) {
        --taken;
      } else if (reuse_child(run, kid, index, path, at, kid_how, below)) {
        taken = take_following(run, children.subspan(index + 1), path, at, below);
      } else {
        push_segment(path, kid, index);
        flatten_fresh(run, el::El(kid), path, at, kid_how, below);
        path.resize(own_size);
      }
      ++index;
    }
  }
  const std::size_t first_own = index;
  for (el::El& kid : kids) {
    if (taken != 0) {
      --taken;
    } else if (reuse_child(run, kid, index, path, at, kid_how, below)) {
      taken = take_following(run, std::span<const el::El>(kids).subspan(index - first_own + 1), path, at, below);
    } else {
      push_segment(path, kid, index);
      flatten_fresh(run, std::move(kid), path, at, kid_how, below);
      path.resize(own_size);
    }
    ++index;
  }
  // The emptied list takes the first children of next turn's build.
  el::shelf::ListShelf<el::El>::keep(kids);
  if (record) {
    tree.pending.push_back(memo_reuse::PendingFlat{memo_key, at, memo_reuse::built_size(tree, run.block) - at, inherit.curves,
                                                   inherit.context});
  }
}

}  // namespace

BuiltTree CommitSteps::build_view(RuntimeCore& rt, el::El root, bool committing) {
  std::vector<input::key_diagnostics::Duplicate> duplicates = input::key_diagnostics::repair(root);
  // A build that is only measured reports nothing: the commit's own build reports the same keys.
  if (committing && rt.commit_.key_diagnostics_sink) {
    rt.commit_.key_diagnostics_sink->clear();
    for (input::key_diagnostics::Duplicate& d : duplicates) rt.commit_.key_diagnostics_sink->push_back(std::move(d.message));
    for (std::string& message : rt.virtual_rows_.row_key_messages) rt.commit_.key_diagnostics_sink->push_back(std::move(message));
    rt.virtual_rows_.row_key_messages.clear();
  } else if (committing) {
    input::key_diagnostics::warn_once(duplicates);
  }
  // The tree before the retained one lends its buffers.
  BuiltTree tree = std::move(rt.commit_.spare_tree);
  rt.commit_.spare_tree = BuiltTree{};
  tree.clear();
  tree.nodes.reserve(std::max<std::size_t>(rt.arena_.nodes.size(), 32));
  tree.reduced_motion = rt.window_.reduced_motion;
  tree.time_scale = rt.commit_.view_time_scale;
  tree.flag_byte = 0;
  tree.view_flag = false;
  // The root's own segment is left out of every path: routes, focus and the tools name nodes from
  // the root's children down ("panel/small/button").
  std::string path = std::move(rt.commit_.apply_scratch.path);
  path.clear();
  struct GiveBack {
    std::string& from;
    std::string& to;
    ~GiveBack() { to = std::move(from); }
  } give_back{path, rt.commit_.apply_scratch.path};
  // Only a build that is committed may move elements out of the retained tree; one that is only
  // measured copies them, so the old tree stays whole.
  FlattenRun run{tree, rt, rt.commit_, rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F, committing};
  // Elements an earlier build of this turn moved out and never gave back are not there to take.
  if (committing && rt.commit_.elements_taken.size() != rt.commit_.retained_tree.nodes.size()) {
    rt.commit_.elements_taken.assign(rt.commit_.retained_tree.nodes.size(), 0);
  }
  memo_reuse::Inherit top;
  top.context.response = 0.3F;
  top.context.damping = 0.0F;
  top.context.pixel_scale = run.scale;
  // The memo cache lends its buffers for the run's records.
  tree.pending = std::move(rt.commit_.memo.pending_buffer);
  tree.reused = std::move(rt.commit_.memo.spans_buffer);
  tree.pending.clear();
  tree.reused.clear();
  flatten_into(run, std::move(root), path, types::none_position, ChildMode{}, top);
  memo_reuse::move_block(run.block, rt.commit_, tree);
  return tree;
}

void CommitSteps::flatten_row(RuntimeCore& rt, BuiltTree& tree, el::El&& row, std::string& path, std::uint32_t parent, bool parent_row,
                              const memo_reuse::Inherit& inherit) {
  FlattenRun run{tree, rt, rt.commit_, rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F};
  ChildMode how;
  how.parent_row = parent_row;
  flatten_into(run, std::move(row), path, parent, how, inherit);
  memo_reuse::move_block(run.block, rt.commit_, tree);
}

layout_pass::Window CommitSteps::layout_window(const RuntimeCore& rt) {
  // A window without a height, or one that follows its content, grows with the content.
  return layout_pass::Window{rt.window_.width, rt.window_.height, rt.window_.height <= 0.0F || rt.window_.content_fit, rt.window_.pixel_scale};
}

ArenaScene::Writes CommitSteps::scene_writes(RuntimeCore& rt) { return {rt.commit_.scene_facts, rt.layout_, rt.virtual_rows_}; }

layout_pass::PassReport CommitSteps::compute_layout(RuntimeCore& rt) {
  ArenaScene scene(rt);
  const layout_pass::PassReport report =
      layout_pass::compute_layout(rt.layout_.layout_store, rt.layout_.layout_root, scene, CommitSteps::layout_window(rt), rt.layout_.text.get());
  rt.layout_.leaves_measured += report.measured_leaves;
  return report;
}

std::optional<layout_pass::Measurement> RuntimeCore::measure() {
  ArenaScene scene(*this);
  auto measurement = layout_pass::measure(layout_.layout_store, layout_.layout_root, scene, CommitSteps::layout_window(*this), layout_.text.get());
  if (measurement) layout_.leaves_measured += measurement->pass.measured_leaves;
  return measurement;
}

void CommitSteps::flatten_layout(RuntimeCore& rt) {
  const auto& built = rt.commit_.retained_tree.nodes;
  const auto count = static_cast<std::uint32_t>(built.size());
  std::swap(rt.layout_.slots, rt.layout_.layout_reuse.old_slots);
  // Grown, not filled: every node's entry is written below, by its own store or with its kept run.
  rt.layout_.slots.resize(count);
  // Filled in node order as the walk goes: a kept run's entries come with it, the rest start empty.
  rt.layout_.layouts.clear();
  rt.layout_.layouts.reserve(count);
  const auto fill_layouts_to = [&rt](std::uint32_t end) {
    if (rt.layout_.layouts.size() < end) rt.layout_.layouts.insert(rt.layout_.layouts.end(), end - rt.layout_.layouts.size(), layout_pass::NodeLayout{});
  };
  // Emptied and grown rather than assigned: each text's entry is made empty in place, with no
  // copy of an empty one per node.
  rt.layout_.text_layouts.clear();
  rt.layout_.text_layouts.resize(count);
  rt.layout_.text_elisions.clear();
  rt.layout_.text_elisions.resize(count);
  if (built.empty()) return;
  rt.layout_.layout_store.begin_pass();
  layout_reuse::SubtreeKeeper keeper(rt.layout_.layout_reuse, rt.commit_.retained_tree, rt.arena_.nodes, rt.layout_.layout_store, rt.layout_.slots);
  // A kept run takes the layout fields its nodes had, by old position, for the placement to keep
  // when nothing below the run's parent was laid out again. Not when a measure's layouts come in
  // after the flattening, as they replace boxes of their own, nor when the old fields and slots
  // do not run side by side.
  const std::vector<layout_pass::NodeLayout>& old_layouts = rt.commit_.apply_scratch.old_layouts;
  const bool carry = !rt.layout_.measured_layouts && old_layouts.size() == rt.layout_.layout_reuse.old_slots.size();
  const auto carry_over = [&](std::uint32_t first, std::uint32_t end, std::uint32_t parent) {
    const std::uint64_t from = keeper.kept_from();
    if (!carry || first < rt.layout_.layouts.size() || from + (end - first) > old_layouts.size()) return;
    fill_layouts_to(first);
    // In pieces of two kilobytes or less, each made room for and copied as one block: the C
    // library fills or moves a longer block as a string, which is no faster at these lengths and
    // counts one step a byte in an instruction profile.
    constexpr std::uint32_t kPiece = 2048 / sizeof(layout_pass::NodeLayout);
    const layout_pass::NodeLayout* const old_first = old_layouts.data() + from;
    for (std::uint32_t at = 0; at < end - first; at += kPiece) {
      const std::uint32_t n = std::min(kPiece, end - first - at);
      const std::size_t to = rt.layout_.layouts.size();
      rt.layout_.layouts.resize(to + n);
      std::copy_n(old_first + at, n, rt.layout_.layouts.data() + to);
    }
    rt.layout_.layout_store.note_kept_run(first, end, parent);
  };
  // Post-order without recursion, as deep trees must not run out of stack: the nodes come in
  // pre-order, so the open nodes are the ancestors of the next one, and each is stored once the
  // walk leaves its subtree.
  using Visit = ApplyScratch::Visit;
  std::vector<Visit>& stack = rt.commit_.apply_scratch.visits;
  stack.clear();
  SlotId root = 0;
  const auto store_top = [&] {
    const Visit top = stack.back();
    const el::El& e = built[top.node].element();
    const bool leaf = static_cast<bool>(e.text_part);
    // A leaf's key is never 0, the key of a slot that is no leaf. A concealed text has no key (its
    // content is never hashed), so it measures again every turn.
    const std::uint64_t fingerprint = leaf ? (built[top.node].measure_key | 1U) : 0;
    const bool remeasure = leaf && e.text_part->concealed;
    std::optional<kivra_layout::style::CompactStyle> root_style;
    if (top.node == 0) {
      // The root takes the window's size here, so that an unchanged window finds the root's style
      // as it left it and keeps its cached layout.
      const layout_pass::Window window = CommitSteps::layout_window(rt);
      root_style = e.style;
      root_style->set_width(kivra_layout::style::Length::points(window.width));
      root_style->set_height(window.auto_height ? kivra_layout::style::Length{}
                                                : kivra_layout::style::Length::points(window.height));
    }
    const auto [slot, dirty] = rt.layout_.layout_store.upsert(rt.arena_.nodes[top.node].id.value, top.node, root_style ? *root_style : e.style,
                                                   leaf, fingerprint, remeasure, top.mark, top.dirty);
    rt.layout_.slots[top.node] = slot;
    stack.pop_back();
    if (stack.empty()) {
      root = slot;
    } else {
      rt.layout_.layout_store.push_child(slot);
      stack.back().dirty = stack.back().dirty || dirty;
    }
  };
  stack.push_back(Visit{0, rt.layout_.layout_store.pending_mark(), false});
  for (std::uint32_t i = 1; i < count;) {
    const std::uint32_t parent = built[i].parent;
    while (!stack.empty() && stack.back().node != parent) store_top();
    if (stack.empty()) base::fatal("layout flattening: a node outside its parent's subtree");
    // The kept subtrees are the node's and those of the siblings after it up to `kept`; the keeper
    // pushed their roots as the parent's children.
    if (const std::uint32_t kept = keeper.keep(i); kept != i) {
      carry_over(i, kept, parent);
      i = kept;
      continue;
    }
    stack.push_back(Visit{i, rt.layout_.layout_store.pending_mark(), false});
    ++i;
  }
  while (!stack.empty()) store_top();
  fill_layouts_to(count);
  rt.layout_.layout_reuse.blocked = false;
  if (rt.layout_.layout_store.needs_sweep()) rt.layout_.layout_store.sweep();
  rt.layout_.layout_root = rt.layout_.layout_store.finish_pass([&rt](std::uint32_t node, SlotId slot) { rt.layout_.slots.at(node) = slot; }, root);
}

}  // namespace kivra::runtime
