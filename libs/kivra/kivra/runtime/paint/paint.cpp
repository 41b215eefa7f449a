// The paint build: the committed node list becomes the frame's display list. Nodes are walked in
// arena order (a parent before its subtree); each draws its own layers, decorations and content
// and hands its clip, opacity and offset down to its children.

#include "kivra/runtime/paint/paint.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "kivra/el/input_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/paint/cache_layer.hpp"
#include "kivra/runtime/paint/content.hpp"
#include "kivra/runtime/paint/pixel_snap.hpp"
#include "kivra/runtime/scroll/sticky_shift.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/runtime/paint/walk.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/nodes/node_order.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/video/video.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace paint {

void DisplayList::clear() {
  draws.clear();
  hits.clear();
  hit_areas.clear();
  help.clear();
  drops.clear();
  materials.clear();
  caret.reset();
  surfaces.clear();
  icon_keys.clear();
}

render::Vec4 over(const render::Vec4& top, const render::Vec4& under) {
  const float keep = 1.0F - top[3];
  return {top[0] + under[0] * keep, top[1] + under[1] * keep, top[2] + under[2] * keep, top[3] + under[3] * keep};
}

float quantise(float v, float scale) {
  const float unit = scale * 64.0F;
  return std::round(v * unit) / unit;
}

}  // namespace paint

bool PaintSteps::hover_groups(RuntimeCore& rt, std::uint32_t count) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // The progress is indexed by the built tree's places: a tree without hover groups drops what
  // was kept for the last one, whose places a rebuild has given to other nodes or to none.
  if (!rt.commit_.tree_features.hover_group) {
    sc.hover.clear();
    sc.translucent_child.clear();
    return false;
  }
  sc.hover.assign(count, 0.0F);
  sc.translucent_child.assign(count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const types::Node& node = rt.arena_.nodes[i];
    const el::VisualBlock& vb = rt.commit_.retained_tree.nodes[i].element().visual;
    const bool parented = node.parented() && node.parent < i;
    const float parent_hover = parented ? sc.hover[node.parent] : 0.0F;
    // A node with its own hover styling shows its animated hover amount; the others share their
    // parent's.
    const bool styled = vb.hover.a > 0.0F || vb.hover_source;
    sc.hover[i] = styled ? rt.motion_.shown_amount(node.id, 73) : parent_hover;
    if (!parented || !rt.motion_.scene.contains(node.id) || rt.motion_.scene.leaving(node.id)) continue;
    const float o = vb.opacity * PaintSteps::group_mix(rt, i);
    if (o > paint::kDrawsNothing && o < 1.0F && rt.commit_.retained_tree.nodes[node.parent].element().visual.hover_group) {
      sc.translucent_child[node.parent] = 1;
    }
  }
  return true;
}

float PaintSteps::group_mix(const RuntimeCore& rt, std::uint32_t node) {
  // Only a node of the built tree is mixed by its group: a node kept while it leaves lies past
  // the tree's end, and so may its parent, whose element the built tree does not hold.
  if (node >= rt.commit_.retained_tree.nodes.size() || rt.paint_.paint_scratch.hover.size() <= node) return 1.0F;
  const types::Node& n = rt.arena_.nodes[node];
  if (!n.parented() || n.parent >= node) return 1.0F;
  const el::VisualBlock& group = rt.commit_.retained_tree.nodes[n.parent].element().visual;
  if (!group.hover_group || !group.cold || !group.cold->group_opacity) return 1.0F;
  const auto [rest, hover] = *group.cold->group_opacity;
  return rest + rt.paint_.paint_scratch.hover[n.parent] * (hover - rest);
}

render::PaintResources& RuntimeCore::paint_resources() {
  return layout_.text ? layout_.text->glyph_atlas().resources() : paint_.no_text_resources;
}

