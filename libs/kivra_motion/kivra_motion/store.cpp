#include "kivra_motion/store.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/panic.hpp"

namespace kivra_motion::store {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr easing::CubicBezier kEaseInOut{0.42F, 0.0F, 0.58F, 1.0F};
// A lane carries the primary segment and at most this many extras.
constexpr int kMaxExtras = 7;

bool is_decay(const layer::Layer& l) { return std::holds_alternative<layer::Decay>(l); }
bool is_instant(const layer::Layer& l) { return std::holds_alternative<layer::Instant>(l); }

}  // namespace

// ---- Tracks ----------------------------------------------------------------------------------

void AnimationStore::check_track(std::uint32_t track) const {
  if (track >= meta_.size()) value::index_fault(meta_.size(), track);
}

bool AnimationStore::track_queued(TrackId id) const {
  if (!valid(id)) return false;
  for (std::uint32_t lane = lane_base_[id.index]; lane < lane_base_[id.index] + lane_count_[id.index]; ++lane) {
    if (first_pending_[lane] != kNone) return true;
  }
  return false;
}

bool AnimationStore::valid(TrackId id) const {
  return id.index < meta_.size() && meta_[id.index].alive && meta_[id.index].generation == id.generation;
}

std::optional<std::uint32_t> AnimationStore::track_of(NodeId node, PropId property) const {
  const std::uint32_t* found = tracks_.find(Key{node, property});
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<std::uint32_t> AnimationStore::find(NodeId node, PropId property) const { return track_of(node, property); }

void AnimationStore::check_lanes(std::uint32_t track, std::size_t n) const {
  check_track(track);
  if (lane_count_[track] == n) return;
  const Meta& m = meta_[track];
  base::fatal("\tproperty PropId(" + std::to_string(m.property.value) + ") of NodeId(" + std::to_string(m.node.value) +
              ") was created with " + std::to_string(lane_count_[track]) + " lanes, used with " + std::to_string(n));
}

std::uint32_t AnimationStore::ensure(NodeId node, PropId property, std::uint8_t unit, std::span<const float> initial,
                                     std::size_t n) {
  if (const auto found = track_of(node, property)) {
    check_lanes(*found, n);
    return *found;
  }
  if (!(n > 0 && n <= MAX_LANES)) base::fatal("assertion failed: n > 0 && n <= MAX_LANES");
  if (initial.size() < n) value::index_fault(initial.size(), n - 1);
  std::uint32_t base = 0;
  if (!free_blocks_[n].empty()) {
    base = free_blocks_[n].back();
    free_blocks_[n].pop_back();
  } else {
    base = static_cast<std::uint32_t>(target_.size());
    const std::size_t size = target_.size() + n;
    target_.resize(size);
    value_.resize(size);
    velocity_.resize(size);
    primary_.resize(size);
    first_extra_.resize(size, kNone);
    first_pending_.resize(size, kNone);
    layer_.resize(size, layer::Instant{});
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t lane = base + i;
    target_[lane] = value_[lane] = initial[i];
    velocity_[lane] = 0.0F;
    primary_[lane] = layer::Segment{};
    first_extra_[lane] = kNone;
    first_pending_[lane] = kNone;
    layer_[lane] = layer::Instant{};
  }
  std::uint32_t track = 0;
  std::uint32_t generation = 0;
  if (!free_tracks_.empty()) {
    track = free_tracks_.back();
    free_tracks_.pop_back();
    generation = meta_[track].generation + 1;
  } else {
    track = static_cast<std::uint32_t>(meta_.size());
    lane_base_.push_back(0);
    lane_count_.push_back(0);
    ends_at_.push_back(-kInf);
    next_start_.push_back(kInf);
    active_pos_.push_back(kNone);
    meta_.emplace_back();
    clock_.push_back(0);
    idle_.push_back(false);
  }
  const std::uint32_t* newest = newest_.find(node);
  meta_[track] = Meta{node, 0, generation, newest ? *newest : kNone, property, unit, true};
  lane_base_[track] = base;
  lane_count_[track] = static_cast<std::uint8_t>(n);
  ends_at_[track] = -kInf;
  next_start_[track] = kInf;
  active_pos_[track] = kNone;
  const std::uint32_t* clock = node_clock_.find(node);
  clock_[track] = clock ? *clock : 0;
  idle_[track] = false;
  tracks_.insert_or_assign(Key{node, property}, track);
  newest_.insert_or_assign(node, track);
  ++links_;
  return track;
}

std::span<const float> AnimationStore::lanes_of(const std::vector<float>& field, std::uint32_t track) const {
  return std::span<const float>(field).subspan(lane_base_[track], lane_count_[track]);
}

// ---- Lanes -----------------------------------------------------------------------------------

float AnimationStore::threshold(std::uint8_t unit) const {
  const float length = 1.0F / (128.0F * std::max(pixel_scale_, 1.0F));
  switch (unit) {
    case 0:
    case 4:
    case 6:
    case 8:
      return length;
    case 1:
    case 2:
    case 7:
      return 0.00001F;
    case 3:
    case 5:
      return 1.0F / 1024.0F;
    default:
      return 0.0001F;
  }
}

std::pair<float, float> AnimationStore::sample_lane(std::uint32_t lane, double t) const {
  auto [offset, velocity] = primary_[lane].sample(t);
  float value = target_[lane] + offset;
  for (std::uint32_t e = first_extra_[lane]; e != kNone; e = extras_[e].next) {
    const auto [o, v] = extras_[e].segment.sample(t);
    value += o;
    velocity += v;
  }
  return {value, velocity};
}

float AnimationStore::final_target(std::uint32_t lane) const {
  std::uint32_t last = kNone;
  for (std::uint32_t p = first_pending_[lane]; p != kNone; p = pending_[p].next) last = p;
  return last == kNone ? target_[lane] : pending_[last].target;
}

void AnimationStore::free_extras(std::uint32_t lane) {
  std::uint32_t e = first_extra_[lane];
  while (e != kNone) {
    const std::uint32_t next = extras_[e].next;
    extras_[e].next = free_extra_;
    free_extra_ = e;
    e = next;
  }
  first_extra_[lane] = kNone;
}

void AnimationStore::free_pending(std::uint32_t lane) {
  std::uint32_t p = first_pending_[lane];
  while (p != kNone) {
    const std::uint32_t next = pending_[p].next;
    pending_[p].next = free_pending_;
    free_pending_ = p;
    p = next;
  }
  first_pending_[lane] = kNone;
}

void AnimationStore::settle_lane(std::uint32_t lane) {
  free_extras(lane);
  primary_[lane] = layer::Segment{};
  value_[lane] = target_[lane];
  velocity_[lane] = 0.0F;
}

void AnimationStore::set_raw(std::uint32_t track, std::span<const float> lanes) {
  ++writes_;
  ++edits_;
  check_track(track);
  if (lanes.size() > lane_count_[track]) value::index_fault(lane_count_[track], lanes.size() - 1);
  const std::uint32_t base = lane_base_[track];
  for (std::uint32_t i = 0; i < lanes.size(); ++i) {
    const std::uint32_t lane = base + i;
    free_pending(lane);
    free_extras(lane);
    primary_[lane] = layer::Segment{};
    target_[lane] = value_[lane] = lanes[i];
    velocity_[lane] = 0.0F;
    layer_[lane] = layer::Instant{};
  }
  ends_at_[track] = -kInf;
  next_start_[track] = kInf;
  if (meta_[track].token != 0) emit_completed(track, std::exchange(meta_[track].token, 0), false);
  deactivate(track);
  changed_in_.push_back(track_id(track));
}

void AnimationStore::start_lane(std::uint32_t lane, const layer::Layer& layer, std::uint8_t blend, double now,
                                float target, std::optional<float> velocity, float epsilon, float velocity_epsilon) {
  const auto [y, u] = sample_lane(lane, now);
  layer_[lane] = layer;
  if (is_instant(layer)) {
    free_extras(lane);
    primary_[lane] = layer::Segment{};
    target_[lane] = target;
    return;
  }
  if (const auto* decay = std::get_if<layer::Decay>(&layer)) {
    const float w = velocity.value_or(u);
    free_extras(lane);
    target_[lane] = y + w / std::fmax(decay->rate, 0.001F);
    primary_[lane] = layer::start(layer, now, y - target_[lane], w, epsilon, velocity_epsilon);
    return;
  }
  if (blend != 2) {
    free_extras(lane);
    target_[lane] = target;
    primary_[lane] = layer::start(layer, now, y - target, velocity.value_or(u), epsilon, velocity_epsilon);
    return;
  }
  const float old = target_[lane];
  target_[lane] = target;
  const layer::Segment seg =
      layer::start(layer, now, old - target, velocity ? *velocity - u : 0.0F, epsilon, velocity_epsilon);
  if (seg.kind == 0) return;
  if (primary_[lane].kind == 0 || primary_[lane].end <= now) {
    primary_[lane] = seg;
    return;
  }
  int extras = 0;
  for (std::uint32_t e = first_extra_[lane]; e != kNone; e = extras_[e].next) ++extras;
  if (extras < kMaxExtras) {
    std::uint32_t slot = free_extra_;
    if (slot != kNone) {
      free_extra_ = extras_[slot].next;
      extras_[slot] = Extra{seg, first_extra_[lane]};
    } else {
      slot = static_cast<std::uint32_t>(extras_.size());
      extras_.push_back(Extra{seg, first_extra_[lane]});
    }
    first_extra_[lane] = slot;
    return;
  }
  // Too many running segments: fold them into one that starts from where the lane is now.
  auto [y2, u2] = sample_lane(lane, now);
  const auto [o, v] = seg.sample(now);
  y2 += o;
  u2 += v;
  free_extras(lane);
  primary_[lane] = layer::start(layer_[lane], now, y2 - target, u2, 0.0001F, 0.001F);
}

void AnimationStore::push_pending(std::uint32_t lane, const Pending& pending) {
  std::uint32_t slot = free_pending_;
  if (slot != kNone) {
    free_pending_ = pending_[slot].next;
    pending_[slot] = pending;
  } else {
    slot = static_cast<std::uint32_t>(pending_.size());
    pending_.push_back(pending);
  }
  // After every start due at or before it, so equal times keep the order of queuing.
  std::uint32_t* link = &first_pending_[lane];
  while (*link != kNone && pending_[*link].at <= pending.at) link = &pending_[*link].next;
  pending_[slot].next = *link;
  *link = slot;
}

void AnimationStore::start_due(std::uint32_t track, double now) {
  const float epsilon = threshold(meta_[track].unit);
  const std::uint32_t base = lane_base_[track];
  for (std::uint32_t i = 0; i < lane_count_[track]; ++i) {
    const std::uint32_t lane = base + i;
    while (first_pending_[lane] != kNone && pending_[first_pending_[lane]].at <= now) {
      const std::uint32_t p = first_pending_[lane];
      const Pending due = pending_[p];
      first_pending_[lane] = due.next;
      pending_[p].next = free_pending_;
      free_pending_ = p;
      const std::optional<float> velocity = std::isnan(due.velocity) ? std::nullopt : std::optional(due.velocity);
      start_lane(lane, due.layer, due.blend, now, due.target, velocity, epsilon, 10.0F * epsilon);
    }
  }
  refresh_times(track);
}

void AnimationStore::refresh_times(std::uint32_t track) {
  double ends = -kInf;
  double next = kInf;
  const std::uint32_t base = lane_base_[track];
  for (std::uint32_t i = 0; i < lane_count_[track]; ++i) {
    const std::uint32_t lane = base + i;
    if (primary_[lane].kind != 0) ends = std::fmax(ends, primary_[lane].end);
    for (std::uint32_t e = first_extra_[lane]; e != kNone; e = extras_[e].next) {
      ends = std::fmax(ends, extras_[e].segment.end);
    }
    if (first_pending_[lane] != kNone) next = std::fmin(next, pending_[first_pending_[lane]].at);
  }
  ends_at_[track] = ends;
  next_start_[track] = next;
}

void AnimationStore::activate(std::uint32_t track) {
  if (active_pos_[track] != kNone) return;
  active_pos_[track] = static_cast<std::uint32_t>(active_.size());
  active_.push_back(track);
  const NodeId node = meta_[track].node;
  if (active_.size() == 1) {
    active_low_ = active_high_ = node;
  } else {
    active_low_ = std::min(active_low_, node);
    active_high_ = std::max(active_high_, node);
  }
}

void AnimationStore::renew_active_bounds() {
  if (active_.empty()) return;
  active_low_ = active_high_ = meta_[active_.front()].node;
  for (const std::uint32_t track : active_) {
    active_low_ = std::min(active_low_, meta_[track].node);
    active_high_ = std::max(active_high_, meta_[track].node);
  }
}

void AnimationStore::deactivate(std::uint32_t track) {
  const std::uint32_t pos = active_pos_[track];
  if (pos == kNone) return;
  const std::uint32_t last = active_.back();
  active_[pos] = last;
  active_pos_[last] = pos;
  active_.pop_back();
  active_pos_[track] = kNone;
}

void AnimationStore::emit_completed(std::uint32_t track, std::uint64_t token, bool finished) {
  events_.emplace_back(Completed{finished, meta_[track].property, token, meta_[track].node});
}

void AnimationStore::commit_scheduled(std::uint32_t track, std::uint64_t token) {
  if (meta_[track].token != 0) emit_completed(track, meta_[track].token, false);
  meta_[track].token = token;
  idle_[track] = false;
  refresh_times(track);
  activate(track);
}

bool AnimationStore::animate_raw(std::uint32_t track, std::span<const float> targets, curve::Anim& anim,
                                 std::optional<std::span<const float>> velocities) {
  ++writes_;
  ++edits_;
  check_track(track);
  const double now = clock_time(clock_[track]);
  if (next_start_[track] <= now) start_due(track, now);
  const std::uint8_t unit = meta_[track].unit;
  if (reduced_motion_ && !is_decay(anim.layer) && !is_instant(anim.layer)) {
    if (unit == 3 || unit == 5 || unit == 7) {
      anim.layer = layer::Eased{0.18F, kEaseInOut};
    } else if (unit <= 6) {
      anim.layer = layer::Instant{};
    }
  }
  const float epsilon = threshold(unit);
  const float velocity_epsilon = 10.0F * epsilon;
  const std::uint8_t blend =
      anim.blend != 0 ? anim.blend : (std::holds_alternative<layer::Eased>(anim.layer) ? std::uint8_t{2} : std::uint8_t{1});
  if (targets.size() != lane_count_[track]) value::index_fault(lane_count_[track], targets.size());
  if (velocities && velocities->size() < targets.size()) value::index_fault(velocities->size(), targets.size() - 1);
  bool any = false;
  const std::uint32_t base = lane_base_[track];
  for (std::uint32_t i = 0; i < targets.size(); ++i) {
    const std::uint32_t lane = base + i;
    std::optional<float> velocity;
    if (velocities) {
      velocity = (*velocities)[i];
    } else if (anim.velocity_mode == 2) {
      velocity = anim.velocity;
    } else if (anim.velocity_mode == 1) {
      velocity = 0.0F;
    } else if (!is_decay(anim.layer) && final_target(lane) == targets[i]) {
      continue;
    }
    free_pending(lane);
    any = true;
    if (anim.delay > 0.0F) {
      push_pending(lane, Pending{anim.layer, now + static_cast<double>(anim.delay), targets[i],
                                 velocity.value_or(std::numeric_limits<float>::quiet_NaN()), kNone, blend});
      continue;
    }
    const bool measure = retarget_stats && unit == 0 && std::holds_alternative<spring::Spring>(anim.layer) &&
                         !velocity && primary_[lane].end > now;
    const float before = measure ? sample_lane(lane, now).second : 0.0F;
    start_lane(lane, anim.layer, blend, now, targets[i], velocity, epsilon, velocity_epsilon);
    if (measure) {
      ++retarget_stats->count;
      retarget_stats->largest_jump =
          std::fmax(retarget_stats->largest_jump, std::fabs(sample_lane(lane, now).second - before));
    }
  }
  if (any) {
    commit_scheduled(track, anim.token);
    return true;
  }
  if (anim.token != 0) {
    if (active_pos_[track] != kNone) {
      if (meta_[track].token != 0) emit_completed(track, meta_[track].token, false);
      meta_[track].token = anim.token;
    } else {
      emit_completed(track, anim.token, true);
    }
  }
  return false;
}

// ---- The frame step ----------------------------------------------------------------------------

void AnimationStore::tick() {
  ++writes_;
  // A tick with no track to advance changes no value.
  if (!active_.empty()) ++edits_;
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, events_.size())));
  changed_out_.clear();
  for (const TrackId id : changed_in_) {
    if (valid(id)) changed_out_.push_back(id);
  }
  changed_in_.clear();
  std::size_t pos = 0;
  while (pos < active_.size()) {
    const std::uint32_t track = active_[pos];
    const std::uint32_t clock = clock_[track];
    const double now = clock_time(clock);
    const bool paused = clock != 0 && clocks_[clock].scale == 0.0F;
    const bool idle = paused || (now >= ends_at_[track] && next_start_[track] > now);
    if (idle && idle_[track]) {
      ++pos;
      continue;
    }
    idle_[track] = idle;
    changed_out_.push_back(track_id(track));
    if (next_start_[track] <= now) start_due(track, now);
    const std::uint32_t base = lane_base_[track];
    const std::uint32_t count = lane_count_[track];
    bool extras = false;
    for (std::uint32_t lane = base; lane < base + count; ++lane) {
      const auto [offset, velocity] = primary_[lane].sample(now);
      value_[lane] = target_[lane] + offset;
      velocity_[lane] = velocity;
      extras = extras || first_extra_[lane] != kNone;
    }
    if (extras) {
      for (std::uint32_t lane = base; lane < base + count; ++lane) {
        std::uint32_t* link = &first_extra_[lane];
        while (*link != kNone) {
          const std::uint32_t e = *link;
          if (extras_[e].segment.end <= now) {
            *link = extras_[e].next;
            extras_[e].next = free_extra_;
            free_extra_ = e;
            continue;
          }
          const auto [o, v] = extras_[e].segment.sample(now);
          value_[lane] += o;
          velocity_[lane] += v;
          link = &extras_[e].next;
        }
      }
    }
    if (now >= ends_at_[track] && next_start_[track] == kInf) {
      for (std::uint32_t lane = base; lane < base + count; ++lane) settle_lane(lane);
      const Meta& m = meta_[track];
      events_.emplace_back(Settled{m.property, track_id(track), m.node});
      if (m.token != 0) emit_completed(track, std::exchange(meta_[track].token, 0), true);
      // The last active track takes this position and is examined next.
      deactivate(track);
      continue;
    }
    ++pos;
  }
  renew_active_bounds();
  seen_ = events_.size();
}

