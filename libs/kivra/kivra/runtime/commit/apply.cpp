// The commit of one turn: the built tree becomes the node arena. Every new node keeps the id its
// path had, is paired with the old node of that id and tells the motion scene whether it entered
// or changed; old nodes that are gone leave. The phases that pair, sync and clear in full (and
// growth, flights, focus repair and text at commit) come in their least form: the motion scene
// answers at once, so an entering node is present at once and a leaving one is gone at once.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "kivra/runtime/commit/flatten.hpp"
#include "kivra/runtime/commit/memo_reuse.hpp"
#include "kivra/runtime/phase_timing.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

// Whether a paired node shows differently: its box or its background moved on.
bool commit_changed(const types::Node& old, const types::Node& now) {
  return old.box != now.box || old.background != now.background;
}

}  // namespace

void RuntimeCore::apply(BuiltTree tree, const el::tx::Tx&) {
  const StepContext step = step_context;
  // 1. Timing.
  // The commit's time, taken only while a budget or the interaction trace wants it.
  const phase_timing::PhaseTimer timing(phase_timing::commit_phase);
  last_commit_timed = timing.timed();
  // 2. What the view handed over.
  built_flag_byte = tree.flag_byte;
  view_time_scale = tree.time_scale;
  if (tree.reduced_motion != reduced_motion) {
    reduced_motion = tree.reduced_motion;
    scene.set_reduced_motion(reduced_motion);
  }
  if (step.snap) flights.clear();
  // 6. The commit counter; 8. the first or forced commit.
  const bool first = commit_count == 0;
  ++commit_count;
  last_first_or_forced = first || step.force;
  scene.fresh_commit = step.force && !first && !step.snap;

  // Identity by path, into the spare list so that its capacity is reused.
  std::vector<types::Node> old = std::move(nodes);
  std::vector<types::Node> arena = std::move(spare_nodes);
  arena.clear();
  arena.reserve(std::max<std::size_t>(tree.nodes.size(), 32));
  flatten::FlattenCtx ctx;
  ctx.old_nodes = &old;
  ctx.id_index = &id_index;
  ctx.key_ids = &path_ids;
  ctx.next_id = &next_id;
  ctx.matchable = old.size();
  ctx.pairs = std::move(apply_scratch.pairs);
  ctx.pairs.clear();
  // A commit that stops half way gives the runtime its lists back, the old one with the path
  // strings and keys that identity matching took out of it.
  struct Restore {
    RuntimeCore& core;
    std::vector<types::Node>& old;
    std::vector<types::Node>& arena;
    flatten::FlattenCtx& ctx;
    BuiltTree& tree;
    bool done = false;
    ~Restore() {
      if (!done) {
        // A relayout in place handed the retained tree over: it goes back beside its nodes.
        if (core.retained_tree.nodes.empty() && tree.nodes.size() == old.size()) core.retained_tree = std::move(tree);
        // A pair whose new node was never made has nothing to give back.
        while (!ctx.pairs.empty() && ctx.pairs.back().second >= arena.size()) ctx.pairs.pop_back();
        for (const auto& [from, to] : ctx.pairs) {
          if (arena[to].key && !old.at(from).key) old[from].key = std::move(arena[to].key);
        }
        memo_reuse::restore_moved_nodes(old, arena, {}, ctx.pairs);
        core.nodes = std::move(old);
        arena.clear();
        core.spare_nodes = std::move(arena);
      }
      ctx.pairs.clear();
      core.apply_scratch.pairs = std::move(ctx.pairs);
    }
  } restore{*this, old, arena, ctx, tree};
  // The path looked up is copied into one reused string, not made per node.
  std::string& path = apply_scratch.path;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const BuiltNode& built = tree.nodes[i];
    const auto position = static_cast<std::uint32_t>(i);
    path.assign(tree.path(built));
    const std::size_t pairs_before = ctx.pairs.size();
    auto [node_path, id] = flatten::assign_identity(path, position, ctx);
    types::Node& node = arena.emplace_back();
    node.flags = built.parent == types::none_position ? 0 : types::Node::has_parent;
    node.parent = built.parent;
    node.path = std::move(node_path);
    node.background = built.element.visual.fill;
    node.id = id;
    node.focus = built.element.focus_part;
    const bool text_input = static_cast<bool>(built.element.input);
    // A node takes over its old twin's key and cold part when they are the same, so that an
    // unchanged node allocates nothing.
    types::Node* twin = ctx.pairs.size() > pairs_before ? &old[ctx.pairs.back().first] : nullptr;
    const std::optional<std::string>& key = built.element.key_text;
    if (twin != nullptr && twin->key == key) {
      node.key = std::move(twin->key);
      twin->key.reset();
    } else {
      node.key = key;
    }
    // Live bindings start afresh with each commit's element, so their cold part is never shared.
    const bool live = !built.element.live_bindings.empty() || (built.element.text_part && built.element.text_part->live);
    if (!built.element.handlers && !text_input && !live) {
      node.cold = nullptr;  // nothing to keep: every reader takes a missing part as an empty one
    } else if (!live && twin != nullptr && twin->cold && twin->cold->handlers == built.element.handlers &&
               twin->cold->text_input == text_input && twin->cold->bindings.empty() && !twin->cold->live_stamp) {
      node.cold = twin->cold;
    } else {
      // Made mutable: the live refresh writes its stamps into the node's own copy.
      node.cold = std::make_shared<types::NodeCold>(
          types::NodeCold{built.element.handlers, text_input, std::nullopt, built.element.live_bindings});
    }
  }
  restore.done = true;
  nodes = std::move(arena);
  spare_tree = std::exchange(retained_tree, std::move(tree));
  spare_tree.clear();
  subscribe_live();
  flatten_layout();
  // An abandoned measurement asks for another view first; the boxes of this commit still come
  // from a full layout pass so that nothing reads a stale box meanwhile.
  const bool measured = nodes.empty() || measure().has_value();
  if (!measured) compute_layout();
  boxes.resize(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].box = layouts[i].absolute;
    boxes[i] = layouts[i].absolute;
  }
  inherited.assign(nodes.size(), types::Inh{});

  // 9. Content height, on the device pixel grid.
  if (height <= 0.0F && !nodes.empty()) {
    const float s = pixel_scale > 0.0F ? pixel_scale : 1.0F;
    const float h = std::max(std::ceil(nodes[0].box.height() * s - 0.001F) / s, 1.0F);
    if (content_height != h) {
      content_height = h;
      resize_request = ResizeRequest{h, !step.snap && !first && !step.no_enter, step.transition.value_or(std::pair{0.3F, 0.0F})};
    }
  }

  // 15. Node pass: pairs each new node with the old node of its id (the index still maps the old
  // list when the node is reached) and tells the scene what entered or changed; the index is
  // brought up to the new list in place, so that kept ids cost no table entry.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const types::Node& node = nodes[i];
    const auto [entry, fresh] = id_index.try_emplace(node.id, i);
    const std::uint32_t was = fresh ? types::none_position : std::exchange(entry->second, i);
    const bool has_old = was < old.size() && old[was].id == node.id;
    if (!scene.present(node.id)) {
      scene.enter(node.id);
    } else if (has_old && commit_changed(old[was], node)) {
      scene.change(node.id);
    }
  }
  // 10 and 19. Old nodes that did not survive leave, at once, and their index entries go: an
  // entry that does not name a new node of its id is one the loop above never reached.
  for (const types::Node& gone : old) {
    const auto entry = id_index.find(gone.id);
    if (entry == id_index.end()) continue;
    const std::uint32_t at = entry->second;
    if (at < nodes.size() && nodes[at].id == gone.id) continue;
    id_index.erase(entry);
    if (scene.present(gone.id)) scene.leave(gone.id);
  }
  old.clear();
  spare_nodes = std::move(old);
  // 22. A flight whose node is gone has nothing left to land on.
  std::erase_if(flights, [this](const auto& flight) { return !id_index.contains(flight.first); });

  ++arena_generation;
  // The committed tree is the current one: nothing waits for a build or a layout any more.
  needs_rebuild = !measured;
  needs_relayout = false;
  built_scale = pixel_scale;
  built_appearance = appearance;
  // 24.
  scene.set_pixel_scale(pixel_scale);
}

std::optional<std::uint32_t> RuntimeCore::find_path(std::string_view path) const {
  if (path_ids.empty()) return std::nullopt;
  const auto id = path_ids.find(std::string(path));
  if (id == path_ids.end()) return std::nullopt;
  const auto at = id_index.find(id->second);
  if (at == id_index.end() || at->second >= nodes.size()) return std::nullopt;
  const types::Node& node = nodes[at->second];
  if (!node.path || *node.path != path) return std::nullopt;
  return at->second;
}

}  // namespace kivra::runtime