namespace scroll_edge {
Partial partial(float fade, float fraction) {
  if (fade <= 0.0F || fraction <= 0.0F) return {0.0F, 0.0F, fraction};
  if (fraction >= 1.0F) return {fade, 0.0F, fraction};
  const float x = std::clamp(2.0F * fraction - 1.0F, -1.0F, 1.0F);
  const float s = std::clamp(std::sin(std::asin(x) / -3.0F) + 0.5F, 0.0F, 0.995F);
  return {fade / (1.0F - s), s, 1.0F - s};
}

Eased eased(const std::array<float, 4>& lengths, const types::ScrollState* state) {
  // A container that does not scroll keeps its fades at full length.
  if (state == nullptr) return Eased{lengths, {}};
  // Content hidden past each edge, left, top, right, bottom; full strength after 15 points.
  const std::array<double, 4> hidden{state->x, state->y + state->slack.amount(), state->x_max - state->x,
                                     state->y_max - (state->y + state->slack.amount())};
  Eased out;
  for (std::size_t k = 0; k < 4; ++k) {
    const Partial p = partial(lengths[k], std::clamp(static_cast<float>(hidden[k] / 15.0), 0.0F, 1.0F));
    out.lengths[k] = p.length;
    out.shifts[k] = p.shift;
  }
  return out;
}
}  // namespace scroll_edge

const types::ScrollState* records::Scrolling::scrolled(const types::Node& node) const {
  if (scrolls.empty()) return nullptr;
  const auto found = scrolls.find(node.id);
  return found == scrolls.end() ? nullptr : &found->second;
}

void records::Scrolling::scroll_children(const types::Node& node, types::Inh& inh) const {
  if (scrolls.empty()) return;
  const auto found = scrolls.find(node.id);
  if (found == scrolls.end()) return;
  // A scroll view moves its content by its offsets; the bottom slack displaces it further.
  inh.offset_x -= static_cast<float>(found->second.x);
  inh.offset_y -= static_cast<float>(found->second.y) + found->second.slack.amount();
}

RuntimeCore::PaintedText PaintSteps::painted_text(const RuntimeCore& rt, std::uint32_t node) {
  RuntimeCore::PaintedText out;
  if (node >= rt.arena_.nodes.size()) return out;
  if (rt.arena_.nodes[node].leaving) {
    const auto kept = std::ranges::find(rt.presence_.leaving_texts, rt.arena_.nodes[node].id, &records::Presence::LeavingText::id);
    if (kept == rt.presence_.leaving_texts.end() || !kept->layout) return out;
    out.layout = &kept->layout;
    out.elision = kept->elision;
    out.insets = kept->insets;
    return out;
  }
  if (node >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[node]) return out;
  out.layout = &rt.layout_.text_layouts[node];
  if (node < rt.layout_.text_elisions.size()) out.elision = rt.layout_.text_elisions[node];
  if (node < rt.layout_.layouts.size()) std::copy_n(rt.layout_.layouts[node].insets, 4, out.insets.begin());
  return out;
}

namespace {

// A pop-over nested in a page, placed against its target: it hangs over what follows it in the
// page, so it is drawn once the window's layer that holds it is drawn, above that layer's later
// rows. One inside a cached layer stays in its place, as the layer's texture holds it.
bool lifted_anchor(const RuntimeCore& r, std::uint32_t j) {
  const std::vector<types::Node>& nodes = r.arena().nodes;
  if (!nodes[j].parented() || !nodes[nodes[j].parent].parented()) return false;
  const el::El* e = NodeSteps::painted_element(r, j);
  if (e == nullptr || !e->rare || !e->rare->anchor || !e->rare->anchor->placed) return false;
  for (std::uint32_t at = nodes[j].parent;; at = nodes[at].parent) {
    const el::El* above = NodeSteps::painted_element(r, at);
    if (above != nullptr && above->visual.cached_root) return false;
    if (!nodes[at].parented()) return true;
  }
}

// Paint's order with every lifted pop-over's subtree moved after the window's layer that holds
// it, in the order they came; `base` is the order without them, a parent before its subtree and
// every subtree in one piece. A pop-over inside a lifted one moves with it.
std::vector<std::uint32_t> lift_anchors(const RuntimeCore& r, std::vector<std::uint32_t> base, std::uint32_t committed,
                                        const std::vector<std::uint32_t>& ends) {
  const std::vector<types::Node>& nodes = r.arena().nodes;
  std::vector<std::uint32_t> out;
  std::vector<std::uint32_t> later;
  out.reserve(base.size());
  std::optional<std::uint32_t> lifting;
  for (const std::uint32_t j : base) {
    const bool window_layer = j < committed && (!nodes[j].parented() || !nodes[nodes[j].parent].parented());
    if (window_layer || j >= committed) {
      out.insert(out.end(), later.begin(), later.end());
      later.clear();
      lifting.reset();
    }
    if (lifting && j < ends[*lifting]) {
      later.push_back(j);
      continue;
    }
    lifting.reset();
    if (j < committed && lifted_anchor(r, j)) {
      lifting = j;
      later.push_back(j);
      continue;
    }
    out.push_back(j);
  }
  out.insert(out.end(), later.begin(), later.end());
  return out;
}

}  // namespace

