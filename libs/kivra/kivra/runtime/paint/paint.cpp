// The paint build: the committed node list becomes the frame's display list. Nodes are walked in
// arena order (a parent before its subtree); each draws its own layers, decorations and content
// and hands its clip, opacity and offset down to its children.

#include "kivra/runtime/paint/paint.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "kivra/el/drop.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/shape.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/paint/bands.hpp"
#include "kivra/runtime/paint/box_extras.hpp"
#include "kivra/runtime/paint/cache_layer.hpp"
#include "kivra/runtime/paint/content.hpp"
#include "kivra/runtime/paint/paint_slots.hpp"
#include "kivra/runtime/paint/pixel_snap.hpp"
#include "kivra/runtime/paint/primitives.hpp"
#include "kivra/runtime/paint/shadow_paint.hpp"
#include "kivra/runtime/scroll/sticky_shift.hpp"
#include "kivra/runtime/paint/soft_edges.hpp"
#include "kivra/runtime/paint/turn.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/nodes/node_order.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/video/video.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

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

namespace {

constexpr float kDrawsNothing = 0.001F;
// A loop on a node drawn fainter than this asks for no frames.
constexpr float kLoopSeen = 1.0F / 255.0F;
constexpr float kInvisibleAlpha = 0.0005F;
// The runtime's colour properties of a node's box, as the commit animates them.
constexpr kivra_motion::props::PropId kFillProperty{64};
constexpr kivra_motion::props::PropId kBorderProperty{65};
constexpr kivra_motion::props::PropId kOutlineProperty{77};

render::Vec4 paint_linear(const color::Color& c) { return {c.r, c.g, c.b, c.a}; }

// Handlers that answer the user's pointer: watchers of layout, scrolling or drawn boxes, and a
// drop spec alone, leave a node to the hits of what lies under it.
bool input_handlers(const el::handler_set::Handlers& h) {
  if (h.on_click || h.on_press || h.on_double_press || h.on_secondary_press || h.on_hover || h.on_hover_change ||
      h.on_drag || h.cursor || h.hoverable || h.dismiss_mode != 2 || h.paste_mode != 2) {
    return true;
  }
  if (!h.rare) return false;
  const el::handler_set::RareHandlers& r = *h.rare;
  return r.on_pointer_move_local || r.on_pointer_move || r.on_drag_start || r.on_drag_end || r.on_dismiss ||
         r.on_paste || r.on_wheel || r.on_magnify || r.on_rotate || r.on_smart_magnify;
}

bool overlaps(const render::Vec4& a, const render::Vec4& b) {
  return a[0] < b[2] && a[2] > b[0] && a[1] < b[3] && a[3] > b[1];
}

render::Vec4 intersect(const render::Vec4& a, const render::Vec4& b) {
  return {std::max(a[0], b[0]), std::max(a[1], b[1]), std::min(a[2], b[2]), std::min(a[3], b[3])};
}

render::Vec4 as_vec(const types::Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }
types::Rect as_rect(const render::Vec4& v) { return {v[0], v[1], v[2], v[3]}; }

// Whether a box keeps clear of a rounded clip's corners: it lies inside the clip deflated on
// each side by the larger reach of that side's two corners.
bool clear_of_corners(const render::Vec4& box, const render::Vec4& clip, const render::Vec4& radii) {
  const auto reach = [](float r) { return r < 0.0F ? -r * 1.5286648F : r; };
  const float left = std::max(reach(radii[0]), reach(radii[3]));
  const float top = std::max(reach(radii[0]), reach(radii[1]));
  const float right = std::max(reach(radii[1]), reach(radii[2]));
  const float bottom = std::max(reach(radii[2]), reach(radii[3]));
  return box[0] >= clip[0] + left && box[1] >= clip[1] + top && box[2] <= clip[2] - right && box[3] <= clip[3] - bottom;
}

}  // namespace

bool PaintSteps::hover_groups(RuntimeCore& rt, std::uint32_t count) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  if (!rt.commit_.tree_features.hover_group) return false;
  sc.hover.assign(count, 0.0F);
  sc.translucent_child.assign(count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const types::Node& node = rt.arena_.nodes[i];
    const el::VisualBlock& vb = rt.commit_.retained_tree.nodes[i].element().visual;
    const bool parented = node.parented() && node.parent < i;
    const float parent_hover = parented ? sc.hover[node.parent] : 0.0F;
    // Hover shows as a whole step until the scene animates it.
    const bool styled = vb.hover.a > 0.0F || vb.hover_source;
    sc.hover[i] = styled ? (node.path && std::ranges::find(rt.hover_.hovered_paths, *node.path) != rt.hover_.hovered_paths.end() ? 1.0F : 0.0F)
                         : parent_hover;
    if (!parented || !rt.motion_.scene.contains(node.id) || rt.motion_.scene.leaving(node.id)) continue;
    const float o = vb.opacity * PaintSteps::group_mix(rt, i);
    if (o > kDrawsNothing && o < 1.0F && rt.commit_.retained_tree.nodes[node.parent].element().visual.hover_group) {
      sc.translucent_child[node.parent] = 1;
    }
  }
  return true;
}

float PaintSteps::group_mix(const RuntimeCore& rt, std::uint32_t node) {
  const types::Node& n = rt.arena_.nodes[node];
  if (!n.parented() || n.parent >= node || rt.paint_.paint_scratch.hover.size() <= node) return 1.0F;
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

// Replaces the fade reaching a stuck row on its pinned side with the one its chain gives.
void stuck_row_fade(const RuntimeCore& r, std::uint32_t row, soft_edges::Fade& fade) {
  const std::vector<types::Node>& nodes = r.arena().nodes;
  const auto setting = ScrollingSteps::sticky_of(r, row);
  const auto container = ScrollingSteps::sticky_container(r, row);
  if (!setting || !container || !nodes[row].parented()) return;
  const el::El* holder = NodeSteps::painted_element(r, *container);
  if (holder == nullptr || !holder->visual.cold || !holder->visual.cold->edge_fade) return;
  const std::uint8_t side = setting->edge == el::StickyEdge::Left ? 0 : setting->edge == el::StickyEdge::Top ? 1 : 3;
  if (!((*holder->visual.cold->edge_fade)[side] > 0.0F)) return;
  // Paint carries one fade rectangle, where the ramps start; the second set is the one its
  // records take, none where the row's parent fades nothing on that side.
  const sticky::Fade f = ScrollingSteps::stuck_fade(r, nodes[row].parent, *container, side, true);
  fade.widths[side] = f.strength;
  fade.ramp[side] = f.edge;
}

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

// The layer opener `opener` carrying the fade that reaches its node.
render::Instance faded_opener(const soft_edges::Fade& fade, const render::Instance& opener) {
  render::Instance out = opener;
  const auto words = render::pack_fade(fade.widths, fade.ramp, out.clip);
  std::copy_n(words.begin(), 3, out.fade.begin());
  return out;
}

}  // namespace

// What the paint walk holds from one node to the next.
struct RuntimeCore::PaintPass {
  std::uint32_t n = 0;
  std::uint32_t committed = 0;
  float s = 1.0F;  // device pixels per point
  bool any_hover_group = false;
  float view_height = 0.0F;
  render::Vec4 viewport{};
  std::uint64_t environment = 0;  // what every cached layer's key holds
  // At most one cached layer is open at a time; its subtree is not drawn while it is elided.
  std::optional<cache_layer::OpenCachedLayer> open_cache;
  std::uint32_t elided_begin = 0;
  std::uint32_t elided_end = 0;
  // Colour tracks are looked up only in frames in which some track moves.
  bool tracks_move = false;
  std::optional<std::uint32_t> trap;  // the scope that traps the focus, outside which input meets nothing
  // Whether the focused element takes the window's ring is settled once, before any node draws.
  std::optional<std::uint32_t> default_ring;
  // The walk follows the node order the commit made; the raised subtrees start at `raised_from`.
  bool ordered = false;
  std::uint32_t raised_from = 0;
};