// ---- Clocks and pacing -------------------------------------------------------------------------

double AnimationStore::clock_time(std::uint32_t clock) const { return clock == 0 ? time_ : clocks_[clock].time; }

void AnimationStore::set_time(double t) {
  const double dt = t - time_;
  for (std::size_t i = 1; i < clocks_.size(); ++i) {
    SubClock& c = clocks_[i];
    if (c.users > 0 && c.scale != 0.0F) c.time += dt * static_cast<double>(c.scale);
  }
  time_ = t;
}

double AnimationStore::node_time(NodeId node) const {
  const std::uint32_t* clock = node_clock_.find(node);
  return clock ? clocks_[*clock].time : time_;
}

float AnimationStore::node_time_scale(NodeId node) const {
  const std::uint32_t* clock = node_clock_.find(node);
  return clock ? clocks_[*clock].scale : 1.0F;
}

void AnimationStore::set_node_time_scale(NodeId node, float scale) {
  ++writes_;
  ++edits_;
  const float s = std::isfinite(scale) ? std::fmax(scale, 0.0F) : 1.0F;
  const std::uint32_t* found = node_clock_.find(node);
  const std::uint32_t old = found ? *found : 0;
  if ((old == 0 && s == 1.0F) || (old != 0 && clocks_[old].scale == s)) return;
  if (clocks_.empty()) clocks_.push_back(SubClock{0.0, 1.0F, 0});
  std::uint32_t next = 0;
  if (s == 1.0F) {
    node_clock_.erase(node);
  } else {
    for (std::uint32_t i = 1; i < clocks_.size(); ++i) {
      if (clocks_[i].users > 0 && clocks_[i].scale == s) {
        next = i;
        break;
      }
    }
    if (next == 0) {
      if (!free_clocks_.empty()) {
        next = free_clocks_.back();
        free_clocks_.pop_back();
      } else {
        next = static_cast<std::uint32_t>(clocks_.size());
        clocks_.emplace_back();
      }
      clocks_[next] = SubClock{time_, s, 0};
    }
    ++clocks_[next].users;
    node_clock_.insert_or_assign(node, next);
  }
  const double shift = clock_time(next) - clock_time(old);
  const std::uint32_t* newest = newest_.find(node);
  for (std::uint32_t track = newest ? *newest : kNone; track != kNone; track = meta_[track].next_track) {
    if (shift != 0.0) {
      const std::uint32_t base = lane_base_[track];
      for (std::uint32_t lane = base; lane < base + lane_count_[track]; ++lane) {
        primary_[lane].start += shift;
        primary_[lane].end += shift;
        for (std::uint32_t e = first_extra_[lane]; e != kNone; e = extras_[e].next) {
          extras_[e].segment.start += shift;
          extras_[e].segment.end += shift;
        }
        for (std::uint32_t p = first_pending_[lane]; p != kNone; p = pending_[p].next) pending_[p].at += shift;
      }
      ends_at_[track] += shift;
      next_start_[track] += shift;
    }
    clock_[track] = next;
    idle_[track] = false;
  }
  if (old != 0 && --clocks_[old].users == 0) free_clocks_.push_back(old);
}