void RuntimeCore::build_paint() {
  selection_.paint_selection = selection_.selection.anchor_path ? SelectionSteps::selected_ranges(*this) : std::vector<records::Selection::SelectedRange>{};
  const phase_timing::PhaseTimer timing(phase_timing::paint_phase);
  paint_.last_paint_timed = timing.timed();
  ++frame_.paint_builds;
  const paint::PaintFrame frame = PaintSteps::begin_paint_pass(*this);
  paint::CacheScope cache;
  paint::Scratch& sc = paint_.paint_scratch;
  const paint::PaintOrder walk_order = PaintSteps::paint_order(*this, frame);
  const std::vector<std::uint32_t>& order = walk_order.nodes;
  const bool launched_any = !flight_.launches.launched.empty();
  paint::subtree_reuse::Walk reuse = PaintSteps::begin_subtree_reuse(*this, launched_any, frame);
  for (std::uint32_t k = 0; k < frame.n; ++k) {
    const std::uint32_t i = order.empty() ? k : order[k];
    // A run taken over is copied before the walk goes on anywhere but to the run's next subtree.
    if (reuse.run.open && (reuse.run.end != i || !order.empty() ||
                           (!sc.scopes.empty() && !(sc.scopes.back().node < i && i < sc.subtree_ends[sc.scopes.back().node])))) {
      PaintSteps::copy_taken_run(*this, reuse);
    }
    if (reuse.mark && !(i >= reuse.mark->root && i < reuse.mark->end)) PaintSteps::end_subtree_mark(*this, cache, reuse, cache.open_cache.has_value());
    // A raised subtree is drawn after every scope of the main tree has closed.
    if (walk_order.ordered && k >= walk_order.raised_from && std::ranges::binary_search(paint_.raised_roots, i)) {
      while (!sc.scopes.empty()) PaintSteps::close_paint_scope(*this, cache);
      PaintSteps::reopen_turned_ancestors(*this, i);
    }
    while (!sc.scopes.empty() && !(sc.scopes.back().node < i && i < sc.subtree_ends[sc.scopes.back().node])) {
      PaintSteps::close_paint_scope(*this, cache);
    }
    // A memoised subtree whose inputs stand as at the last paint is taken over whole.
    if (reuse.on) {
      const std::uint32_t taken = PaintSteps::meet_subtree(*this, reuse, order, k, i, cache.open_cache.has_value(),
                                                           i >= cache.elided_begin && i < cache.elided_end);
      if (taken != 0) {
        k += taken - 1;
        continue;
      }
      PaintSteps::copy_taken_run(*this, reuse);
    }
    if (paint_.subtrees.in_place) PaintSteps::blank_node_scratch(*this, i);
    PaintSteps::paint_node(*this, frame, cache, i, launched_any);
  }
  PaintSteps::copy_taken_run(*this, reuse);
  PaintSteps::end_subtree_mark(*this, cache, reuse, cache.open_cache.has_value());
  while (!sc.scopes.empty()) PaintSteps::close_paint_scope(*this, cache);
  if (PaintSteps::end_subtree_reuse(*this, reuse)) {
    build_paint();
    return;
  }
  content::settle_surface_draws(paint_.display);
  PaintSteps::build_help_regions(*this);
  PaintSteps::track_tooltip(*this);
  PaintSteps::paint_tooltip(*this);
}

