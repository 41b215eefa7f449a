#include "kivra/runtime/trace/paint_probe.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "kivra/el/visual.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/steps.hpp"
#include "kivra_motion/scene.hpp"
#include "kivra_motion/store.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::runtime::paint_probe {

namespace {

using kivra_motion::props::PropId;
namespace store = kivra_motion::store;

constexpr float kNone = 1e-6F;

Rgb rgb(const color::Color& c) { return {c.r, c.g, c.b}; }

// The animation store's tracks of one node's paint properties (64 to 90), read from its list of
// tracks in one lookup rather than one lookup a property.
class NodeTracks {
 public:
  static constexpr std::uint16_t kFirst = 64;
  static constexpr std::uint16_t kLast = 90;

  // `head`: the node's newest track, `s.first_track` of its id.
  // Most nodes have no paint track: the table is filled only once one turns up.
  NodeTracks(const store::AnimationStore& s, std::uint32_t head) : store_(s) {
    for (std::uint32_t t = head; t != store::kNone; t = s.meta(t).next_track) {
      const std::uint16_t prop = s.meta(t).property.value;
      if (prop < kFirst || prop > kLast) continue;
      if (!any_) {
        track_.fill(store::kNone);
        any_ = true;
      }
      if (track_[prop - kFirst] == store::kNone) track_[prop - kFirst] = t;
    }
  }

  // Whether the property has a track that moves or waits to.
  bool live(std::uint16_t prop) const {
    const std::uint32_t t = track(prop);
    return t != store::kNone && store_.track_running(store_.track_id(t));
  }
  // The track's current value, none without a track.
  template <typename T>
  std::optional<T> current(std::uint16_t prop) const {
    const std::uint32_t t = track(prop);
    if (t == store::kNone) return std::nullopt;
    const auto lanes = store_.values_of(store_.track_id(t));
    if (!lanes) return std::nullopt;
    return kivra_motion::value::Animatable<T>::read_lanes(*lanes);
  }
  // The animated value of a colour property while its track runs, else the style's.
  color::Color shown(std::uint16_t prop, const color::Color& style) const {
    if (!live(prop)) return style;
    return current<color::Color>(prop).value_or(style);
  }
  float amount(std::uint16_t prop) const { return std::clamp(current<float>(prop).value_or(0.0F), 0.0F, 1.0F); }

 private:
  std::uint32_t track(std::uint16_t prop) const { return any_ ? track_[prop - kFirst] : store::kNone; }

  const store::AnimationStore& store_;
  std::array<std::uint32_t, kLast - kFirst + 1> track_;  // read only once `any_`
  bool any_ = false;
};

// Source-over, laid into the probe's loop rather than called for every node.
[[gnu::always_inline]] inline std::pair<Rgb, float> composed(const Rgb& top, float a_top, const Rgb& under, float a_under) {
  const float a = a_top + a_under * (1.0F - a_top);
  if (a <= kNone) return {Rgb{}, 0.0F};
  Rgb out;
  for (int k = 0; k < 3; ++k) out[k] = (top[k] * a_top + under[k] * a_under * (1.0F - a_top)) / a;
  return {out, a};
}

}  // namespace

std::pair<Rgb, float> over(const Rgb& top, float a_top, const Rgb& under, float a_under) {
  return composed(top, a_top, under, a_under);
}

// paint_records writes each of a record's fields in place: a field added here is written there.
static_assert(sizeof(Paint) == 240);