bool AnimationStore::running() const {
  if (node_clock_.empty()) return !active_.empty();
  return std::ranges::any_of(active_, [this](std::uint32_t track) {
    const std::uint32_t clock = clock_[track];
    return clock == 0 || clocks_[clock].scale != 0.0F;
  });
}

std::optional<double> AnimationStore::waiting_until() const {
  std::optional<double> due;
  for (const std::uint32_t track : active_) {
    const std::uint32_t clock = clock_[track];
    const float scale = clock == 0 ? 1.0F : clocks_[clock].scale;
    if (scale == 0.0F) continue;
    const double now = clock_time(clock);
    if (!std::isfinite(next_start_[track]) || ends_at_[track] > now) return std::nullopt;
    const double at = time_ + std::max(next_start_[track] - now, 0.0) / static_cast<double>(scale);
    due = due ? std::min(*due, at) : at;
  }
  return due;
}

bool AnimationStore::is_node_animating(NodeId node) const {
  // A store where nothing moves, or nothing near the node's id, answers without a lookup: the
  // commit asks it of each node it keeps.
  if (active_.empty()) return false;
  if (node < active_low_ || active_high_ < node) return false;
  const std::uint32_t* newest = newest_.find(node);
  for (std::uint32_t track = newest ? *newest : kNone; track != kNone; track = meta_[track].next_track) {
    if (active_pos_[track] != kNone) return true;
  }
  return false;
}

