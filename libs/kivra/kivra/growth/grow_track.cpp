#include "kivra/growth/grow_track.hpp"

#include <algorithm>
#include <cmath>

#include "kivra_motion/spring.hpp"

namespace kivra::growth {

namespace {

constexpr float kLiftFloor = 1.0F / 64.0F;

// The speed cap of a move: faster over a long way, and lowered when the caller limits it.
float speed_cap(float gap, bool limited) {
  const float cap = gap > 240.0F ? 960.0F : 690.0F;
  return limited ? std::min(cap, 450.0F) : cap;
}

// Samples `spring` one step on and never lets the track pass `goal`.
void toward(GrowTrack& t, const kivra_motion::spring::Spring& spring, float goal) {
  const float diff = goal - t.current;
  const auto [value, speed] = spring.sample(t.current, t.velocity, goal, kStep);
  if ((diff >= 0.0F && value >= goal) || (diff < 0.0F && value <= goal)) {
    t.current = goal;
    t.velocity = 0.0F;
  } else {
    t.current = value;
    t.velocity = speed;
  }
}

}  // namespace

float stream_omega(float pressure, float calm) {
  const float c = std::min(calm / 0.15F, 1.0F);
  return std::clamp(pressure * 0.25F, 2.5F + 15.5F * c, 40.0F);
}

GrowTrack GrowTrack::at(float height, float min_duration, bool streaming, bool smooth) {
  GrowTrack t;
  t.current = t.target = height;
  t.min_duration = min_duration;
  t.streaming = streaming;
  t.smooth = smooth;
  return t;
}

float GrowTrack::lift() const { return lifting ? std::max(lift_base + current * lift_slope, 0.0F) : 0.0F; }

void GrowTrack::retarget(float height) {
  if (std::fabs(height - target) <= 0.0001F) return;
  fold_share.reset();
  const float l = lift();
  if (at_rest()) elapsed = 0.0F;
  if (streaming) pressure += 2.0F * std::max(height - target, 0.0F);
  target = height;
  span = std::fabs(height - current);
  holding = false;
  if (has_spring) {
    if (height < current && current > limit) {
      current = std::max(limit, height);
      span = std::fabs(height - current);
    }
    if (height > current && height > limit) {
      holding = true;
      hold_goal = std::max(limit, current);
    }
  }
  // A lift in force winds down linearly as the track moves: all of it here, none at the target.
  if (l > kLiftFloor && span > kLiftFloor) {
    lifting = true;
    lift_base = height * l / (height - current);
    lift_slope = -l / (height - current);
  } else {
    lifting = false;
  }
}

void GrowTrack::step(const Params& params, bool limited) {
  const float goal = holding ? hold_goal : target;
  const float gap = std::fabs(goal - current);
  if (holding && gap < 1.0F) {
    // The hold ends: the track jumps to its target and hands its lift over.
    lifted_total += lift();
    lifting = false;
    current = target;
    velocity = 0.0F;
    holding = false;
  } else if (gap <= kRestGap && std::fabs(velocity) < 0.5F) {
    current = target;
    velocity = 0.0F;
  } else {
    const float diff = goal - current;
    const kivra_motion::spring::Spring scaled = kivra_motion::spring::Spring::new_(
        std::max(params.duration, min_duration) * std::max(params.time_scale, 0.05F), params.bounce);
    if (diff > 0.0F && ever_streamed) {
      // The stream follower: critically damped, stiffer under recent growth, speed capped.
      calm = streaming ? 0.0F : calm + kStep;
      const float c = std::min(calm / 0.15F, 1.0F);
      const float omega = stream_omega(pressure, calm);
      const float acceleration = std::clamp(omega * omega * diff - 2.0F * omega * velocity, -6000.0F, 6000.0F);
      const float speed = std::min({std::max(velocity + acceleration * kStep, 8.0F * c), speed_cap(diff, limited),
                                    std::sqrt(12000.0F * diff)});
      if (speed * kStep < diff) {
        current += speed * kStep;
        velocity = speed;
      } else {
        current = target;
        velocity = 0.0F;
      }
    } else if (has_spring && !streaming) {
      toward(*this, kivra_motion::spring::Spring::new_(spring_duration, spring_bounce), goal);
    } else if (smooth) {
      toward(*this, kivra_motion::spring::Spring::new_(scaled.duration * std::max(std::sqrt(span / 300.0F), 1.0F), scaled.bounce),
             target);
    } else {
      // The speed-limited spring: it ramps up from 112.5 points per second and slows gently.
      const float wanted = scaled.sample(current, velocity, target, kStep).first - current;
      float most = std::min(speed_cap(gap, limited), 112.5F * std::exp(28.2F * elapsed));
      if (diff > 0.0F && diff < 36.0F && streaming) {
        most = std::min(most, (0.085F * diff + 0.65F * std::min(diff * 0.25F, 1.0F)) * 60.0F * params.small_speed);
      }
      most = std::max(most, std::min(std::fabs(velocity) - 7.5000005F, std::sqrt(3600.0F * gap)));
      most = std::min(most, 14.0F * gap + 3.0F);
      const float step = std::clamp(wanted, -most * kStep, most * kStep);
      if ((diff >= 0.0F && step >= diff) || (diff < 0.0F && step <= diff)) {
        current += diff;
        velocity = 0.0F;
      } else {
        current += step;
        velocity = step / kStep;
      }
    }
    elapsed += kStep;
  }
  // The band at the growing edge.
  const float remaining = std::max(target - current, 0.0F);
  const float band = remaining > 0.25F ? std::min(params.edge_max, std::max(params.edge_min, 1.5F * remaining)) : 0.0F;
  if (!has_spring || streaming) {
    edge = band > edge ? std::min(edge + 1.2500001F, band) : std::max(edge - params.edge_fall * kStep, band);
  } else {
    const float away = std::fabs(target - current);
    const bool hiding = lifting && lift_slope == -1.0F;
    const float most = spring_kind == 1 ? spring_edge : params.edge_max;
    const float own = away > 0.25F && !hiding ? std::min(most, 1.5F * away) : 0.0F;
    edge = own > edge ? std::min(edge + 2.5000002F, own) : own;
  }
  pressure *= 0.9917013F;
  if (at_rest()) {
    lifting = false;
    if (!streaming) {
      ever_streamed = false;
      pressure = 0.0F;
      calm = 0.0F;
    }
  }
}

void GrowTrack::ride_up(float amount) {
  const float l = lift();
  const float goal = std::min(current + std::max(amount, 0.0F), target);
  const float d = goal - current;
  const float rest = target - goal;
  // The lift moves linearly from what it is now to what remains once the goal is reached.
  if (d > kLiftFloor) {
    lift_slope = (rest - l) / d;
    lift_base = l - current * lift_slope;
  } else {
    lift_slope = 0.0F;
    lift_base = rest;
  }
  lifting = true;
  holding = true;
  hold_goal = goal;
  span = d;
}

void GrowTrack::hide_above(float amount) {
  const float l = lift();
  const float hidden = std::max(std::min(amount, current - target), 0.0F);
  const float before = current;
  current -= hidden;
  span = std::fabs(target - current);
  // The lift grows by what the height loses, so the bottom edge stays where it was.
  lifting = true;
  lift_base = before + l;
  lift_slope = -1.0F;
}

}  // namespace kivra::growth