// One node of the walk: what its steps settle in turn, each reading what the ones before it left.
struct RuntimeCore::NodePaint {
  NodePaint(std::uint32_t at, const types::Node& n, const el::El& element, const types::Inh& from)
      : i(at), node(n), e(element), vb(element.visual),
        cold(element.visual.cold ? *element.visual.cold : el::visual::default_cold()), parent(from), inh(from) {}
  std::uint32_t i;
  const types::Node& node;
  const el::El& e;
  const el::VisualBlock& vb;
  const el::visual::VisualCold& cold;
  types::Inh parent;  // what the node inherits
  types::Inh inh;     // what it hands its children
  bool elided = false;  // inside an elided cached layer
  // Its motion and opacity as they stand this frame.
  const kivra_motion::scene::Presented* shown = nullptr;  // in the scene, for this node's walk
  std::uint32_t slot = 0;                                   // the node's slot in the scene
  float shown_blur = 0.0F;
  float motion_dx = 0.0F;
  float motion_dy = 0.0F;
  float own_alpha = 1.0F;
  LoopLook loop;
  bool loop_seen = false;
  std::optional<double> loop_start;
  float effective = 0.0F;
  // Its box in points and in device pixels.
  float zoom = 1.0F;
  std::array<float, 2> shift{};
  float own_dx = 0.0F;
  float own_dy = 0.0F;
  float x0 = 0.0F;
  float y0 = 0.0F;
  float x1 = 0.0F;
  float y1 = 0.0F;
  // Where the node is drawn, in points, at its laid-out size: a box whose size glides a pixel or
  // more away from it is not rounded to the pixel grid.
  render::Vec4 reference{};
  bool grows = false;
  render::Vec4 device{};
  render::Vec4 laid{};
  render::Vec4 rect{};
  bool rotated = false;
  std::uint32_t turn_index = 0;
  // Its clip, whether it shows, and the layers it opened.
  render::Vec4 clip{};
  bool culled_in = false;
  bool visible = false;
  render::Vec4 round{};
  bool rounding = false;
  std::size_t node_first = 0;
  bool has_children = false;
  float own_opacity = 0.0F;
  render::Vec4 inner_clip{};
  soft_edges::Fade fade;
  // What it draws.
  color::Color fill_colour;
  color::Color border_colour;
  render::Vec4 radii{};
  std::size_t own_first = 0;
  std::uint32_t pulls_before = 0;
  const el::focus::FocusSpec* focus = nullptr;
  bool focused = false;
};

void RuntimeCore::build_paint() {
  selection_.paint_selection = selection_.selection.anchor_path ? SelectionSteps::selected_ranges(*this) : std::vector<records::Selection::SelectedRange>{};
  const phase_timing::PhaseTimer timing(phase_timing::paint_phase);
  paint_.last_paint_timed = timing.timed();
  ++frame_.paint_builds;
  PaintPass pass = PaintSteps::begin_paint_pass(*this);
  paint::Scratch& sc = paint_.paint_scratch;
  const std::vector<std::uint32_t> order = PaintSteps::paint_order(*this, pass);
  const bool launched_any = !flight_.launches.launched.empty();
  paint::subtree_reuse::Walk reuse =
      PaintSteps::begin_subtree_reuse(*this, launched_any, pass.s, pass.view_height, pass.environment, pass.trap, pass.default_ring);
  for (std::uint32_t k = 0; k < pass.n; ++k) {
    const std::uint32_t i = order.empty() ? k : order[k];
    // A run taken over is copied before the walk goes on anywhere but to the run's next subtree.
    if (reuse.run.open && (reuse.run.end != i || !order.empty() ||
                           (!sc.scopes.empty() && !(sc.scopes.back().node < i && i < sc.subtree_ends[sc.scopes.back().node])))) {
      PaintSteps::copy_taken_run(*this, reuse);
    }
    if (reuse.mark && !(i >= reuse.mark->root && i < reuse.mark->end)) PaintSteps::end_subtree_mark(*this, pass, reuse, pass.open_cache.has_value());
    // A raised subtree is drawn after every scope of the main tree has closed.
    if (pass.ordered && k >= pass.raised_from && std::ranges::binary_search(paint_.raised_roots, i)) {
      while (!sc.scopes.empty()) PaintSteps::close_paint_scope(*this, pass);
      PaintSteps::reopen_turned_ancestors(*this, i);
    }
    while (!sc.scopes.empty() && !(sc.scopes.back().node < i && i < sc.subtree_ends[sc.scopes.back().node])) {
      PaintSteps::close_paint_scope(*this, pass);
    }
    // A memoised subtree whose inputs stand as at the last paint is taken over whole.
    if (reuse.on) {
      const std::uint32_t taken = PaintSteps::meet_subtree(*this, reuse, order, k, i, pass.open_cache.has_value(),
                                                           i >= pass.elided_begin && i < pass.elided_end);
      if (taken != 0) {
        k += taken - 1;
        continue;
      }
      PaintSteps::copy_taken_run(*this, reuse);
    }
    PaintSteps::paint_node(*this, pass, i, launched_any);
  }
  PaintSteps::copy_taken_run(*this, reuse);
  PaintSteps::end_subtree_mark(*this, pass, reuse, pass.open_cache.has_value());
  while (!sc.scopes.empty()) PaintSteps::close_paint_scope(*this, pass);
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
RuntimeCore::PaintPass PaintSteps::begin_paint_pass(RuntimeCore& rt) {
  RuntimeCore::PaintPass pass;
  PaintSteps::keep_last_paint(rt);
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
  rt.arena_.inherited.assign(rt.arena_.nodes.size(), types::Inh{});
  sc.scopes.clear();
  sc.subtree_ends.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) sc.subtree_ends[i] = i + 1;
  for (std::uint32_t i = n; i-- > 1;) {
    const types::Node& node = rt.arena_.nodes[i];
    if (node.parented() && node.parent < n && (node.parent < committed) == (i < committed)) {
      sc.subtree_ends[node.parent] = std::max(sc.subtree_ends[node.parent], sc.subtree_ends[i]);
    }
  }
  sc.screen.assign(n, render::Vec4{});
  sc.unturned.assign(n, types::Rect{});
  sc.stuck_shift.assign(n, 0.0F);
  sc.painted_scale.assign(n, 1.0F);
  sc.opacity.assign(n, 0.0F);
  sc.visible.assign(n, 0);
  sc.snaps.assign(n, std::nullopt);
  sc.clip_radii.assign(n, render::Vec4{});
  PaintSteps::paint_growth_rows(rt, sc);
  CommitSteps::paint_content_slides(rt, sc);
  sc.turns.clear();
  pass.any_hover_group = PaintSteps::hover_groups(rt, committed);
  const float view_height = rt.window_.height > 0.0F ? rt.window_.height : (n > 0 ? rt.arena_.nodes[0].box.height() : 0.0F);
  const render::Vec4 viewport{0.0F, 0.0F, rt.window_.width * s, view_height * s};
  sc.glides.begin_frame(rt.clock_.now, {viewport[2], viewport[3]});
  rt.paint_.cache_settling = false;
  const bool any_cached = rt.commit_.tree_features.cached_root;
  pass.environment = any_cached ? PaintSteps::cache_marks(rt, committed) : 0;
  pass.tracks_move = rt.motion_.scene.store.running();
  pass.trap = KeySteps::focus_scope(rt);
  pass.default_ring = KeySteps::default_ring_node(rt);
  pass.n = n;
  pass.committed = committed;
  pass.s = s;
  pass.view_height = view_height;
  pass.viewport = viewport;
  return pass;
}

// The walk's order; sets `pass.ordered` and where the raised subtrees start in it.
std::vector<std::uint32_t> PaintSteps::paint_order(const RuntimeCore& rt, RuntimeCore::PaintPass& pass) {
  const std::uint32_t n = pass.n;
  const std::uint32_t committed = pass.committed;
  // Stuck rows are drawn above their siblings: each parent's sticky children come after the
  // others, every subtree still in one piece, so that the scopes close as in arena order.
  // The node order (sibling order, back-placed children first) replaces arena order when the
  // commit made one: its main tree comes first, then the nodes kept while they leave, then the
  // raised subtrees (flying elements), above everything.
  pass.ordered = !rt.paint_.node_order.empty() && rt.paint_.node_order.size() == n;
  const bool ordered = pass.ordered;
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> raised_walks;
  if (ordered) {
    for (std::uint32_t k = 0; k < rt.paint_.node_order_main; ++k) {
      if (rt.paint_.node_order[k] < committed) order.push_back(rt.paint_.node_order[k]);
    }
    if (rt.scrolling_.has_sticky) {
      std::vector<std::uint32_t> parents(n, n);
      for (std::uint32_t j = 0; j < n; ++j) {
        if (rt.arena_.nodes[j].parented()) parents[j] = rt.arena_.nodes[j].parent;
      }
      order = node_order::late_children_last(order, parents, [&rt](std::uint32_t j) { return ScrollingSteps::sticky_lifted(rt, j); });
    }
    for (std::uint32_t j = committed; j < n; ++j) {
      if (!std::ranges::binary_search(rt.paint_.raised_roots, j) &&
          std::find(rt.paint_.node_order.begin() + rt.paint_.node_order_main, rt.paint_.node_order.end(), j) == rt.paint_.node_order.end()) {
        order.push_back(j);
      }
    }
    raised_walks.assign(rt.paint_.node_order.begin() + rt.paint_.node_order_main, rt.paint_.node_order.end());
  } else if (rt.scrolling_.has_sticky) {
    order = ScrollingSteps::sticky_paint_order(rt, committed);
  }
  // Pop-overs nested in a page are drawn after the page, over its later rows.
  bool any_lifted = false;
  for (std::uint32_t j = 0; j < committed && !any_lifted; ++j) {
    const el::El& e = rt.commit_.retained_tree.nodes[j].element();
    any_lifted = e.rare && e.rare->anchor && lifted_anchor(rt, j);
  }
  if (any_lifted) {
    if (order.empty() && !ordered) {
      order.resize(n);
      for (std::uint32_t k = 0; k < n; ++k) order[k] = k;
    }
    order = lift_anchors(rt, std::move(order), committed, rt.paint_.paint_scratch.subtree_ends);
  }
  pass.raised_from = static_cast<std::uint32_t>(order.size());
  order.insert(order.end(), raised_walks.begin(), raised_walks.end());
  return order;
}