// ---- Releasing ---------------------------------------------------------------------------------

void AnimationStore::unlink_node(NodeId node, std::uint32_t track) {
  std::uint32_t* newest = newest_.find(node);
  if (newest == nullptr) return;
  ++links_;
  if (*newest == track) {
    if (meta_[track].next_track == kNone) {
      newest_.erase(node);
    } else {
      *newest = meta_[track].next_track;
    }
    return;
  }
  for (std::uint32_t t = *newest; t != kNone; t = meta_[t].next_track) {
    if (meta_[t].next_track == track) {
      meta_[t].next_track = meta_[track].next_track;
      return;
    }
  }
}

void AnimationStore::free_track(std::uint32_t track) {
  check_track(track);
  if (!meta_[track].alive) return;
  ++edits_;
  const std::uint32_t base = lane_base_[track];
  for (std::uint32_t lane = base; lane < base + lane_count_[track]; ++lane) {
    free_pending(lane);
    free_extras(lane);
  }
  deactivate(track);
  tracks_.erase(Key{meta_[track].node, meta_[track].property});
  free_blocks_[lane_count_[track]].push_back(base);
  if (meta_[track].token != 0) emit_completed(track, std::exchange(meta_[track].token, 0), false);
  meta_[track].alive = false;
  free_tracks_.push_back(track);
}

