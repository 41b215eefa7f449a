// The runtime's looks into its own motion state: whether a node or its ancestors move (the hover
// holds while they do), whether a node's own motion runs, and the growth tracks' motion step.

#include <cmath>

#include "kivra/runtime/motion/motion_props.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/motion/steps.hpp"

namespace kivra::runtime {

namespace {

using kivra_motion::props::PropId;

// A scroll container moves while it glides, coasts or relaxes its slack.
bool scroll_in_motion(const types::ScrollState& st) {
  return st.gliding() || st.scrolling || st.slack.running || st.y_velocity != 0.0F || st.x_velocity != 0.0F;
}

// The growth spec of a committed node that animates its height: kind 0 follows with the
// speed-limited spring, kind 1 streams; kind 2 takes every new height at once.
const el::GrowthSpec* growth_of(const BuiltNode& built) {
  const el::El& e = built.element();
  return e.rare && e.rare->growth_spec ? &*e.rare->growth_spec : nullptr;
}

}  // namespace

// A spec without a duration takes the track's default spring.
growth::Params RuntimeCore::growth_params(const el::GrowthSpec& spec) {
  growth::Params p;
  if (spec.first > 0.0F) p.duration = spec.first;
  if (spec.second > -1.0F && spec.second < 1.0F) p.bounce = spec.second;
  return p;
}

bool MotionSteps::moves_with_ancestors(const RuntimeCore& rt, std::uint32_t node) {
  for (std::uint32_t at = node; at < rt.arena_.nodes.size();) {
    const types::NodeId id = rt.arena_.nodes[at].id;
    for (const std::uint16_t prop : {1, 2, 11}) {
      if (rt.motion_.scene.store.has_live_track(id, PropId{prop})) return true;
    }
    if (const auto g = rt.growth_.grow_tracks.find(id); g != rt.growth_.grow_tracks.end() && !g->second.at_rest()) return true;
    if (const auto s = rt.scrolling_.scrolls.find(id); s != rt.scrolling_.scrolls.end() && scroll_in_motion(s->second)) return true;
    if (!rt.arena_.nodes[at].parented() || rt.arena_.nodes[at].parent >= at) break;
    at = rt.arena_.nodes[at].parent;
  }
  return false;
}

bool records::Motion::node_moving(types::NodeId id) const {
  return node_moving(id, scene.store.is_node_animating(id));
}

bool records::Motion::node_moving(types::NodeId id, bool any_live_track) const {
  // Most nodes run no track at all; one question answers that before the per-property ones.
  // The moving properties and the springing pose's, asked in one walk of the node's tracks.
  static constexpr kivra_motion::props::PropSet kMoving =
      kivra_motion::props::PropSet{1, 11, 10, 2, 3, 79, 89, 4} | props::kSpringingPose;
  if (any_live_track && scene.store.has_live_track_among(id, kMoving)) return true;
  if (loops_held || loops.empty()) return false;
  const auto loop = loops.find(id);
  return loop != loops.end() && loop->second.active(scene.store.node_time(id));
}

bool MotionSteps::step_growth(RuntimeCore& rt, float dt) {
  const auto committed = static_cast<std::uint32_t>(std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size()));
  // Every growth element's content height goes into its track; tracks of nodes that went go too.
  bool any = false;
  for (std::uint32_t i = 0; i < committed; ++i) {
    // The node's flags name a growth element without a read of the element.
    if ((rt.arena_.nodes[i].flags & types::Node::row_stack) == 0) continue;
    const el::GrowthSpec* spec = growth_of(rt.commit_.retained_tree.nodes[i]);
    if (spec == nullptr || rt.arena_.nodes[i].leaving) continue;
    any = true;
    const float height = rt.arena_.nodes[i].box.height();
    const bool streaming = spec->kind == 1;
    auto [at, fresh] = rt.growth_.grow_tracks.try_emplace(rt.arena_.nodes[i].id, growth::GrowTrack::at(height, 0.0F, streaming, false));
    growth::GrowTrack& track = at->second;
    track.set_kind(streaming, false, growth::OwnSpring{});
    // The stack's record: a new height is a change, and the growth waits for the slack to take
    // it. A change holds through steps in which no time passes, so that the next scroll step
    // with time still sees it.
    types::Stack& stack = rt.growth_.stacks[rt.arena_.nodes[i].id];
    const float grown = fresh ? 0.0F : height - track.target;
    const bool changed = std::fabs(grown) > 0.0001F;
    stack.changed = changed || (stack.changed && dt <= 0.0F);
    if (changed) stack.growth += grown;
    if (fresh) continue;
    if (spec->kind == 2 || rt.window_.reduced_motion) {
      // Without motion the track rests at each new height.
      if (track.target != height || !track.at_rest()) track = growth::GrowTrack::at(height, 0.0F, streaming, false);
      continue;
    }
    if (changed) track.min_duration = rt.growth_params(*spec).duration;
    track.retarget(height);
  }
  if (!any) {
    rt.growth_.grow_tracks.clear();
    rt.growth_.stacks.clear();
    rt.growth_.grow_carry = 0.0;
    return false;
  }
  const auto gone = [&](const auto& entry) {
    const auto at = rt.arena_.id_index.find(entry.first);
    return at == rt.arena_.id_index.end() || at->second >= committed || growth_of(rt.commit_.retained_tree.nodes[at->second]) == nullptr;
  };
  std::erase_if(rt.growth_.grow_tracks, gone);
  std::erase_if(rt.growth_.stacks, gone);
  // Whole steps of 1/240 s, at most 240 in one frame, the rest carried to the next.
  rt.growth_.grow_carry += std::max(dt, 0.0F);
  int steps = 0;
  while (rt.growth_.grow_carry >= growth::kStep && steps < 240) {
    rt.growth_.grow_carry -= growth::kStep;
    ++steps;
  }
  if (steps == 240) rt.growth_.grow_carry = 0.0;
  bool moving = false;
  for (auto& [id, track] : rt.growth_.grow_tracks) {
    const auto at = rt.arena_.id_index.find(id);
    const growth::Params params = rt.growth_params(*growth_of(rt.commit_.retained_tree.nodes[at->second]));
    for (int k = 0; k < steps && !track.at_rest(); ++k) track.step(params, false);
    // The lift a hold handed over is taken out of the track.
    track.lifted_total = 0.0F;
    moving = moving || !track.at_rest();
    rt.growth_.stacks[id].moving = !track.at_rest();
  }
  return moving;
}

}  // namespace kivra::runtime
