// What the runtime's motion code asks of the arena as a whole: whether anything still moves,
// which nodes' motion cannot be seen, how far a container's live children reach, and the node
// clocks that time scales give.

#include <algorithm>
#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/motion/steps.hpp"

namespace kivra::runtime {

namespace {

using kivra_motion::props::PropId;

}  // namespace

bool growth_unsettled(const growth::GrowTrack& track) {
  return std::fabs(track.current - track.target) > 1.0F / 128.0F || std::fabs(track.velocity) > 0.5F ||
         track.edge > 0.01F;
}

bool scroller_moves(const types::ScrollState& s) {
  return s.gliding() || s.scrolling || s.y_velocity != 0.0F || s.x_velocity != 0.0F;
}

bool MotionSteps::is_moving(const RuntimeCore& rt) {
  if (!rt.flight_.launches.launched.empty() || !rt.flight_.text_flights.empty()) return true;
  if (std::ranges::any_of(rt.growth_.stacks, [](const auto& entry) { return entry.second.moving; })) return true;
  if (std::ranges::any_of(rt.growth_.grow_tracks, [](const auto& entry) { return growth_unsettled(entry.second); })) return true;
  if (std::ranges::any_of(rt.scrolling_.scrolls, [](const auto& entry) { return scroller_moves(entry.second); })) return true;
  // The scene's moving lanes: a node's pose and its flight's travel.
  return std::ranges::any_of(rt.arena_.nodes, [&rt](const types::Node& node) {
    return rt.motion_.scene.store.has_live_track(node.id, PropId{1}) || rt.motion_.scene.store.has_live_track(node.id, PropId{2}) ||
           rt.motion_.scene.store.has_live_track(node.id, PropId{11});
  });
}

std::vector<bool> MotionSteps::mark_tracked_ancestors(const RuntimeCore& rt) {
  const std::vector<std::uint8_t>& seen = rt.paint_.paint_scratch.visible;
  if (!rt.presence_.hide_unseen || seen.size() != rt.arena_.nodes.size() || rt.arena_.inherited.size() != rt.arena_.nodes.size()) return {};
  // A node shows something while it or anything under it met its clip.
  std::vector<std::uint8_t> shows = seen;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    if (seen[i] == 0) continue;
    for (std::uint32_t at = i; rt.arena_.nodes[at].parented() && rt.arena_.nodes[at].parent < at;) {
      at = rt.arena_.nodes[at].parent;
      if (shows[at] != 0) break;
      shows[at] = 1;
    }
  }
  std::vector<bool> out(rt.arena_.nodes.size());
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) out[i] = rt.arena_.inherited[i].opacity < 1.0F / 512.0F || shows[i] == 0;
  return out;
}

double MotionSteps::first_live_child(const RuntimeCore& rt, std::uint32_t n) {
  const types::Rect& box = rt.arena_.nodes[n].box;
  const double height = box.y1 - box.y0;
  std::optional<double> reach;
  for (std::uint32_t i = n + 1; i < rt.arena_.nodes.size() && rt.arena_.nodes[i].parented() && rt.arena_.nodes[i].parent >= n; ++i) {
    if (rt.arena_.nodes[i].parent != n) continue;
    const auto phase = rt.motion_.scene.phase(rt.arena_.nodes[i].id);
    if (!phase || phase->first == static_cast<std::uint32_t>(kivra_motion::scene::Phase::Leaving)) continue;
    // A growing child reaches as far as its growth has come.
    const auto grown = rt.growth_.grow_tracks.find(rt.arena_.nodes[i].id);
    const double child = grown != rt.growth_.grow_tracks.end() ? grown->second.current : rt.arena_.nodes[i].box.y1 - rt.arena_.nodes[i].box.y0;
    reach = std::max(reach.value_or(-INFINITY), (rt.arena_.nodes[i].box.y0 - box.y0) + child);
  }
  return reach ? *reach - height : -height;
}

void MotionSteps::apply_loop_tracks(RuntimeCore& rt, std::span<const types::Node> list, std::vector<float>& scales, bool reset) {
  if (scales.size() > list.size()) scales.resize(list.size());
  // While no node has a clock of its own and no node of the list asks for a scale, every scale
  // is 1 and every clock is already at it: the nodes' own scales answer without a lookup.
  // The committed list's flags answer for its nodes' scales when no node has its own clock.
  const auto at_one = [](float scale) { return scale == 1.0F; };
  const bool committed_at_one = list.data() == rt.arena_.nodes.data() && list.size() == rt.arena_.nodes.size() &&
                                (rt.commit_.apply_scratch.committed_flags & types::Node::own_clock) == 0;
  if (!rt.motion_.scene.store.any_node_clock() && std::ranges::all_of(scales, at_one) &&
      (reset || committed_at_one || std::ranges::all_of(list.subspan(scales.size()), at_one, &types::Node::time_scale))) {
    scales.resize(list.size(), 1.0F);
    return;
  }
  scales.reserve(list.size());
  for (auto i = static_cast<std::uint32_t>(scales.size()); i < list.size(); ++i) {
    const types::Node& node = list[i];
    float scale = reset ? 1.0F : node.time_scale;
    if (node.parented() && node.parent < scales.size()) scale *= scales[node.parent];
    scales.push_back(scale);
    if (reset && !rt.motion_.scene.contains(node.id)) continue;
    // A clock already at its scale is left alone: one lookup for the many nodes whose scale
    // holds from commit to commit, where setting it again would cost three.
    const float stored = std::isfinite(scale) ? std::max(scale, 0.0F) : 1.0F;
    if (rt.motion_.scene.store.node_time_scale(node.id) == stored) continue;
    const double before = rt.motion_.scene.store.node_time(node.id);
    rt.motion_.scene.store.set_node_time_scale(node.id, scale);
    const double jump = rt.motion_.scene.store.node_time(node.id) - before;
    if (jump == 0.0) continue;
    // What is timed on the node's clock moves with it, so that nothing shown jumps.
    if (const auto words = rt.motion_.reveal_states.find(node.id); words != rt.motion_.reveal_states.end()) {
      for (auto& word : words->second.words) word.second += jump;
    }
    if (const auto loop = rt.motion_.loops.find(node.id); loop != rt.motion_.loops.end()) loop->second.shift(jump);
  }
}

}  // namespace kivra::runtime