void PaintSteps::close_paint_scope(RuntimeCore& rt, RuntimeCore::PaintPass& pass) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  std::optional<cache_layer::OpenCachedLayer>& open_cache = pass.open_cache;
  const paint::Scope scope = sc.scopes.back();
  sc.scopes.pop_back();
  if (open_cache && open_cache->begin == scope.draws) {
    const el::El& root = rt.commit_.retained_tree.nodes[open_cache->node].element();
    cache_layer::FinishInputs in;
    in.generation = rt.arena_.commit_count;
    in.srgb = rt.window_.srgb_output;
    if (root.visual.cold) in.visual_value = root.visual.cold->cache_key;
    in.surfaces = &rt.paint_.display.surfaces;
    in.videos = sc.video_signature - open_cache->videos_at_open;
    cache_layer::end_cached_layer(draws, sc.caches, *open_cache, in, sc.glyph_count);
    open_cache.reset();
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

// Regions, in points, for input: the drawn box cut by the clip the node inherits, so that a
// control scrolled half out of its container takes no presses on its hidden half. Input meets
// only what the user sees: nothing of a leaving or hidden node, nor outside a trapping scope.
void PaintSteps::push_paint_regions(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, std::uint32_t i, const types::Rect& drawn) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  const std::optional<std::uint32_t>& trap = pass.trap;
  const float s = pass.s;
  const types::Node& node = rt.arena_.nodes[i];
  if (node.leaving) return;
  const el::El& e = rt.commit_.retained_tree.nodes[i].element();
  if (e.hidden || sc.visible[i] == 0 || NodeSteps::is_exiting(rt, i) || !rt.focus_.in_focus_scope(i, trap)) return;
  const types::Rect clip = node.parented() && node.parent < i ? rt.arena_.inherited[node.parent].clip : types::unbounded;
  const types::Rect points{std::max(drawn.x0, clip.x0 / s), std::max(drawn.y0, clip.y0 / s),
                           std::min(drawn.x1, clip.x1 / s), std::min(drawn.y1, clip.y1 / s)};
  if (!(points.x0 < points.x1 && points.y0 < points.y1)) return;
  // Entries painted from here on lie above the node's drop region. A text's links take the
  // pointer whatever else the text answers.
  const auto stamp = static_cast<std::uint32_t>(rt.paint_.display.hits.size());
  const bool selectable = node.text && node.text->selectable;
  const bool interactive = e.visual.hit_area || (e.handlers && input_handlers(*e.handlers)) || e.input ||
                           (e.role != nullptr && std::string_view(e.role) == "textbox") || e.interactive ||
                           (e.focus_part && e.focus_part->focusable) || selectable ||
                           (node.text && !node.text->links.empty());
  if (interactive) {
    if (node.text && !selectable && !node.text->links.empty()) {
      // A plain text takes the pointer on its links alone.
      for (const auto& [index, whole] : rt.link_boxes(i, drawn)) {
        const types::Rect box{std::max(whole.x0, points.x0), std::max(whole.y0, points.y0),
                              std::min(whole.x1, points.x1), std::min(whole.y1, points.y1)};
        if (box.x1 > box.x0 && box.y1 > box.y0) rt.paint_.display.hits.push_back(paint::Region{node.id, node.path, box});
      }
    } else {
      rt.paint_.display.hits.push_back(paint::Region{node.id, node.path, points});
    }
    if (e.visual.hit_area) rt.paint_.display.hit_areas.push_back(paint::Region{node.id, node.path, points});
  }
  if (e.rare && e.rare->help_text && !e.rare->help_text->empty() && (!e.rare->help_when_cut || TextSteps::text_is_cut(rt, i))) {
    sc.help_candidates.push_back(paint::HelpCandidate{points, node.id, stamp, 0, 0});
  }
  if (node.text && std::ranges::any_of(node.text->links, [](const text::span::Link& l) { return l.help.has_value(); })) {
    for (const auto& [index, whole] : rt.link_boxes(i, drawn)) {
      if (index >= node.text->links.size() || !node.text->links[index].help) continue;
      const types::Rect box{std::max(whole.x0, points.x0), std::max(whole.y0, points.y0),
                            std::min(whole.x1, points.x1), std::min(whole.y1, points.y1)};
      if (box.x1 > box.x0 && box.y1 > box.y0) {
        sc.help_candidates.push_back(paint::HelpCandidate{box, node.id, stamp, 1, static_cast<std::uint32_t>(index)});
      }
    }
  }
  if (e.handlers && e.handlers->drop) rt.paint_.display.drops.push_back(paint::Region{node.id, node.path, points, stamp});
}

// An anchored element (a pop-over, a menu) is placed against its target where the target is
// drawn in this frame, so that it follows a target that slides or scrolls without a layout;
// a target not drawn yet is taken where layout and scrolling put it. Its subtree is drawn at
// the zoom its target is drawn at, about the edge that faces the target. Answers whether the
// inherited state was replaced.
bool PaintSteps::place_anchored(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, std::uint32_t i, const el::Anchor& spec, types::Inh& from) {
  const paint::Scratch& sc = rt.paint_.paint_scratch;
  const float view_height = pass.view_height;
  const std::optional<std::uint32_t> target = anchor::anchor_index(rt, i, spec);
  if (!target) return false;
  const render::Vec4& seen = sc.screen[*target];
  const bool painted = seen != render::Vec4{};
  const float z = std::max(painted ? anchor::inherited_live_zoom(rt, i) : 1.0F, 0.001F);
  const types::Rect against = painted ? types::Rect{seen[0], seen[1], seen[0] + seen[2], seen[1] + seen[3]}
                                      : sticky::anchored_target(rt, *target, rt.window_.width, view_height);
  el::Anchor zoomed = spec;
  zoomed.gap *= z;
  const types::Node& node = rt.arena_.nodes[i];
  const auto shown = rt.motion_.scene.presented(node.id);
  const float wx = shown ? shown->rect.x : node.box.x0;
  const float wy = shown ? shown->rect.y : node.box.y0;
  const float w = (shown ? shown->rect.width : node.box.width()) * z;
  const float h = (shown ? shown->rect.height : node.box.height()) * z;
  const auto at = anchor::anchor_position(zoomed, against, w, h, rt.window_.width, view_height);
  const types::Rect placed{at[0], at[1], at[0] + w, at[1] + h};
  if (std::fabs(z - 1.0F) <= 1e-6F) {
    from.offset_x = placed.x0 - wx;
    from.offset_y = placed.y0 - wy;
    from.zoom = 1.0F;
    from.zoom_shift = {0.0F, 0.0F};
    return true;
  }
  const auto [ox, oy] = anchor::zoom_origin(spec, placed, against);
  from.offset_x = ox + (placed.x0 - ox) / z - wx;
  from.offset_y = oy + (placed.y0 - oy) / z - wy;
  from.zoom = z;
  from.zoom_shift = {ox * (1.0F - z), oy * (1.0F - z)};
  return true;
}

// A loop drawn on screen wants the next frame; one still in its start delay wakes the window when
// it starts.
void PaintSteps::note_paint_loop(RuntimeCore& rt, const RuntimeCore::NodePaint& np) {
  if (np.loop_seen) rt.motion_.looping_active = true;
  if (np.loop_start && (!rt.clock_.next_wake || *np.loop_start < *rt.clock_.next_wake)) rt.clock_.next_wake = np.loop_start;
}

