// Loops and keyframe sequences of elements: the commit starts, retimes and switches off each
// node's loop track on the node's own clock, and paint reads what the loop adds to the node's
// look this frame.

#include <algorithm>

#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

using kivra_motion::looping::LoopSpec;
using kivra_motion::looping::LoopTrack;

// The tags of the loops that fade the node (pulses, tables and sequences) and of sequences.
constexpr std::uint8_t kFirstOpacityLoop = 4;
constexpr std::uint8_t kSequence = 6;
constexpr std::uint8_t kSpin = 7;

}  // namespace

void MotionSteps::sync_loop_tracks(RuntimeCore& rt) {
  // Tracks of nodes that went go with them; the loops left catch up with the wall clock.
  if (!rt.motion_.loops.empty()) std::erase_if(rt.motion_.loops, [&rt](const auto& entry) { return !rt.arena_.id_index.contains(entry.first); });
  MotionSteps::tick_loop_clock(rt);
  // Without a track, only a node with motion of its own may start one: a committed list none of
  // whose nodes has any is not walked.
  if (rt.motion_.loops.empty() && (rt.commit_.apply_scratch.committed_flags & types::Node::own_motion) == 0) return;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    // Loops and keyframes are motion of the element's own, which its node's flags note: the
    // elements of the other nodes are not read, nor the table asked while it is empty.
    const bool own_motion = (rt.arena_.nodes[i].flags & types::Node::own_motion) != 0;
    if (!own_motion && rt.motion_.loops.empty()) continue;
    const types::NodeId id = rt.arena_.nodes[i].id;
    const el::El* e = own_motion ? NodeSteps::painted_element(rt, i) : nullptr;
    const bool carries = e != nullptr && e->rare && (e->rare->loop || e->rare->keyframes);
    const auto found = rt.motion_.loops.find(id);
    if (!carries && found == rt.motion_.loops.end()) continue;
    const double now = rt.motion_.scene.store.node_time(id);
    if (!carries) {
      found->second.enabled(false, now);
      continue;
    }
    const LoopSpec spec = e->rare->loop ? *e->rare->loop : LoopSpec::sequence(*e->rare->keyframes);
    if (found == rt.motion_.loops.end()) {
      // It begins with the frame this commit is shown in: the part of the step still to come
      // is on the node's clock as well.
      const double pending = rt.clock_.unapplied_scene_delta * rt.motion_.scene.store.node_time_scale(id);
      rt.motion_.loops.emplace(id, LoopTrack::new_(spec, now + pending));
    } else {
      found->second.retime(spec, now);
      found->second.enabled(true, now);
    }
  }
}

void MotionSteps::tick_loop_clock(RuntimeCore& rt) {
  // The scene time the frame will show, against the runtime's clock: what the scene fell behind
  // (frames it skipped, idle time it did not take) adds up as lag, and once it passes a frame
  // at 30 Hz every loop but a sequence is moved on by it at once.
  constexpr double kMostLag = 1.0 / 30.0;
  const double shown = rt.clock_.scene_time + rt.clock_.unapplied_scene_delta;
  if (rt.motion_.loop_clock.sampled) {
    rt.motion_.loop_clock.lag =
        std::max(rt.motion_.loop_clock.lag + (rt.clock_.now - rt.motion_.loop_clock.wall) * rt.clock_.time_rate - (shown - rt.motion_.loop_clock.scene), -kMostLag);
  }
  rt.motion_.loop_clock.sampled = true;
  rt.motion_.loop_clock.wall = rt.clock_.now;
  rt.motion_.loop_clock.scene = shown;
  if (rt.motion_.loop_clock.lag <= kMostLag) return;
  const double lag = rt.motion_.loop_clock.lag;
  rt.motion_.loop_clock.lag = 0.0;
  for (auto& [id, track] : rt.motion_.loops) {
    if (kivra_motion::looping::tag(track.spec.motion) != kSequence) track.start -= lag * rt.motion_.scene.store.node_time_scale(id);
  }
}

RuntimeCore::LoopLook MotionSteps::loop_look(const RuntimeCore& rt, types::NodeId id) {
  const auto found = rt.motion_.loops.find(id);
  if (found == rt.motion_.loops.end()) return {};
  const LoopTrack& track = found->second;
  const double now = rt.motion_.scene.store.node_time(id);
  // Loops held still show the pose they hold, as reduced motion does.
  const bool still = rt.window_.reduced_motion || rt.motion_.loops_held;
  RuntimeCore::LoopLook look;
  look.runs = !rt.motion_.loops_held && track.active(now);
  // A loop waiting out its delay needs no frames before it starts: the window wakes for it.
  if (!rt.motion_.loops_held && !look.runs && track.pending_start(now) && rt.clock_.time_rate > 0) {
    const float rate = rt.motion_.scene.store.node_time_scale(id);
    if (rate > 0.0F) look.starts_in = (track.start - now) / rate / rt.clock_.time_rate;
  }
  const std::uint8_t kind = kivra_motion::looping::tag(track.spec.motion);
  if (kind >= kFirstOpacityLoop && kind <= kSequence) look.opacity = track.sample_at(still, now, rt.clock_.scene_time);
  if (kind == kSequence) {
    if (const auto pose = track.pose(still, now)) look.scale = pose->scale;
  }
  if (kind == kSpin) look.angle = track.sample_at(still, now, rt.clock_.scene_time);
  return look;
}

void MotionSteps::step_loop_offsets(RuntimeCore& rt) {
  using kivra_motion::scene::kOffset;
  const bool still = rt.window_.reduced_motion || rt.motion_.loops_held;
  for (const auto& [id, track] : rt.motion_.loops) {
    const auto share = track.offset(still, rt.motion_.scene.store.node_time(id));
    if (!share) continue;
    const auto at = rt.arena_.id_index.find(id);
    if (at == rt.arena_.id_index.end()) continue;
    const types::Node& node = rt.arena_.nodes[at->second];
    const std::array<float, 2> target{node.box.width() * (*share)[0], node.box.height() * (*share)[1]};
    const kivra_motion::props::PropId property{kOffset};
    const std::array<float, 2> current = rt.motion_.scene.value<std::array<float, 2>>(id, property).value_or(std::array{0.0F, 0.0F});
    if (current == target) continue;
    // A short critically damped spring: the node keeps to the loop's path without a jump when
    // the loop starts, retimes or fades out.
    rt.motion_.scene.animate(id, property, kivra_motion::scene::kFrameUnit, kivra_motion::scene::spring_spec(0.05F, 0.0F), target);
  }
}

}  // namespace kivra::runtime
