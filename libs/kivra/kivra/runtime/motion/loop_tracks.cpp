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
  if (!motion_.loops.empty()) std::erase_if(motion_.loops, [this](const auto& entry) { return !arena_.id_index.contains(entry.first); });
  tick_loop_clock();
  // Without a track, only a node with motion of its own may start one: a committed list none of
  // whose nodes has any is not walked.
  if (motion_.loops.empty() && (commit_.apply_scratch.committed_flags & types::Node::own_motion) == 0) return;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    // Loops and keyframes are motion of the element's own, which its node's flags note: the
    // elements of the other nodes are not read, nor the table asked while it is empty.
    const bool own_motion = (arena_.nodes[i].flags & types::Node::own_motion) != 0;
    if (!own_motion && motion_.loops.empty()) continue;
    const types::NodeId id = arena_.nodes[i].id;
    const el::El* e = own_motion ? painted_element(i) : nullptr;
    const bool carries = e != nullptr && e->rare && (e->rare->loop || e->rare->keyframes);
    const auto found = motion_.loops.find(id);
    if (!carries && found == motion_.loops.end()) continue;
    const double now = motion_.scene.store.node_time(id);
    if (!carries) {
      found->second.enabled(false, now);
      continue;
    }
    const LoopSpec spec = e->rare->loop ? *e->rare->loop : LoopSpec::sequence(*e->rare->keyframes);
    if (found == motion_.loops.end()) {
      // It begins with the frame this commit is shown in: the part of the step still to come
      // is on the node's clock as well.
      const double pending = clock_.unapplied_scene_delta * motion_.scene.store.node_time_scale(id);
      motion_.loops.emplace(id, LoopTrack::new_(spec, now + pending));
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
  const double shown = clock_.scene_time + clock_.unapplied_scene_delta;
  if (motion_.loop_clock.sampled) {
    motion_.loop_clock.lag =
        std::max(motion_.loop_clock.lag + (clock_.now - motion_.loop_clock.wall) * clock_.time_rate - (shown - motion_.loop_clock.scene), -kMostLag);
  }
  motion_.loop_clock.sampled = true;
  motion_.loop_clock.wall = clock_.now;
  motion_.loop_clock.scene = shown;
  if (motion_.loop_clock.lag <= kMostLag) return;
  const double lag = motion_.loop_clock.lag;
  motion_.loop_clock.lag = 0.0;
  for (auto& [id, track] : motion_.loops) {
    if (kivra_motion::looping::tag(track.spec.motion) != kSequence) track.start -= lag * motion_.scene.store.node_time_scale(id);
  }
}

RuntimeCore::LoopLook RuntimeCore::loop_look(types::NodeId id) const {
  const auto found = motion_.loops.find(id);
  if (found == motion_.loops.end()) return {};
  const LoopTrack& track = found->second;
  const double now = motion_.scene.store.node_time(id);
  // Loops held still show the pose they hold, as reduced motion does.
  const bool still = window_.reduced_motion || motion_.loops_held;
  LoopLook look;
  look.runs = !motion_.loops_held && track.active(now);
  // A loop waiting out its delay needs no frames before it starts: the window wakes for it.
  if (!motion_.loops_held && !look.runs && track.pending_start(now) && clock_.time_rate > 0) {
    const float rate = motion_.scene.store.node_time_scale(id);
    if (rate > 0.0F) look.starts_in = (track.start - now) / rate / clock_.time_rate;
  }
  const std::uint8_t kind = kivra_motion::looping::tag(track.spec.motion);
  if (kind >= kFirstOpacityLoop && kind <= kSequence) look.opacity = track.sample_at(still, now, clock_.scene_time);
  if (kind == kSequence) {
    if (const auto pose = track.pose(still, now)) look.scale = pose->scale;
  }
  if (kind == kSpin) look.angle = track.sample_at(still, now, clock_.scene_time);
  return look;
}

void RuntimeCore::step_loop_offsets() {
  using kivra_motion::scene::kOffset;
  const bool still = window_.reduced_motion || motion_.loops_held;
  for (const auto& [id, track] : motion_.loops) {
    const auto share = track.offset(still, motion_.scene.store.node_time(id));
    if (!share) continue;
    const auto at = arena_.id_index.find(id);
    if (at == arena_.id_index.end()) continue;
    const types::Node& node = arena_.nodes[at->second];
    const std::array<float, 2> target{node.box.width() * (*share)[0], node.box.height() * (*share)[1]};
    const kivra_motion::props::PropId property{kOffset};
    const std::array<float, 2> current = motion_.scene.value<std::array<float, 2>>(id, property).value_or(std::array{0.0F, 0.0F});
    if (current == target) continue;
    // A short critically damped spring: the node keeps to the loop's path without a jump when
    // the loop starts, retimes or fades out.
    motion_.scene.animate(id, property, kivra_motion::scene::kFrameUnit, kivra_motion::scene::spring_spec(0.05F, 0.0F), target);
  }
}

}  // namespace kivra::runtime