// One node: its opacity, its box in points and pixels, culling, the layers it opens, what it
// draws, the fade and corners its records take, what its children inherit, and its regions.
void PaintSteps::paint_node(RuntimeCore& rt, RuntimeCore::PaintPass& pass, std::uint32_t i, bool launched_any) {
  const types::Node& node = rt.arena_.nodes[i];
  types::Inh parent = node.parented() && node.parent < i ? rt.arena_.inherited[node.parent] : types::Inh{};
  // A launched element flies over everything: no ancestor clip cuts it.
  if (launched_any && rt.flight_.launches.flying(node.id)) {
    parent.clip = types::unbounded;
    parent.fade = {};
  }
  rt.arena_.inherited[i] = parent;
  const el::El* drawn = NodeSteps::painted_element(rt, i);
  const std::optional<std::uint32_t> slot = drawn != nullptr ? rt.motion_.scene.slot(node.id) : std::nullopt;
  if (!slot) return;
  const el::El& e = *drawn;
  if (e.rare && e.rare->anchor && e.rare->anchor->placed && node.parented() && node.parent < i &&
      PaintSteps::place_anchored(rt, pass, i, *e.rare->anchor, parent)) {
    rt.arena_.inherited[i] = parent;
  }
  RuntimeCore::NodePaint np(i, node, e, parent);
  np.slot = *slot;
  // Inside an elided cached layer nothing is drawn; regions and inherited state still are.
  np.elided = i >= pass.elided_begin && i < pass.elided_end;
  if (!PaintSteps::weigh_node_opacity(rt, np)) return;
  if (!PaintSteps::place_node_box(rt, pass, np)) return;
  PaintSteps::snap_node_box(rt, pass, np);
  PaintSteps::cull_node(rt, pass, np);
  PaintSteps::open_node_layers(rt, pass, np);
  if (np.visible) PaintSteps::draw_node(rt, pass, np);
  PaintSteps::finish_node_records(rt, np);
  PaintSteps::clip_node_children(rt, pass, np);

  // A turned node takes the pointer over its turned bounds; picking then tests the box itself.
  const render::Vec4& seen = rt.paint_.paint_scratch.screen[i];
  PaintSteps::push_paint_regions(rt, pass, i, np.turn_index != 0 ? types::Rect{seen[0], seen[1], seen[0] + seen[2], seen[1] + seen[3]}
                                                 : types::Rect{np.x0, np.y0, np.x1, np.y1});
}

// The node's motion and opacity as they stand this frame; answers false for a node that draws
// nothing, which hands its opacity down and is done.
bool PaintSteps::weigh_node_opacity(RuntimeCore& rt, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const types::Inh& parent = np.parent;
  types::Inh& inh = np.inh;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // The scene's presented record moves and fades the node as its motion stands this frame.
  const std::optional<kivra_motion::scene::Presented>& record = rt.motion_.scene.node(np.slot).presented;
  np.shown = record ? &*record : nullptr;
  const kivra_motion::scene::Presented* const shown = np.shown;
  const float motion_opacity = shown ? shown->opacity : 1.0F;
  // The blur as it stands this frame: a transition's pose blurs the node on its way in and out.
  np.shown_blur = shown ? shown->blur : vb.blur;
  np.motion_dx = shown ? shown->rect.x - node.box.x0 : 0.0F;
  np.motion_dy = shown ? shown->rect.y - node.box.y0 : 0.0F;
  // A bound opacity lives in the scene and stands in for the element's own.
  const bool bound_opacity =
      node.cold && std::ranges::any_of(node.cold->bindings, [](const live::Bound& b) { return b.target == live::Target::Opacity; });
  float own_alpha = (bound_opacity ? 1.0F : vb.opacity) * motion_opacity;
  // A loop or a keyframe sequence fades and scales the node as it stands this frame. Whether
  // it is seen is judged without its own fade, so that a sequence fading in from nothing runs.
  np.loop = rt.motion_.loops.empty() ? RuntimeCore::LoopLook{} : MotionSteps::loop_look(rt, node.id);
  const RuntimeCore::LoopLook& loop = np.loop;
  const bool loop_drawn = parent.opacity * own_alpha * PaintSteps::group_mix(rt, i) >= kLoopSeen;
  np.loop_seen = loop.runs && loop_drawn;
  // A loop still in its start delay wakes the window when it starts instead of asking for frames.
  np.loop_start = loop.starts_in && loop_drawn ? std::optional(rt.clock_.now + *loop.starts_in) : std::nullopt;
  own_alpha *= loop.opacity;

  np.own_alpha = own_alpha;
  np.effective = parent.opacity * own_alpha * PaintSteps::group_mix(rt, i);
  const float effective = np.effective;
  // What is left of the node on screen: a layer's children inherit 1 but are drawn at its opacity.
  sc.opacity[i] = (node.parented() && node.parent < i ? sc.opacity[node.parent] : 1.0F) * own_alpha * PaintSteps::group_mix(rt, i);
  if (effective <= kDrawsNothing) {
    PaintSteps::note_paint_loop(rt, np);
    inh.opacity = effective;
    rt.arena_.inherited[i] = inh;
    return false;
  }
  return true;
}

// Where the node is drawn, in points: its own and inherited offsets and zoom, its motion, a stuck
// row's shift and a flight's box. Answers false for a node inside an elided cached layer, which
// only hands its offset down and keeps its regions.
bool PaintSteps::place_node_box(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const types::Inh& parent = np.parent;
  types::Inh& inh = np.inh;
  const kivra_motion::scene::Presented* const shown = np.shown;
  const RuntimeCore::LoopLook& loop = np.loop;
  const float motion_dx = np.motion_dx;
  const float motion_dy = np.motion_dy;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // Geometry: points moved by the inherited offset, quantised, then device pixels.
  // The presented scale zooms the node and its subtree about the presented origin, inside the
  // zoom it inherits.
  float zoom = parent.zoom;
  std::array<float, 2> shift = parent.zoom_shift;
  // A stuck row moves with its subtree, as an offset of its own would.
  const std::array<float, 2> stuck = ScrollingSteps::stuck_offset(rt, i);
  // A flying element: kept fixed against scrolling under it, drawn at its travel box's size.
  const RuntimeCore::FlightPaint flown = PaintSteps::flight_paint(rt, i, parent);
  const float own_dx = vb.offset_x + stuck[0] + flown.offset[0];
  const float own_dy = vb.offset_y + stuck[1] + sc.growth_offset[i] + flown.offset[1];
  sc.stuck_shift[i] = stuck[0] != 0.0F ? stuck[0] : stuck[1];
  // A sequence's pose scales about the same origin, the box's centre without a presented one.
  const float scaled = (shown ? shown->scale_x : 1.0F) * loop.scale;
  if (scaled != 1.0F) {
    const std::array<float, 2> origin =
        shown ? shown->origin : std::array<float, 2>{(node.box.x0 + node.box.x1) * 0.5F, (node.box.y0 + node.box.y1) * 0.5F};
    shift[0] += (origin[0] + own_dx + parent.offset_x) * (1.0F - scaled) * zoom;
    shift[1] += (origin[1] + own_dy + parent.offset_y) * (1.0F - scaled) * zoom;
    zoom *= scaled;
  }
  sc.painted_scale[i] = zoom;
  const float x0 = (node.box.x0 + own_dx + parent.offset_x + motion_dx) * zoom + shift[0];
  const float y0 = (node.box.y0 + own_dy + parent.offset_y + motion_dy) * zoom + shift[1];
  float x1 = (node.box.x1 + own_dx + parent.offset_x + motion_dx) * zoom + shift[0];
  float y1 = (node.box.y1 + own_dy + parent.offset_y + motion_dy) * zoom + shift[1];
  // The box is drawn at the size the scene presents as well as at its place: a box whose size
  // moves glides its edges with its place, and a bound frame's live rectangle (the kit's scroll
  // bar) changes without a rebuild. A size within 1/32 of a device pixel of the laid-out one is
  // the laid-out one, so that a box at rest keeps its exact edges.
  const float rx0 = node.box.x0 + own_dx + parent.offset_x + motion_dx;
  const float ry0 = node.box.y0 + own_dy + parent.offset_y + motion_dy;
  float rw = node.box.x1 - node.box.x0;
  float rh = node.box.y1 - node.box.y0;
  if (shown) {
    const float laid_w = rw;
    const float laid_h = rh;
    const float s = pass.s;
    const float w = std::fabs(shown->rect.width - laid_w) * s < 0.03125F ? laid_w : std::max(shown->rect.width, 0.0F);
    const float h = std::fabs(shown->rect.height - laid_h) * s < 0.03125F ? laid_h : std::max(shown->rect.height, 0.0F);
    x1 = x0 + w * zoom;
    y1 = y0 + h * zoom;
    // A live frame's size is where it rests; a size on its way to the laid-out one is a motion.
    if (node.cold && std::ranges::any_of(node.cold->bindings, [](const live::Bound& b) { return b.target == live::Target::Frame; })) {
      rw = w;
      rh = h;
    }
  }
  if (flown.size) {
    x1 = x0 + (*flown.size)[0] * zoom;
    y1 = y0 + (*flown.size)[1] * zoom;
    rw = (*flown.size)[0];
    rh = (*flown.size)[1];
  }
  // A growing element shows the height its track has reached, and clips its rows to it.
  const auto grown_track = rt.growth_.grow_tracks.empty() ? rt.growth_.grow_tracks.end() : rt.growth_.grow_tracks.find(node.id);
  const bool grows = grown_track != rt.growth_.grow_tracks.end();
  if (grows) {
    y1 = y0 + grown_track->second.current * zoom;
    rh = grown_track->second.current;
  }
  if (sc.row_height[i] >= 0.0F) {
    y1 = y0 + sc.row_height[i] * zoom;
    rh = sc.row_height[i];
  }
  np.reference = {rx0, ry0, rx0 + rw, ry0 + rh};
  np.zoom = zoom;
  np.shift = shift;
  np.own_dx = own_dx;
  np.own_dy = own_dy;
  np.x0 = x0;
  np.y0 = y0;
  np.x1 = x1;
  np.y1 = y1;
  np.grows = grows;
  if (np.elided) {
    // Drawn from the layer's texture: the node only hands its offset down and keeps its regions.
    inh.offset_x = parent.offset_x + own_dx;
    inh.offset_y = parent.offset_y + own_dy;
    rt.scrolling_.scroll_children(node, inh);
    inh.zoom = zoom;
    inh.zoom_shift = shift;
    inh.opacity = 1.0F;
    rt.arena_.inherited[i] = inh;
    sc.screen[i] = {x0, y0, x1 - x0, y1 - y0};
    sc.visible[i] = 1;
    PaintSteps::note_paint_loop(rt, np);
    PaintSteps::push_paint_regions(rt, pass, i, {x0, y0, x1, y1});
    return false;
  }
  return true;
}

