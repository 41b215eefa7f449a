// Loops and keyframe sequences of elements: the commit starts, retimes and switches off each
// node's loop track on the node's own clock, and paint reads what the loop adds to the node's
// look this frame.

#include <algorithm>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

using kivra_motion::looping::LoopSpec;
using kivra_motion::looping::LoopTrack;

// The tags of the loops that fade the node (pulses, tables and sequences) and of sequences.
constexpr std::uint8_t kFirstOpacityLoop = 4;
constexpr std::uint8_t kSequence = 6;
constexpr std::uint8_t kSpin = 7;

}  // namespace

void RuntimeCore::sync_loop_tracks() {
  // Tracks of nodes that went go with them; the loops left catch up with the wall clock.
  if (!loops.empty()) std::erase_if(loops, [this](const auto& entry) { return !id_index.contains(entry.first); });
  tick_loop_clock();
  // Without a track, only a node with motion of its own may start one: a committed list none of
  // whose nodes has any is not walked.
  if (loops.empty() && (apply_scratch.committed_flags & types::Node::own_motion) == 0) return;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    // Loops and keyframes are motion of the element's own, which its node's flags note: the
    // elements of the other nodes are not read, nor the table asked while it is empty.
    const bool own_motion = (nodes[i].flags & types::Node::own_motion) != 0;
    if (!own_motion && loops.empty()) continue;
    const types::NodeId id = nodes[i].id;
    const el::El* e = own_motion ? painted_element(i) : nullptr;
    const bool carries = e != nullptr && e->rare && (e->rare->loop || e->rare->keyframes);
    const auto found = loops.find(id);
    if (!carries && found == loops.end()) continue;
    const double now = scene.store.node_time(id);
    if (!carries) {
      found->second.enabled(false, now);
      continue;
    }
    const LoopSpec spec = e->rare->loop ? *e->rare->loop : LoopSpec::sequence(*e->rare->keyframes);
    if (found == loops.end()) {
      // It begins with the frame this commit is shown in: the part of the step still to come
      // is on the node's clock as well.
      const double pending = unapplied_scene_delta * scene.store.node_time_scale(id);
      loops.emplace(id, LoopTrack::new_(spec, now + pending));
    } else {
      found->second.retime(spec, now);
      found->second.enabled(true, now);
    }
  }
}

void RuntimeCore::tick_loop_clock() {
  // The scene time the frame will show, against the runtime's clock: what the scene fell behind
  // (frames it skipped, idle time it did not take) adds up as lag, and once it passes a frame
  // at 30 Hz every loop but a sequence is moved on by it at once.
  constexpr double kMostLag = 1.0 / 30.0;
  const double shown = scene_time + unapplied_scene_delta;
  if (loop_clock.sampled) {
    loop_clock.lag =
        std::max(loop_clock.lag + (now - loop_clock.wall) * time_rate - (shown - loop_clock.scene), -kMostLag);
  }
  loop_clock.sampled = true;
  loop_clock.wall = now;
  loop_clock.scene = shown;
  if (loop_clock.lag <= kMostLag) return;
  const double lag = loop_clock.lag;
  loop_clock.lag = 0.0;
  for (auto& [id, track] : loops) {
    if (kivra_motion::looping::tag(track.spec.motion) != kSequence) track.start -= lag * scene.store.node_time_scale(id);
  }
}

RuntimeCore::LoopLook RuntimeCore::loop_look(types::NodeId id) const {
  const auto found = loops.find(id);
  if (found == loops.end()) return {};
  const LoopTrack& track = found->second;
  const double now = scene.store.node_time(id);
  // Loops held still show the pose they hold, as reduced motion does.
  const bool still = reduced_motion || loops_held;
  LoopLook look;
  look.runs = !loops_held && track.active(now);
  // A loop waiting out its delay needs no frames before it starts: the window wakes for it.
  if (!loops_held && !look.runs && track.pending_start(now) && time_rate > 0) {
    const float rate = scene.store.node_time_scale(id);
    if (rate > 0.0F) look.starts_in = (track.start - now) / rate / time_rate;
  }
  const std::uint8_t kind = kivra_motion::looping::tag(track.spec.motion);
  if (kind >= kFirstOpacityLoop && kind <= kSequence) look.opacity = track.sample_at(still, now, scene_time);
  if (kind == kSequence) {
    if (const auto pose = track.pose(still, now)) look.scale = pose->scale;
  }
  if (kind == kSpin) look.angle = track.sample_at(still, now, scene_time);
  return look;
}

void RuntimeCore::step_loop_offsets() {
  using kivra_motion::scene::kOffset;
  const bool still = reduced_motion || loops_held;
  for (const auto& [id, track] : loops) {
    const auto share = track.offset(still, scene.store.node_time(id));
    if (!share) continue;
    const auto at = id_index.find(id);
    if (at == id_index.end()) continue;
    const types::Node& node = nodes[at->second];
    const std::array<float, 2> target{node.box.width() * (*share)[0], node.box.height() * (*share)[1]};
    const kivra_motion::props::PropId property{kOffset};
    const std::array<float, 2> current = scene.value<std::array<float, 2>>(id, property).value_or(std::array{0.0F, 0.0F});
    if (current == target) continue;
    // A short critically damped spring: the node keeps to the loop's path without a jump when
    // the loop starts, retimes or fades out.
    scene.animate(id, property, kivra_motion::scene::kFrameUnit, kivra_motion::scene::spring_spec(0.05F, 0.0F), target);
  }
}

}  // namespace kivra::runtime
