// Cache marks: which cached subtrees may have changed this frame (dirty, uncacheable, the hash
// of their interactive state), the environment key of everything outside the nodes that changes
// pixels, and the settling of a cached root whose raster scale moved.

#include <algorithm>
#include <bit>
#include <cmath>

#include "kivra/el/visual.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/paint/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {
constexpr double kSettle = 0.1;
constexpr float kSame = 1e-4F;
}  // namespace

std::uint64_t PaintSteps::cache_marks(RuntimeCore& rt, std::uint32_t count) {
  paint::Scratch& sc = rt.paint_.paint_scratch;
  sc.cache_inside.assign(count, 0);
  sc.cache_dirty.assign(count, 0);
  sc.cache_uncacheable.assign(count, 0);
  sc.cache_state.assign(count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const types::Node& node = rt.arena_.nodes[i];
    const bool parent_inside = node.parented() && node.parent < i && sc.cache_inside[node.parent] != 0;
    sc.cache_inside[i] = rt.commit_.retained_tree.nodes[i].element().visual.cached_root || parent_inside ? 1 : 0;
  }
  std::vector<types::NodeId> moved;
  for (const kivra_motion::store::TrackId track : rt.motion_.scene.store.changed()) {
    if (rt.motion_.scene.store.live(track)) moved.push_back(rt.motion_.scene.store.meta(track.index).node);
  }
  std::ranges::sort(moved);
  for (std::uint32_t i = count; i-- > 0;) {
    if (sc.cache_inside[i] == 0) continue;
    const types::Node& node = rt.arena_.nodes[i];
    const el::VisualBlock& vb = rt.commit_.retained_tree.nodes[i].element().visual;
    const el::visual::VisualCold& cold = vb.cold ? *vb.cold : el::visual::default_cold();
    const bool editing = node.cold && node.cold->text_input;
    const bool focused = editing && rt.focus_.focused_path && node.path && *rt.focus_.focused_path == *node.path;
    // A node whose motion changed a value in this frame (its last step included) draws
    // differently: the layer around it is drawn again.
    const bool moving = !moved.empty() && std::ranges::binary_search(moved, node.id);
    // A running loop changes the node's look at every frame without a track of the store.
    const auto loop = rt.motion_.loops_held || rt.motion_.loops.empty() ? rt.motion_.loops.end() : rt.motion_.loops.find(node.id);
    const bool looping = loop != rt.motion_.loops.end() && loop->second.active(rt.motion_.scene.store.node_time(node.id));
    // A sticky row moves with scroll offsets, which the layer's key does not see.
    if (NodeSteps::is_exiting(rt, i) || cold.edge_fade || cold.video_surface || cold.backdrop_blur > 0.0F || cold.material != 2 ||
        focused || moving || looping || ScrollingSteps::sticky_layer(rt, i)) {
      sc.cache_dirty[i] = 1;
    }
    const bool own_effects = std::ranges::any_of(cold.effects, [&](const el::visual::Effect& effect) {
      return !vb.cached_root || (effect.kind != 1 && effect.kind != 2);
    });
    if (editing || own_effects) sc.cache_uncacheable[i] = 1;
    const bool interactive = vb.hover.a > 0.0F || vb.press.a > 0.0F || vb.hover_source || (node.cold && node.cold->handlers);
    if (interactive && node.path) {
      // The layer is drawn again whenever the hover or press amount it was drawn at changes.
      cache_layer::Hasher state;
      state.bits(rt.motion_.shown_amount(node.id, 73));
      state.bits(rt.motion_.shown_amount(node.id, 74));
      state.bits(0.0F);
      sc.cache_state[i] += state.h;
    }
    if (cold.pixels) {
      // An image its producer changed in place draws the layer around it again.
      const pixels::Signature seen = cold.pixels->signature();
      cache_layer::Hasher image;
      image.word(seen.id);
      image.word(seen.version);
      sc.cache_state[i] += image.h;
    }
    if (node.parented() && node.parent < i) {
      const std::uint32_t p = node.parent;
      sc.cache_state[p] += sc.cache_state[i];
      if (sc.cache_dirty[i] != 0 || vb.out_of_flow) sc.cache_dirty[p] = 1;
      if (sc.cache_uncacheable[i] != 0 || !cold.effects.empty()) sc.cache_uncacheable[p] = 1;
    }
  }
  cache_layer::Hasher sequence;
  sequence.word(rt.focus_.focused_path ? 1 : 0);
  if (rt.focus_.focused_path) sequence.text(*rt.focus_.focused_path);
  // Rings show only while the keyboard moved focus.
  sequence.word(rt.focus_.focus_visible ? 1 : 0);
  sequence.word(static_cast<std::uint64_t>(rt.window_.appearance));
  for (const color::Color& c : rt.window_.accent_colors) {
    for (const float f : {c.r, c.g, c.b, c.a}) sequence.bits(f);
  }
  sequence.bits(rt.window_.pixel_scale);
  // Scrolled content inside a cached layer moves without any node changing, so every scroll
  // state's offsets join the key; a sum, since the map's order is not stable.
  std::uint64_t a = 0;
  for (const auto& [id, state] : rt.scrolling_.scrolls) {
    cache_layer::Hasher one;
    one.word(id.value);
    one.word(std::bit_cast<std::uint64_t>(state.x));
    one.word(std::bit_cast<std::uint64_t>(state.y));
    one.word(state.pinned ? 1 : 0);
    a += one.h;
  }
  const std::uint64_t b = sequence.h;
  return std::rotl((a ^ std::rotl(b, 5)) * 0xd6f32ec63603fab9ULL, 5);
}

void PaintSteps::settle_cached_root(RuntimeCore& rt, types::NodeId id, float raster, bool dirty) {
  const auto found = rt.paint_.paint_scratch.caches.entries.find(id);
  if (found == rt.paint_.paint_scratch.caches.entries.end()) return;
  cache_layer::NodeCache& entry = found->second;
  if (dirty) entry.invalid = 1;
  if (entry.generation == rt.arena_.commit_count || std::fabs(raster - entry.content_scale) <= kSame) return;
  // A layer is painted at a new scale only once that scale has held for a tenth of a second.
  if (std::fabs(raster - entry.settle_scale) > kSame) {
    entry.settle_scale = raster;
    entry.settle_start = rt.clock_.now;
  }
  if (rt.clock_.now - entry.settle_start < kSettle) {
    entry.invalid = 1;
    rt.paint_.cache_settling = true;
  }
}

}  // namespace kivra::runtime