// The node's box on the device pixel grid, snapped where it is still, and turned where it rotates.
void PaintSteps::snap_node_box(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const types::Inh& parent = np.parent;
  const float s = pass.s;
  const float zoom = np.zoom;
  const float x0 = np.x0;
  const float y0 = np.y0;
  const float x1 = np.x1;
  const float y1 = np.y1;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  render::Vec4 device{paint::quantise(x0, s) * s, paint::quantise(y0, s) * s, paint::quantise(x1, s) * s,
                      paint::quantise(y1, s) * s};
  // Culling reads the laid-out box: snapping moves an edge by under half a pixel, which the
  // culling slack covers.
  const render::Vec4 laid = device;
  // Boxes land on whole device pixels, centred children staying centred. One drawn under a zoom
  // (an entrance's scale, a press) is drawn where it is, and one whose size glides a pixel or
  // more from its laid-out size too, so that their edges move smoothly instead of a whole pixel
  // at a time; they land on the grid as they settle.
  if (!vb.snap_exempt && std::fabs(zoom - 1.0F) <= 1e-5F) {
    const render::Vec4 reference{paint::quantise(np.reference[0], s) * s, paint::quantise(np.reference[1], s) * s,
                                 paint::quantise(np.reference[2], s) * s, paint::quantise(np.reference[3], s) * s};
    const auto& from = node.parented() && node.parent < i ? sc.snaps[node.parent] : std::nullopt;
    auto [painted, record] =
        sc.glides.snapped(node.id, std::nullopt, device, reference, {0.0F, 0.0F}, 0, from ? &*from : nullptr, zoom);
    device = painted;
    sc.snaps[i] = record;
  }
  const render::Vec4 rect{device[0], device[1], device[2] - device[0], device[3] - device[1]};
  // A rotated node turns about its box's centre, inside any turn of its ancestors; what it and
  // its subtree cover on screen is the turned box.
  const bool rotated = std::fabs(vb.rotation) > 1e-6F;
  const turn::TurnSource turn_source{rect, rect[0] + rect[2] * 0.5F, rect[1] + rect[3] * 0.5F, as_vec(parent.clip)};
  const std::uint32_t turn_index =
      turn::compose_turn(sc.turns, parent.turn, rotated ? std::optional(vb.rotation) : std::nullopt, turn_source).second;
  const render::Vec4 screen = turn_index != 0 ? sc.turns[turn_index - 1].bbox(device) : device;
  sc.screen[i] = {screen[0] / s, screen[1] / s, (screen[2] - screen[0]) / s, (screen[3] - screen[1]) / s};
  if (turn_index != 0) sc.unturned[i] = {device[0] / s, device[1] / s, device[2] / s, device[3] / s};
  np.device = device;
  np.laid = laid;
  np.rect = rect;
  np.rotated = rotated;
  np.turn_index = turn_index;
}

// Whether the node shows, and the rounded clip its records carry.
void PaintSteps::cull_node(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const el::visual::VisualCold& cold = np.cold;
  const types::Inh& parent = np.parent;
  const float s = pass.s;
  const render::Vec4& viewport = pass.viewport;
  const float zoom = np.zoom;
  const std::uint32_t turn_index = np.turn_index;
  const render::Vec4& laid = np.laid;
  const render::Vec4& device = np.device;
  const bool elided = np.elided;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // Culling: blur reaches beyond the box, and two pixels of slack keep antialiased edges.
  float own_fade = 0.0F;
  if (cold.edge_fade) own_fade = *std::ranges::max_element(*cold.edge_fade);
  const float margin = 3.0F * (parent.blur + zoom * vb.blur) * s + own_fade * zoom * s + 2.0F;
  const render::Vec4 culled = turn_index != 0 ? sc.turns[turn_index - 1].bbox(laid) : laid;
  const render::Vec4 grown{culled[0] - margin, culled[1] - margin, culled[2] + margin, culled[3] + margin};
  const render::Vec4 clip = as_vec(parent.clip);
  // Inside a turn the clip lies in the turned layer's own space, the turned box in the window's.
  const render::Vec4 cull_clip =
      parent.turn == 0 || clip == render::kNoClip ? clip : turn::screen_clip_of(0, std::span(&parent, 1), sc.turns);
  const bool culled_in = overlaps(grown, cull_clip) && overlaps(grown, viewport);
  sc.visible[i] = culled_in ? 1 : 0;
  // A loop drawn on screen wants the next frame; one culled away waits until it shows.
  if (culled_in) PaintSteps::note_paint_loop(rt, np);
  bool visible = culled_in && !elided;
  // A rounded clip from an ancestor is carried by the instances themselves, unless the node
  // keeps clear of every corner.
  const render::Vec4 round =
      node.parented() && node.parent < i ? sc.clip_radii[node.parent] : render::Vec4{};
  const bool rounding = round != render::Vec4{} && !clear_of_corners(device, clip, round);
  const std::size_t node_first = draws.size();
  np.clip = clip;
  np.culled_in = culled_in;
  np.visible = visible;
  np.round = round;
  np.rounding = rounding;
  np.node_first = node_first;
}