void paint_records(const RuntimeCore& r, Records& out) {
  const auto& nodes = r.arena().nodes;
  const auto committed = std::min(nodes.size(), r.commit().retained_tree.nodes.size());
  const auto& scene = r.motion().scene;
  out.paints.resize(committed);
  out.shown.assign(committed, 0);
  out.exiting.assign(committed, 0);
  out.flags.assign(committed, 0);
  out.allow.assign(committed, 0);
  // Each node's place in paint's walk (arena order when the walk is empty).
  std::vector<std::uint32_t>& order = out.order;
  order.clear();
  if (!r.paint().node_order.empty()) {
    order.assign(nodes.size(), 0);
    for (std::uint32_t k = 0; k < r.paint().node_order.size(); ++k) {
      if (r.paint().node_order[k] < order.size()) order[r.paint().node_order[k]] = k;
    }
  }
  // Whether a node leaves: paint's mask while it holds for this arena, else the node or an
  // ancestor leaving, ancestors before their children.
  const exit_mask::ExitMask& mask = r.paint().exit_mask;
  const bool masked = mask.current(r.arena().commit_count, nodes.size());
  // The listing's index notes each position's scene slot and newest track: a note that still
  // names its node answers without hashing the id (the listing of the same frame took them).
  r.index_listed_records();
  const auto& notes = r.listing().listed_records;
  const bool noted = notes.size() == nodes.size();
  const bool heads_held = noted && r.listing().listed_links == scene.store.links();
  const auto shown_slots = scene.shown_slots();
  for (std::uint32_t i = 0; i < committed; ++i) {
    const types::Node& node = nodes[i];
    const el::El& e = r.commit().retained_tree.nodes[i].element();
    const el::VisualBlock& vb = e.visual;
    // Style flags: the node's flag bytes, OR-ed down from its ancestors.
    auto own = static_cast<std::uint16_t>((vb.hit_area ? 1U : 0U) | (vb.continuous_corners ? 2U : 0U) |
                                          (vb.hover_group ? 4U : 0U) | (vb.hover_source ? 8U : 0U) |
                                          (vb.cached_root ? 16U : 0U) | (vb.out_of_flow ? 32U : 0U) |
                                          (vb.always_layer ? 64U : 0U) | (vb.snap_exempt ? 128U : 0U));
    auto allow = static_cast<std::uint16_t>(e.motion_bits);
    if (node.parented() && node.parent < i) {
      own |= out.flags[node.parent];
      allow |= out.allow[node.parent];
    }
    out.flags[i] = own;
    out.allow[i] = allow;
    // One lookup of the node's slot answers whether it is presented and whether it leaves.
    const bool note = noted && notes[i].id == node.id;
    const std::optional<std::uint32_t> slot =
        note && notes[i].slot != kivra_motion::scene::kNoSlot && scene.shown_in(shown_slots, notes[i].slot, node.id)
            ? std::optional<std::uint32_t>(notes[i].slot)
            : scene.slot(node.id);
    const kivra_motion::scene::Node* in_scene = slot ? &scene.node(*slot) : nullptr;
    bool exiting = false;
    if (masked) {
      exiting = (mask.mask[i] & 1U) != 0;
    } else {
      exiting = in_scene != nullptr && in_scene->phase == kivra_motion::scene::Phase::Leaving;
      if (!exiting && node.parented()) exiting = node.parent < i ? out.exiting[node.parent] != 0 : NodeSteps::is_exiting(r, node.parent);
    }
    out.exiting[i] = exiting ? 1 : 0;
    if (in_scene == nullptr || !in_scene->presented) continue;
    const kivra_motion::scene::Presented& presented = *in_scene->presented;
    out.shown[i] = 1;
    const el::visual::VisualCold& cold = vb.cold ? *vb.cold : el::visual::default_cold();
    const NodeTracks tracks(scene.store, note && heads_held ? notes[i].head : scene.store.first_track(node.id));

    // Every field is written below, so the record kept from the last frame is overwritten in place.
    Paint& p = out.paints[i];
    p.node = r.tooling().node_numbers && i < r.tooling().node_numbers->size() ? (*r.tooling().node_numbers)[i] : i;
    p.radius = presented.radius[0];
    p.blur = presented.blur;
    const float opacity = presented.opacity;
    // 1 and 2: the hover overlay, and the press overlay over it.
    Rgb overlay{};
    float overlay_alpha = 0.0F;
    p.hover = tracks.amount(73);
    p.press = tracks.amount(74);
    p.fill_pair = {p.hover, p.press};
    if (vb.hover.a > 0.0F || tracks.live(67)) {
      const color::Color c = tracks.shown(67, vb.hover);
      overlay_alpha = p.hover * c.a;
      if (overlay_alpha > kNone) overlay = rgb(c);
      else overlay_alpha = 0.0F;
    }
    if (vb.press.a > 0.0F || tracks.live(68)) {
      const color::Color c = tracks.shown(68, vb.press);
      const float a = p.press * c.a;
      if (a > kNone) std::tie(overlay, overlay_alpha) = composed(rgb(c), a, overlay, overlay_alpha);
    }
    // 3. The painted fill.
    const color::Color fill = tracks.shown(64, vb.fill);
    if (vb.fill.a > 0.0F) p.style_color = std::array<float, 4>{vb.fill.r, vb.fill.g, vb.fill.b, vb.fill.a};
    else p.style_color.reset();
    const auto [painted, painted_alpha] = composed(overlay, overlay_alpha, rgb(fill), fill.a);
    p.fill = painted;
    p.fill_alpha = painted_alpha * opacity;
    // 4. Border, 5. text.
    p.border_width = vb.border_width;
    if (vb.border_width > 0.0F) {
      const color::Color c = tracks.shown(65, vb.border_color);
      p.border = rgb(c);
      p.border_alpha = c.a * opacity;
    } else {
      p.border = Rgb{};
      p.border_alpha = 0.0F;
    }
    const color::Color text_style = e.text_part && e.text_part->color ? *e.text_part->color : color::Color{0, 0, 0, 1};
    const color::Color text = tracks.shown(66, text_style);
    p.text = rgb(text);
    // A node without text paints no text colour, unless a colour track animates one.
    const bool texted = e.text_part || tracks.live(66);
    p.text_alpha = texted ? text.a * opacity : 0.0F;
    // 6. The first shadow.
    if (!cold.shadows.empty()) {
      el::Shadow s = cold.shadows.front();
      if (tracks.live(90)) {
        if (const auto g = tracks.current<kivra_motion::value::Rect>(90)) {
          s.x = g->x;
          s.y = g->y;
          s.blur = std::max(g->width, 0.0F);
          s.spread = g->height;
        }
      }
      const color::Color c = tracks.shown(69, s.color);
      p.shadow = rgb(c);
      p.shadow_alpha = c.a * opacity;
      p.shadow_reach = std::max(std::fabs(s.x), std::fabs(s.y)) + s.blur + std::fabs(s.spread);
      p.shadow_blur = s.blur;
    } else {
      p.shadow = Rgb{};
      p.shadow_alpha = 0.0F;
      p.shadow_reach = 0.0F;
      p.shadow_blur = 0.0F;
    }
    // 7. Gradient stops: a linear gradient's two, a radial one's first and last of eight.
    if (cold.gradient && !cold.gradient->stops.empty()) {
      const auto& stops = cold.gradient->stops;
      const bool radial = cold.gradient->kind == el::visual::Gradient::Kind::Radial;
      const std::size_t last = std::min<std::size_t>(stops.size(), radial ? 8 : 2) - 1;
      const color::Color first = tracks.shown(radial ? 80 : 75, stops.front());
      const color::Color end = tracks.shown(static_cast<std::uint16_t>(radial ? 80 + last : 75 + last), stops[last]);
      p.gradient_first = rgb(first);
      p.gradient_first_alpha = first.a * opacity;
      p.gradient_last = rgb(end);
      p.gradient_last_alpha = end.a * opacity;
    } else {
      p.gradient_first = Rgb{};
      p.gradient_first_alpha = 0.0F;
      p.gradient_last = Rgb{};
      p.gradient_last_alpha = 0.0F;
    }
    // 8. Outline.
    if (cold.outline && cold.outline->width > 0.0F) {
      const color::Color c = tracks.shown(77, cold.outline->color);
      p.outline = std::array<float, 4>{c.r, c.g, c.b, c.a};
    } else {
      p.outline.reset();
    }
    // 9. The rest.
    if (cold.pixels) {
      const pixels::Signature sig = cold.pixels->signature();
      p.image = std::pair{sig.id, sig.version};
    } else {
      p.image.reset();
    }
    if (!cold.effects.empty()) p.effect = std::array<float, 4>{static_cast<float>(cold.effects.front().kind), 0, 0, 0};
    else p.effect.reset();
    p.backdrop_blur = cold.backdrop_blur;
    p.z_order = order.empty() ? i : order[i];
    p.allow = allow;
    p.style_flags = own;
    p.style_instant = e.visual_instant;
    p.at_once = !(e.rare && e.rare->presence) ? 2 : e.instant ? 1 : 0;
    p.instant = e.instant;
    p.flags = static_cast<std::uint8_t>((node.leaving ? 1U : 0U) | (node.hidden ? 2U : 0U));
  }
}

Probe paint_probe(const RuntimeCore& r) {
  Records records;
  paint_records(r, records);
  Probe probe;
  for (std::uint32_t i = 0; i < records.paints.size(); ++i) {
    if (records.shown[i] == 0) continue;
    const types::Node& node = r.arena().nodes[i];
    probe.try_emplace(Key{node.path ? *node.path : std::string(), records.exiting[i] != 0}, records.paints[i]);
  }
  return probe;
}

}  // namespace kivra::runtime::paint_probe