void AnimationStore::remove_node(NodeId node) {
  if (const std::uint32_t* clock = node_clock_.find(node)) {
    const std::uint32_t c = *clock;
    node_clock_.erase(node);
    if (--clocks_[c].users == 0) free_clocks_.push_back(c);
  }
  const std::uint32_t* newest = newest_.find(node);
  if (newest == nullptr) return;
  std::uint32_t track = *newest;
  newest_.erase(node);
  ++links_;
  while (track != kNone) {
    const std::uint32_t next = meta_[track].next_track;
    free_track(track);
    track = next;
  }
}

// ---- Queries -----------------------------------------------------------------------------------

std::optional<std::span<const float>> AnimationStore::values_of(TrackId id) const {
  if (!valid(id)) return std::nullopt;
  return lanes_of(value_, id.index);
}

bool AnimationStore::sample_track(TrackId id, std::span<float> values, std::span<float> velocities) const {
  if (!valid(id)) return false;
  const double now = clock_time(clock_[id.index]);
  const std::uint32_t base = lane_base_[id.index];
  const std::size_t n = std::min<std::size_t>({lane_count_[id.index], values.size(), velocities.size()});
  for (std::uint32_t i = 0; i < n; ++i) std::tie(values[i], velocities[i]) = sample_lane(base + i, now);
  return true;
}