// The walk's start: the display list and the scratch emptied and sized for the nodes, the
// pre-passes of growth rows, content slides and hover groups, and what the walk reads throughout.
paint::PaintFrame PaintSteps::begin_paint_pass(RuntimeCore& rt) {
  paint::PaintFrame frame;
  const bool inherited_blank = PaintSteps::keep_last_paint(rt);
  rt.paint_.display.clear();
  paint::Scratch& sc = rt.paint_.paint_scratch;
  sc.glyph_count = 0;
  sc.help_candidates.clear();
  rt.motion_.looping_active = false;
  rt.motion_.video_active = false;
  sc.video_signature = 0;
  sc.video_pulls = 0;
  rt.clock_.next_wake.reset();
  // Glyphs of cached layers stay in the atlas while the renderer draws them from their textures.
  if (rt.layout_.text) rt.layout_.text->begin_frame_pinned(sc.caches.pinned_pages());
  // The committed nodes come first; the nodes kept while they leave follow them, drawn from the
  // elements they left with, each a subtree of its own.
  const auto n = static_cast<std::uint32_t>(rt.arena_.nodes.size());
  const auto committed = static_cast<std::uint32_t>(std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size()));
  // A host that has not told its scale yet paints at 1, never through a division by zero.
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  // The states a commit left blank need no second blanking, nor the last paint's kept in place.
  if (inherited_blank) {
    rt.arena_.inherited.resize(rt.arena_.nodes.size());
  } else {
    rt.arena_.inherited.assign(rt.arena_.nodes.size(), types::Inh{});
  }
  sc.scopes.clear();
  sc.subtree_ends.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) sc.subtree_ends[i] = i + 1;
  for (std::uint32_t i = n; i-- > 1;) {
    const types::Node& node = rt.arena_.nodes[i];
    if (node.parented() && node.parent < n && (node.parent < committed) == (i < committed)) {
      sc.subtree_ends[node.parent] = std::max(sc.subtree_ends[node.parent], sc.subtree_ends[i]);
    }
  }
  // Over the last paint's scratch, each node walked blanks its own entries instead.
  if (!rt.paint_.subtrees.in_place) {
    sc.screen.assign(n, render::Vec4{});
    sc.unturned.assign(n, types::Rect{});
    sc.stuck_shift.assign(n, 0.0F);
    sc.snap_shift.assign(n, 0.0F);
    sc.painted_scale.assign(n, 1.0F);
    sc.opacity.assign(n, 0.0F);
    sc.visible.assign(n, 0);
    sc.snaps.assign(n, std::nullopt);
    sc.clip_radii.assign(n, render::Vec4{});
  }
  PaintSteps::paint_growth_rows(rt, sc);
  PaintSteps::paint_content_slides(rt, sc);
  sc.turns.clear();
  frame.any_hover_group = PaintSteps::hover_groups(rt, committed);
  const float view_height = rt.window_.height > 0.0F ? rt.window_.height : (n > 0 ? rt.arena_.nodes[0].box.height() : 0.0F);
  const render::Vec4 viewport{0.0F, 0.0F, rt.window_.width * s, view_height * s};
  sc.glides.begin_frame(rt.clock_.now, {viewport[2], viewport[3]});
  rt.paint_.cache_settling = false;
  const bool any_cached = rt.commit_.tree_features.cached_root;
  frame.environment = any_cached ? PaintSteps::cache_marks(rt, committed) : 0;
  frame.tracks_move = rt.motion_.scene.store.running();
  frame.trap = KeySteps::focus_scope(rt);
  frame.default_ring = KeySteps::default_ring_node(rt);
  frame.n = n;
  frame.committed = committed;
  frame.s = s;
  frame.view_height = view_height;
  frame.viewport = viewport;
  return frame;
}