// The layers the node opens before it draws: a turned layer, a backdrop blur, a cached layer, a
// blurred one, an isolation layer for a translucent node and a fade layer.
void PaintSteps::open_node_layers(RuntimeCore& rt, RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const el::visual::VisualCold& cold = np.cold;
  const types::Inh& parent = np.parent;
  types::Inh& inh = np.inh;
  const float s = pass.s;
  const std::uint32_t committed = pass.committed;
  const bool any_hover_group = pass.any_hover_group;
  const std::uint64_t environment = pass.environment;
  const bool tracks_move = pass.tracks_move;
  std::optional<cache_layer::OpenCachedLayer>& open_cache = pass.open_cache;
  std::uint32_t& elided_begin = pass.elided_begin;
  std::uint32_t& elided_end = pass.elided_end;
  const bool elided = np.elided;
  const float shown_blur = np.shown_blur;
  const float own_alpha = np.own_alpha;
  const float effective = np.effective;
  const float zoom = np.zoom;
  const render::Vec4& device = np.device;
  const render::Vec4& laid = np.laid;
  const render::Vec4& rect = np.rect;
  const bool rotated = np.rotated;
  const render::Vec4& clip = np.clip;
  const bool culled_in = np.culled_in;
  bool& visible = np.visible;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // Layers: a translucent node with children is composited once, so overlapping children do
  // not show through each other; a rounded clip of the children clips in its own layer.
  const bool has_children = sc.subtree_ends[i] > i + 1;
  float own_opacity = effective;
  render::Vec4 inner_clip = clip;
  // The fade that reaches this node from a soft-edged ancestor: a layer the node opens carries
  // it, else every record the node draws does.
  soft_edges::Fade fade{render::Vec4{parent.fade[0], parent.fade[1], parent.fade[2], parent.fade[3]},
                        as_vec(parent.clip_second)};
  // A stuck row in a container with an edge fade on its pinned side fades there as the nodes
  // between it and the container fade their content, not by the container's own fade, which
  // ramps over the content scrolling under it.
  if (sc.stuck_shift[i] != 0.0F) stuck_row_fade(rt, i, fade);
  const bool fading = fade.widths != render::Vec4{} && soft_edges::in_fade(laid, clip, fade.widths, fade.ramp);
  // What the node draws under its content: two overlapping things (or one with children over
  // it) fade as one inside a layer, so that they do not show through each other.
  // The fill and border colours the commit animates show as they stand this frame.
  color::Color fill_colour = vb.fill;
  color::Color border_colour = vb.border_color;
  if (tracks_move) {
    if (rt.motion_.scene.store.has_live_track(node.id, kFillProperty)) fill_colour = rt.motion_.scene.value<color::Color>(node.id, kFillProperty).value_or(vb.fill);
    if (rt.motion_.scene.store.has_live_track(node.id, kBorderProperty)) {
      border_colour = rt.motion_.scene.value<color::Color>(node.id, kBorderProperty).value_or(vb.border_color);
    }
  }
  const bool draws_box = fill_colour.a > 0.0F || (vb.border_width > 0.0F && border_colour.a > 0.0F);
  const bool box_or_video = draws_box || cold.video_surface;
  const int things = (box_or_video ? 1 : 0) + (cold.outline ? 1 : 0) + (cold.vertical_gradient ? 1 : 0) +
                     (cold.gradient ? 1 : 0) + (cold.shadows.empty() ? 0 : 1);
  // The subtree of a rotated node is painted unturned into a layer the renderer turns.
  if (rotated) {
    turn::open_turned_layer(draws, sc.scopes, i, rect, vb.rotation, {rect[0] + rect[2] * 0.5F, rect[1] + rect[3] * 0.5F},
                            inner_clip, cold.clip.children ? device : render::kNoClip);
    fade = {};
  }
  // A backdrop blur is a slot the renderer fills from what lies under the node's box.
  if (visible && cold.backdrop_blur > 0.0F && cold.material == 2 && effective > kDrawsNothing) {
    const paint_slots::BackdropBox box{rect, {vb.radii[0] * s * zoom, vb.radii[1] * s * zoom,
                                              vb.radii[2] * s * zoom, vb.radii[3] * s * zoom},
                                       vb.continuous_corners};
    paint_slots::push_backdrop_blur(draws, box, {inner_clip, fade.widths, fade.ramp}, std::nullopt, cold.backdrop_blur,
                                    s * zoom, 1.0F);
  }
  // A cached root paints its subtree into a layer the renderer keeps; the layer carries the
  // root's opacity like any isolation layer.
  bool cached = false;
  if (vb.cached_root && !open_cache && !elided && i < committed) {
    float reach = 0.0F;
    for (const el::Shadow& shadow : cold.shadows) {
      if (!shadow.inset) {
        reach = std::max(reach, s * zoom *
                                    (3.0F * shadow.blur + shadow.spread + std::fabs(shadow.x) + std::fabs(shadow.y)));
      }
    }
    const render::Vec4 bounds{device[0] - reach, device[1] - reach, device[2] + reach, device[3] + reach};
    cached = culled_in && bounds[2] - bounds[0] <= cache_layer::kLargestLayer &&
             bounds[3] - bounds[1] <= cache_layer::kLargestLayer;
    if (cached) {
      const float raster = s * zoom;
      PaintSteps::settle_cached_root(rt, node.id, raster, sc.cache_dirty[i] != 0);
      cache_layer::Hasher key;
      key.word(sc.cache_state[i]);
      key.word(environment);
      // Hover progress joins the key once the scene animates it; until then hover is in the
      // state hash.
      key.bits(0.0F);
      cache_layer::OpenCachedLayer layer;
      layer.node = i;
      layer.id = node.id;
      layer.begin = draws.size();
      layer.origin = {bounds[0], bounds[1]};
      layer.size = {bounds[2] - bounds[0], bounds[3] - bounds[1]};
      layer.glyphs_at_open = sc.glyph_count;
      layer.videos_at_open = sc.video_signature;
      cache_layer::ReuseInputs reuse{raster, s, rt.clock_.now, rt.arena_.commit_count, key.h, sc.cache_uncacheable[i] != 0, 0, false};
      if (cache_layer::reuse(sc.caches, reuse, layer)) rt.paint_.cache_settling = true;
      PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(
                                                 {bounds[0], bounds[1], layer.size[0], layer.size[1]}, inner_clip,
                                                 render::LayerStyle{effective, 0.0F, 0.0F, false})));
      if (layer.elided) {
        elided_begin = i;
        elided_end = sc.subtree_ends[i];
        visible = false;
      }
      open_cache = layer;
      own_opacity = 1.0F;
      inner_clip = render::kNoClip;
      fade = {};
    }
  }
  if (cached || elided) {
  } else if (shown_blur > 0.0F && visible) {
    // A blurred node is drawn with its subtree into a layer that the renderer blurs.
    const render::LayerStyle blurred{effective, shown_blur * s * zoom, 0.0F, false};
    PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(rect, inner_clip, blurred)));
    own_opacity = 1.0F;
    inner_clip = render::kNoClip;
    fade = {};
  } else if ((own_alpha < 1.0F && (has_children || (cold.shape && cold.shape->overlaps()))) ||
             (any_hover_group && i < committed && (sc.translucent_child[i] != 0 ||
                                  (node.parented() && node.parent < i && sc.translucent_child[node.parent] != 0)))) {
    PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(rect, inner_clip,
                                                                         render::LayerStyle{effective, 0.0F, 0.0F, false})));
    own_opacity = 1.0F;
    inner_clip = render::kNoClip;
    fade = {};
  } else if (fading && visible && (things >= 2 || (things >= 1 && has_children))) {
    PaintSteps::open_paint_scope(rt, i, faded_opener(fade, render::Instance::begin_layer(rect, inner_clip, render::LayerStyle{})));
    inner_clip = render::kNoClip;
    fade = {};
  }
  inh.opacity = own_opacity;
  const render::Vec4 radii{vb.radii[0] * s * zoom, vb.radii[1] * s * zoom, vb.radii[2] * s * zoom,
                           vb.radii[3] * s * zoom};
  const std::size_t own_first = draws.size();
  const std::uint32_t pulls_before = sc.video_pulls;
  np.has_children = has_children;
  np.own_opacity = own_opacity;
  np.inner_clip = inner_clip;
  np.fade = fade;
  np.fill_colour = fill_colour;
  np.border_colour = border_colour;
  np.radii = radii;
  np.own_first = own_first;
  np.pulls_before = pulls_before;
}

// What a visible node draws: its box with its shadows, its focus ring and its content.
void PaintSteps::draw_node(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  np.focus = np.e.focus_part.get();
  np.focused = rt.focus_.focused_path && np.node.path && *rt.focus_.focused_path == *np.node.path;
  PaintSteps::draw_node_box(rt, pass, np);
  PaintSteps::draw_node_focus_ring(rt, pass, np);
  PaintSteps::draw_node_content(rt, pass, np);
}