bool AnimationStore::final_targets(TrackId id, std::span<float> out) const {
  if (!valid(id)) return false;
  const std::uint32_t base = lane_base_[id.index];
  const std::size_t n = std::min<std::size_t>(lane_count_[id.index], out.size());
  for (std::uint32_t i = 0; i < n; ++i) out[i] = final_target(base + i);
  return true;
}

std::array<float, 4> AnimationStore::final_rect_lanes(std::uint32_t track) const {
  check_lanes(track, 4);
  const std::uint32_t base = lane_base_[track];
  return {final_target(base), final_target(base + 1), final_target(base + 2), final_target(base + 3)};
}

void AnimationStore::shift_lanes(std::uint32_t track, std::span<const float> deltas) {
  ++writes_;
  ++edits_;
  check_track(track);
  if (deltas.size() > lane_count_[track]) value::index_fault(lane_count_[track], deltas.size() - 1);
  const std::uint32_t base = lane_base_[track];
  for (std::uint32_t i = 0; i < deltas.size(); ++i) {
    const float d = deltas[i];
    if (d == 0.0F) continue;
    const std::uint32_t lane = base + i;
    target_[lane] += d;
    value_[lane] += d;
    for (std::uint32_t p = first_pending_[lane]; p != kNone; p = pending_[p].next) pending_[p].target += d;
  }
  changed_in_.push_back(track_id(track));
}