// The walk's order, whether it is the commit's node order, and where the raised subtrees start
// in it.
paint::PaintOrder PaintSteps::paint_order(const RuntimeCore& rt, const paint::PaintFrame& frame) {
  // Stuck rows are drawn above their siblings: each parent's sticky children come after the
  // others, every subtree still in one piece, so that the scopes close as in arena order.
  // The node order (sibling order, back-placed children first) replaces arena order when the
  // commit made one: its main tree comes first, then the nodes kept while they leave, then the
  // raised subtrees (flying elements), above everything.
  const bool ordered = !rt.paint_.node_order.empty() && rt.paint_.node_order.size() == frame.n;
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> raised_walks;
  if (ordered) {
    for (std::uint32_t k = 0; k < rt.paint_.node_order_main; ++k) {
      if (rt.paint_.node_order[k] < frame.committed) order.push_back(rt.paint_.node_order[k]);
    }
    if (rt.scrolling_.has_sticky) {
      std::vector<std::uint32_t> parents(frame.n, frame.n);
      for (std::uint32_t j = 0; j < frame.n; ++j) {
        if (rt.arena_.nodes[j].parented()) parents[j] = rt.arena_.nodes[j].parent;
      }
      order = node_order::late_children_last(order, parents, [&rt](std::uint32_t j) { return ScrollingSteps::sticky_lifted(rt, j); });
    }
    for (std::uint32_t j = frame.committed; j < frame.n; ++j) {
      if (!std::ranges::binary_search(rt.paint_.raised_roots, j) &&
          std::find(rt.paint_.node_order.begin() + rt.paint_.node_order_main, rt.paint_.node_order.end(), j) == rt.paint_.node_order.end()) {
        order.push_back(j);
      }
    }
    raised_walks.assign(rt.paint_.node_order.begin() + rt.paint_.node_order_main, rt.paint_.node_order.end());
  } else if (rt.scrolling_.has_sticky) {
    order = ScrollingSteps::sticky_paint_order(rt, frame.committed);
  }
  // Pop-overs nested in a page are drawn after the page, over its later rows. A node's flags
  // tell whether its element hangs from an anchor, so that the other elements are not read.
  bool any_lifted = false;
  for (std::uint32_t j = 0; j < frame.committed && !any_lifted; ++j) {
    if ((rt.arena_.nodes[j].flags & types::Node::anchored) == 0) continue;
    const el::El& e = rt.commit_.retained_tree.nodes[j].element();
    any_lifted = e.rare && e.rare->anchor && lifted_anchor(rt, j);
  }
  if (any_lifted) {
    if (order.empty() && !ordered) {
      order.resize(frame.n);
      for (std::uint32_t k = 0; k < frame.n; ++k) order[k] = k;
    }
    order = lift_anchors(rt, std::move(order), frame.committed, rt.paint_.paint_scratch.subtree_ends);
  }
  const auto raised_from = static_cast<std::uint32_t>(order.size());
  order.insert(order.end(), raised_walks.begin(), raised_walks.end());
  return paint::PaintOrder{std::move(order), ordered, raised_from};
}

// The blank entries of node `i`, as the walk's start blanks every node's when it does not write
// over the last paint's.
void PaintSteps::blank_node_scratch(RuntimeCore& rt, std::uint32_t i) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  sc.screen[i] = render::Vec4{};
  sc.unturned[i] = types::Rect{};
  sc.stuck_shift[i] = 0.0F;
  sc.snap_shift[i] = 0.0F;
  sc.painted_scale[i] = 1.0F;
  sc.opacity[i] = 0.0F;
  sc.visible[i] = 0;
  sc.snaps[i].reset();
  sc.clip_radii[i] = render::Vec4{};
}

void PaintSteps::close_paint_scope(RuntimeCore& rt, paint::CacheScope& cache) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  const paint::Scope scope = sc.scopes.back();
  sc.scopes.pop_back();
  if (cache.open_cache && cache.open_cache->begin == scope.draws) {
    const el::El& root = rt.commit_.retained_tree.nodes[cache.open_cache->node].element();
    cache_layer::FinishInputs in;
    in.generation = rt.arena_.commit_count;
    in.srgb = rt.window_.srgb_output;
    if (root.visual.cold) in.visual_value = root.visual.cold->cache_key;
    in.surfaces = &rt.paint_.display.surfaces;
    in.videos = sc.video_signature - cache.open_cache->videos_at_open;
    cache_layer::end_cached_layer(draws, sc.caches, *cache.open_cache, in, sc.glyph_count);
    cache.open_cache.reset();
    return;
  }
  draws.push_back(render::end_layer());
}

void PaintSteps::open_paint_scope(RuntimeCore& rt, std::uint32_t node, const render::Instance& opener) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  sc.scopes.push_back(paint::Scope{node, draws.size()});
  draws.push_back(opener);
}

}  // namespace kivra::runtime