// The node's material region, its outer shadows (a stuck row's too), its fill with the hover,
// press and focus colours over it, its border, gradients and inner shadows.
void PaintSteps::draw_node_box(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, const RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::El& e = np.e;
  const el::VisualBlock& vb = np.vb;
  const el::visual::VisualCold& cold = np.cold;
  const float s = pass.s;
  const float effective = np.effective;
  const float zoom = np.zoom;
  const float x0 = np.x0;
  const float y0 = np.y0;
  const float x1 = np.x1;
  const float y1 = np.y1;
  const render::Vec4& rect = np.rect;
  const float own_opacity = np.own_opacity;
  const render::Vec4& inner_clip = np.inner_clip;
  const color::Color& fill_colour = np.fill_colour;
  const color::Color& border_colour = np.border_colour;
  const render::Vec4& radii = np.radii;
  const el::focus::FocusSpec* focus = np.focus;
  const bool focused = np.focused;
  const paint::Scratch& sc = rt.paint_.paint_scratch;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  if (cold.material != 2 && rt.paint_.display.materials.size() < paint::kMaterialLimit &&
      effective * cold.material_alpha > kDrawsNothing) {
    const float half = std::min(rect[2], rect[3]) * 0.5F / s;
    rt.paint_.display.materials.push_back(paint::MaterialRegion{as_rect({x0, y0, x1, y1}), node.id,
                                                      std::min(std::fabs(vb.radii[0]), half), cold.material_alpha,
                                                      cold.material, vb.continuous_corners || vb.radii[0] < 0});
  }
  // Outer shadows, under the box.
  for (const el::Shadow& shadow : cold.shadows) {
    if (shadow.inset) continue;
    shadow_paint::ShadowCaster caster{rect, radii, s * zoom, s, own_opacity, inner_clip, {}, rt.window_.srgb_output};
    caster.box_radii = radii;
    caster.banded = true;
    shadow_paint::push_shadow(draws, shadow, paint_linear(shadow.color), caster);
  }
  // A stuck row's own shadows, growing in over its first 8 points of displacement.
  if (const el::Sticky* sticky = e.rare ? e.rare->sticky.get() : nullptr; sticky && sc.stuck_shift[i] != 0.0F) {
    const float intensity = sticky::shadow_intensity(sc.stuck_shift[i]);
    for (const el::Shadow& shadow : sticky->shadows) {
      color::Color colour = shadow.color;
      colour.a *= intensity;
      if (shadow.inset || !(colour.a > 0.0F)) continue;
      shadow_paint::ShadowCaster caster{rect, radii, s * zoom, s, own_opacity, inner_clip, {}, rt.window_.srgb_output};
      caster.box_radii = radii;
      caster.banded = true;
      shadow_paint::push_shadow(draws, shadow, paint_linear(colour), caster);
    }
  }
  // The hover and press colours (and the focus highlight) lie over the fill, each at its
  // progress, source over.
  const bool hovered = vb.hover.a > 0.0F && std::ranges::any_of(rt.hover_.hovered_paths, [&](const std::string& p) {
                         return node.path && p == *node.path;
                       });
  const bool pressed = vb.press.a > 0.0F && rt.pointer_.pressed_path && node.path && *rt.pointer_.pressed_path == *node.path;
  render::Vec4 fill = blend::premul(paint_linear(fill_colour), rt.window_.srgb_output, own_opacity);
  if (hovered) fill = paint::over(blend::premul(paint_linear(vb.hover), rt.window_.srgb_output, own_opacity), fill);
  if (pressed) fill = paint::over(blend::premul(paint_linear(vb.press), rt.window_.srgb_output, own_opacity), fill);
  if (focused && focus && focus->highlight) {
    fill = paint::over(blend::premul(paint_linear(*focus->highlight), rt.window_.srgb_output, own_opacity), fill);
  }
  const render::Vec4 border = blend::premul(paint_linear(border_colour), rt.window_.srgb_output, own_opacity);
  const bool bordered = vb.border_width > 0.0F && border[3] > kInvisibleAlpha;
  // A dashed border is its own record over the fill.
  const bool dashed = bordered && cold.dashed;
  if (fill[3] > kInvisibleAlpha || (bordered && !dashed)) {
    render::Instance box = paint_helpers::rect_inst(rect, fill, inner_clip, {}, 0.0F);
    box.radii = radii;
    if (bordered && !dashed) {
      box.border = border;
      box.params[0] = vb.border_width * s * zoom;
    }
    // A border-only ring is drawn as four bands when its middle is large.
    if (box.params[0] > 0.0F && box.fill == render::Vec4{}) {
      bands::push_ring(draws, box);
    } else {
      draws.push_back(box);
    }
  }
  const box_extras::Box extras{rect, radii, s * zoom, s, inner_clip, {}};
  if (dashed) {
    draws.push_back(box_extras::dashed_border(extras, vb.border_width * s * zoom, border, border, cold.dash,
                                              cold.dash_gap));
  }
  if (cold.vertical_gradient) {
    const render::Vec4 top = blend::premul(paint_linear(cold.vertical_gradient->first), rt.window_.srgb_output, own_opacity);
    const render::Vec4 bottom = blend::premul(paint_linear(cold.vertical_gradient->second), rt.window_.srgb_output, own_opacity);
    if (top[3] > kInvisibleAlpha || bottom[3] > kInvisibleAlpha) {
      render::Instance gradient = paint_helpers::rect_inst(rect, top, inner_clip, {}, 0.0F);
      gradient.radii = radii;
      gradient.border = bottom;
      gradient.params[1] = 4.0F;
      draws.push_back(gradient);
    }
  }
  if (cold.gradient && !cold.gradient->stops.empty()) {
    std::vector<render::Vec4>& stops = rt.paint_.paint_scratch.stops;
    stops.clear();
    bool seen = false;
    for (const color::Color& c : cold.gradient->stops) {
      stops.push_back(blend::premul(paint_linear(c), rt.window_.srgb_output, own_opacity));
      seen = seen || stops.back()[3] > kInvisibleAlpha;
    }
    if (seen) box_extras::push_gradient(draws, extras, *cold.gradient, stops);
  }
  for (const el::Shadow& shadow : cold.shadows) {
    if (!shadow.inset) continue;
    const render::Vec4 colour = blend::premul(paint_linear(shadow.color), rt.window_.srgb_output, own_opacity);
    if (colour[3] > kInvisibleAlpha) draws.push_back(box_extras::inset_shadow(extras, shadow, colour));
  }
  // The element's effect slot, after the box and before the ring; a slot carries no fade.
  if (e.rare && e.rare->effect) paint_slots::push_effect(draws, *e.rare->effect, 0, {rect, radii, inner_clip, {}}, s * zoom, effective);
}

// The focus ring: the window's own on the element that draws none, else the element's ring (or
// its outline) while the ring shows on it; a border-only box grown by width and offset.
void PaintSteps::draw_node_focus_ring(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, const RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::visual::VisualCold& cold = np.cold;
  const float s = pass.s;
  const std::optional<std::uint32_t>& default_ring = pass.default_ring;
  const bool tracks_move = pass.tracks_move;
  const float zoom = np.zoom;
  const render::Vec4& rect = np.rect;
  const float own_opacity = np.own_opacity;
  const render::Vec4& inner_clip = np.inner_clip;
  const render::Vec4& radii = np.radii;
  const el::focus::FocusSpec* focus = np.focus;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  std::optional<el::focus::FocusRing> ringed;
  if (default_ring && *default_ring == i) {
    ringed = rt.focus_.default_rings[rt.window_.appearance == theme::Appearance::dark ? 1 : 0];
  } else if (rt.focus_.focus_visible && rt.focus_.focused_path && !(focus && focus->no_focus_ring) && rt.focus_ring_on(i)) {
    if (focus && focus->ring) {
      ringed = *focus->ring;
    } else if (cold.outline) {
      ringed = el::focus::FocusRing{cold.outline->color, cold.outline->width, cold.outline->offset};
      if (tracks_move && rt.motion_.scene.store.has_live_track(node.id, kOutlineProperty)) {
        ringed->color = rt.motion_.scene.value<color::Color>(node.id, kOutlineProperty).value_or(ringed->color);
      }
    }
  }
  if (ringed) {
    const el::focus::FocusRing& ring = *ringed;
    const render::Vec4 colour = blend::premul(paint_linear(ring.color), rt.window_.srgb_output, own_opacity);
    if (ring.width > 0.0F && colour[3] > kInvisibleAlpha) {
      const float grow = zoom * (ring.width + ring.offset) * s;
      render::Instance box = paint_helpers::rect_inst(
          {rect[0] - grow, rect[1] - grow, rect[2] + 2.0F * grow, rect[3] + 2.0F * grow}, {}, inner_clip, {}, 0.0F);
      for (std::size_t c = 0; c < 4; ++c) box.radii[c] = radii[c] != 0.0F ? radii[c] + std::copysign(grow, radii[c]) : 0.0F;
      box.border = colour;
      box.params[0] = zoom * ring.width * s;
      draws.push_back(box);
    }
  }
}