bool AnimationStore::at_rest_on(std::uint32_t track, std::span<const float> values) const {
  check_track(track);
  if (active_pos_[track] != kNone || meta_[track].token != 0) return false;
  if (values.size() > lane_count_[track]) return false;
  const std::uint32_t base = lane_base_[track];
  for (std::uint32_t i = 0; i < values.size(); ++i) {
    const std::uint32_t lane = base + i;
    if (target_[lane] != values[i] || value_[lane] != values[i] || velocity_[lane] != 0.0F ||
        first_pending_[lane] != kNone || first_extra_[lane] != kNone || primary_[lane].kind != 0) {
      return false;
    }
  }
  return true;
}

std::optional<std::array<float, 2>> AnimationStore::velocity(NodeId node, PropId property) const {
  const auto track = track_of(node, property);
  if (!track) return std::nullopt;
  const std::uint32_t base = lane_base_[*track];
  // A one-lane track has no second lane to read: its second velocity is 0.
  const bool two = lane_count_[*track] > 1;
  return std::array<float, 2>{velocity_[base], two ? velocity_[base + 1] : 0.0F};
}

std::optional<std::array<float, 2>> AnimationStore::velocity_now(NodeId node, PropId property) const {
  const auto track = track_of(node, property);
  if (!track) return std::nullopt;
  const double now = clock_time(clock_[*track]);
  const std::uint32_t base = lane_base_[*track];
  const bool two = lane_count_[*track] > 1;
  return std::array<float, 2>{sample_lane(base, now).second, two ? sample_lane(base + 1, now).second : 0.0F};
}

bool AnimationStore::has_live_track(NodeId node, PropId property) const {
  const auto track = track_of(node, property);
  return track && active_pos_[*track] != kNone;
}

bool AnimationStore::has_live_track_among(NodeId node, const props::PropSet& properties) const {
  // A node outside the active tracks' bounds runs none, as `is_node_animating` answers.
  if (active_.empty() || node < active_low_ || active_high_ < node) return false;
  const std::uint32_t* newest = newest_.find(node);
  for (std::uint32_t track = newest ? *newest : kNone; track != kNone; track = meta_[track].next_track) {
    if (active_pos_[track] != kNone && properties.has(meta_[track].property)) return true;
  }
  return false;
}

bool AnimationStore::live_tracks_only_among(NodeId node, const props::PropSet& properties) const {
  if (active_.empty() || node < active_low_ || active_high_ < node) return true;
  const std::uint32_t* newest = newest_.find(node);
  for (std::uint32_t track = newest ? *newest : kNone; track != kNone; track = meta_[track].next_track) {
    if (active_pos_[track] != kNone && !properties.has(meta_[track].property)) return false;
  }
  return true;
}

}  // namespace kivra_motion::store