// The node's content, with the focused input's caret.
void PaintSteps::draw_node_content(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, const RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::El& e = np.e;
  const float s = pass.s;
  const bool focused = np.focused;
  const float zoom = np.zoom;
  const render::Vec4& device = np.device;
  const render::Vec4& radii = np.radii;
  const float own_opacity = np.own_opacity;
  const render::Vec4& inner_clip = np.inner_clip;
  const soft_edges::Fade& fade = np.fade;
  const RuntimeCore::LoopLook& loop = np.loop;
  content::ContentArgs args;
  args.drawn = device;
  args.layout = {node.box.x0 * s, node.box.y0 * s, node.box.x1 * s, node.box.y1 * s};
  args.layout_width = node.box.width();
  args.layout_height = node.box.height();
  args.radii = radii;
  args.zoom = zoom;
  args.opacity = own_opacity;
  args.clip = inner_clip;
  args.fade = fade.widths;
  args.loop_angle = loop.angle;
  // The focused input's caret is drawn with its text and, unless it is secure, told to the
  // input method; the first report of a frame stands.
  render::Vec4 ime{};
  if (focused && e.input_record && PaintSteps::input_caret_of(rt, i, args, args.caret.emplace(), ime)) {
    if (!rt.paint_.display.caret && !(e.input && e.input->secure) && !(e.text_part && e.text_part->concealed)) {
      rt.paint_.display.caret = types::Rect{ime[0], ime[1], ime[0] + ime[2], ime[1] + ime[3]};
    }
  } else {
    args.caret.reset();
  }
  PaintSteps::paint_content(rt, i, args);
}

// After the node drew: a culled media element's signature, the fade that reached it and the
// rounded clip on its records.
void PaintSteps::finish_node_records(RuntimeCore& rt, const RuntimeCore::NodePaint& np) {
  const el::visual::VisualCold& cold = np.cold;
  const soft_edges::Fade& fade = np.fade;
  const render::Vec4& clip = np.clip;
  const render::Vec4& round = np.round;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  const std::uint32_t pulls_before = np.pulls_before;
  const std::size_t own_first = np.own_first;
  const bool rounding = np.rounding;
  const std::size_t node_first = np.node_first;
  std::vector<render::Instance>& draws = rt.paint_.display.draws;
  // A media element culled away pulls no frame, but a change of its player still moves the
  // signature, as a drawn one's does.
  if (cold.video_surface && sc.video_pulls == pulls_before) {
    sc.video_signature = video::fold_unpulled(sc.video_signature, *cold.video_surface);
  }

  // The records the node drew carry the fade that reached it.
  if (fade.widths != render::Vec4{}) {
    for (std::size_t d = own_first; d < draws.size(); ++d) {
      const auto words = render::pack_fade(fade.widths, fade.ramp, draws[d].clip);
      std::copy_n(words.begin(), 3, draws[d].fade.begin());
    }
  }

  if (rounding) {
    for (std::size_t d = node_first; d < draws.size(); ++d) {
      if (draws[d].clip == clip && draws[d].fade[3] == 0) render::Instance::round_clip_corners(draws[d], round);
    }
  }
}

// How the node clips its children, in a layer of its own or on their records, and what they
// inherit from it.
void PaintSteps::clip_node_children(RuntimeCore& rt, const RuntimeCore::PaintPass& pass, RuntimeCore::NodePaint& np) {
  const std::uint32_t i = np.i;
  const types::Node& node = np.node;
  const el::VisualBlock& vb = np.vb;
  const el::visual::VisualCold& cold = np.cold;
  const types::Inh& parent = np.parent;
  types::Inh& inh = np.inh;
  const float s = pass.s;
  const std::uint32_t elided_end = pass.elided_end;
  const float zoom = np.zoom;
  const std::array<float, 2>& shift = np.shift;
  const float own_dx = np.own_dx;
  const float own_dy = np.own_dy;
  const bool grows = np.grows;
  const render::Vec4& device = np.device;
  const render::Vec4& rect = np.rect;
  const std::uint32_t turn_index = np.turn_index;
  const render::Vec4& clip = np.clip;
  const render::Vec4& round = np.round;
  const bool has_children = np.has_children;
  render::Vec4& inner_clip = np.inner_clip;
  const soft_edges::Fade& fade = np.fade;
  paint::Scratch& sc = rt.paint_.paint_scratch;
  // A node that clips its children with a soft edge, or with rounded corners and faded edges,
  // does so in a layer of its box opened after its own records, so that its shadows and border
  // stay whole: the layer's clip carries the rounding and the fades act inside it. Rounded
  // corners alone are carried by the children's instances; only a rounded clip that crosses
  // the enclosing clip, or lies inside another rounded one, puts that enclosing clip in a
  // plain layer first.
  const std::array<float, 4> clip_radii =
      cold.clip.radii ? *cold.clip.radii : std::array<float, 4>{vb.radii[0], vb.radii[1], vb.radii[2], vb.radii[3]};
  const bool rounded = std::ranges::any_of(clip_radii, [](float r) { return r != 0.0F; });
  const bool soft = cold.soft_clip > 0.0F;
  const bool clip_layer =
      cold.clip.children && has_children && (soft || (rounded && cold.edge_fade)) && i >= elided_end;
  const bool carried = cold.clip.children && has_children && rounded && !clip_layer && i >= elided_end;
  // Inside a layer this node opened, the ancestor's rounded clip is already the layer's.
  const render::Vec4 enclosing = inner_clip == clip ? round : render::Vec4{};
  render::Vec4 children_round = clip_layer ? render::Vec4{} : enclosing;
  soft_edges::Fade children_fade = fade;
  if (carried) {
    const bool inside = device[0] >= inner_clip[0] && device[1] >= inner_clip[1] && device[2] <= inner_clip[2] &&
                        device[3] <= inner_clip[3];
    if (!inside || enclosing != render::Vec4{}) {
      render::Instance outer =
          faded_opener(fade, render::Instance::begin_layer(rect, inner_clip, render::LayerStyle{}));
      if (enclosing != render::Vec4{}) render::Instance::round_clip_corners(outer, enclosing);
      PaintSteps::open_paint_scope(rt, i, outer);
      inner_clip = render::kNoClip;
      children_fade = {};
    }
    const float k = s * zoom;
    children_round = {clip_radii[0] * k, clip_radii[1] * k, clip_radii[2] * k, clip_radii[3] * k};
  }
  if (clip_layer) {
    // The layer's clip is the node's box: its rounded corners are those of the box.
    render::Instance opener =
        faded_opener(fade, render::Instance::begin_layer(rect, intersect(inner_clip, device), render::LayerStyle{}));
    soft_edges::Fade own;
    if (soft) own = soft_edges::faded_by({}, {cold.soft_clip, cold.soft_clip, cold.soft_clip, cold.soft_clip}, s * zoom, device);
    if (cold.edge_fade) {
      const scroll_edge::Eased e = scroll_edge::eased(*cold.edge_fade, rt.scrolling_.scrolled(node));
      own = soft_edges::faded_by(own, e.lengths, s * zoom, device, e.shifts);
    }
    if (own.widths != render::Vec4{}) {
      const auto words = render::pack_fade(own.widths, own.ramp, opener.clip);
      std::copy_n(words.begin(), 3, opener.fade.begin());
    }
    if (rounded) {
      const float k = s * zoom;
      render::Instance::round_clip_corners(
          opener, {clip_radii[0] * k, clip_radii[1] * k, clip_radii[2] * k, clip_radii[3] * k});
    }
    PaintSteps::open_paint_scope(rt, i, opener);
    inner_clip = render::kNoClip;
    children_fade = {};
  } else if (cold.clip.children && cold.edge_fade) {
    // Faded edges without rounding: the children's records carry the fade themselves.
    const scroll_edge::Eased e = scroll_edge::eased(*cold.edge_fade, rt.scrolling_.scrolled(node));
    children_fade = soft_edges::faded_by(fade, e.lengths, s * zoom, device, e.shifts);
  }
  // What the children inherit.
  // A growth row that is still growing or shrinking keeps its content inside its shown height.
  const bool row_clipped = sc.row_clip[i] >= 0.0F;
  if (cold.clip.children || grows || row_clipped) inner_clip = intersect(inner_clip, device);
  sc.clip_radii[i] = children_round;
  inh.clip = as_rect(inner_clip);
  inh.offset_x = parent.offset_x + own_dx;
  inh.offset_y = parent.offset_y + own_dy;
  rt.scrolling_.scroll_children(node, inh);
  inh.blur = parent.blur + vb.blur;
  inh.zoom = zoom;
  inh.zoom_shift = shift;
  inh.turn = turn_index;
  inh.fade = {children_fade.widths[0], children_fade.widths[1], children_fade.widths[2], children_fade.widths[3]};
  inh.clip_second = as_rect(children_fade.ramp);
  rt.arena_.inherited[i] = inh;
}

}  // namespace kivra::runtime
