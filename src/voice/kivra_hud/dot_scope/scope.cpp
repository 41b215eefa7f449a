#include "kivra_hud/dot_scope/scope.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kivra_hud/hud.hpp"

namespace tavrin::kivra_hud::dot_scope {

namespace {

constexpr float kStep = 1.0f / 240.0f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr std::array<float, 4> kPhaseRates{0.020943953f, 0.032724928f, 0.04843289f, 0.06806785f};

// Moves `value` toward `input` by `rise` when the input is above it, else by `fall`.
void follow(float& value, float input, float rise, float fall) { value += (input - value) * (input > value ? rise : fall); }

float smoothstep(float t) { return t * t * (3 - 2 * t); }

// Energy, saturation and the ringing spring fed by `level` (which moved from `before`).
void feed(Follower& f, float level, float before) {
  f.energy += (1.75f * level * level - f.energy / 1.8f) * kStep;
  f.saturation = 1 - std::exp(-1.45f * f.energy);
  const float rise = (level - before) / kStep;
  f.ring_velocity += (-66.71852f * f.ring - 3.5939817f * f.ring_velocity + 15 * std::max(rise, 0.0f) + 2.2f * level) * kStep;
  f.ring += f.ring_velocity * kStep;
}

// A channel's smoothing, slow spring and output, fed by `level` (`with_fast`: channel A's fast
// spring too).
void run_channel(Channel& c, const Follower& f, float level, float active, const Tuning& t, bool with_fast) {
  follow(c.smoothed, level, 0.17253953f, 1 - std::exp(-kStep / t.release));
  if (with_fast) {
    const float omega = kTwoPi * t.response;
    c.fast_velocity += (-omega * omega * (c.fast - c.smoothed) - 1.04f * omega * c.fast_velocity) * kStep;
    c.fast += c.fast_velocity * kStep;
  }
  follow(c.slow, level, 0.08843517f, 0.031543076f);
  c.slow_velocity += (-511.6403f * (c.slow_spring - c.slow) - 22.619467f * c.slow_velocity) * kStep;
  c.slow_spring += c.slow_velocity * kStep;
  follow(c.very_slow, level, 0.027395546f, 0.0059347153f);
  const float body = std::max(std::max(c.slow_spring - 0.25f, 0.0f) * 0.8f + std::max(f.ring, -0.5f) * 0.04f, 0.0f);
  c.output = active * std::min(body + c.very_slow * 0.42f + f.saturation * 0.2f, 1.15f);
}

void advance(std::array<float, 4>& phases, float smoothed, const Tuning& t, bool reduce) {
  const float speed = (reduce ? 0.0f : t.braid_speed) * (std::min(smoothed * 1.6f, 1.0f) * 1.1f + 0.6f);
  for (std::size_t i = 0; i < 4; ++i) phases[i] = std::fmod(phases[i] + speed * kPhaseRates[i], kTwoPi);
}

std::uint32_t unit16(float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535)); }

}  // namespace

void Spring::step(float to, float response, float bounce, float dt) {
  target = to;
  if (!(dt > 0) || !std::isfinite(dt)) return;
  const float omega = kTwoPi / std::max(response, 0.01f);
  const float z = bounce >= 0 ? std::max(1 - bounce, 0.0f) : 1 / std::max(1 + bounce, 0.01f);
  const float x = value - target, v = velocity, t = dt;
  if (z < 0.9999f) {
    const float w = omega * std::sqrt(1 - z * z);
    const float e = std::exp(-z * omega * t);
    const float s = std::sin(w * t) / w;
    const float c = std::cos(w * t);
    value = target + e * ((c + z * omega * s) * x + s * v);
    velocity = e * (v * (c - z * omega * s) - s * omega * omega * x);
  } else if (z > 1.0001f) {
    const float r = z + std::sqrt(z * z - 1);
    const float a = -omega / r, b = -omega * r;
    const float A = std::exp(a * t), B = std::exp(b * t), d = a - b;
    value = target + x * (a * B - b * A) / d + v * (A - B) / d;
    velocity = x * a * b * (B - A) / d + v * (a * A - b * B) / d;
  } else {
    const float e = std::exp(-omega * t);
    value = target + e * (x + t * (v + omega * x));
    velocity = e * (v - t * omega * (v + omega * x));
  }
}

Scope apply_tuning(const Tuning& tuning) {
  Scope scope;
  scope.tuning = sanitized(tuning);
  resize_history(scope);
  return scope;
}

void resize_history(Scope& scope) {
  const auto n = std::max<std::size_t>(static_cast<std::size_t>(scope.tuning.columns), 2);
  if (n == scope.columns) return;
  scope.heights.assign(n, 0.0f);
  scope.pairs.assign(n, {0.0f, 0.0f});
  scope.columns = n;
}

float synthetic_voice_db(float phase) {
  const float m = std::floor(phase / 2.4f);
  const float l = phase - 2.4f * m;
  if (l > 1.7f) return -56.88f;
  const float base = std::pow(std::sin(l * std::numbers::pi_v<float> / 1.7f), 0.4f);
  const float t = std::sin(m + l * (std::sin(1.7f * m) * 0.6f + 4.3f) * kTwoPi);
  const float u = std::sin(2 * m + l * 6.9115043f);
  const float k = std::clamp((u * 0.25f + 0.75f) * base * 0.82f * std::pow(t * 0.5f + 0.5f, 1.6f) + 0.08f, 0.0f, 1.0f);
  return k * 28 - 58;
}

DotFrame Scope::step(Hud& hud, std::chrono::steady_clock::time_point now, bool reduce, float interval) {
  const float dt = std::clamp(std::isfinite(interval) ? interval : 0.0f, kStep, 0.05f);
  hud.tick(now);
  const bool visible = hud.showing(now);
  float level = hud.level_db;
  if (hud.simulate) {
    hud.simulate_phase += dt;
    level = synthetic_voice_db(hud.simulate_phase);
  }
  if (hud.look != look) {
    look = hud.look;
    stage_clock = 0;
  }
  reduce_motion = reduce;
  accumulator += dt;
  while (accumulator >= kStep) {
    accumulator -= kStep;
    sub_step(hud, level, visible);
  }
  hud.animating = visible || opacity.target != 0 || opacity.value >= 0.002f;

  DotFrame f;
  f.dots.reserve(columns);
  for (const auto& [height, energy] : pairs) f.dots.push_back(unit16(height) | unit16(energy) << 16);
  f.width = std::max(width.value, tuning.height);
  f.height = tuning.height;
  f.opacity = std::clamp(opacity.value, 0.0f, 1.0f);
  f.scale = std::max(scale.value, 0.01f);
  f.softness = std::clamp(softness.value, 0.0f, 3.0f);
  f.processing = std::clamp(processing.value, 0.0f, 1.0f);
  f.fail = std::clamp(fail.value, 0.0f, 1.0f);
  f.warn = std::clamp(warn.value, 0.0f, 1.0f);
  f.glow = tuning.glow * (a.output + b.output) / 2;
  f.unfurl = unfurl;
  f.live = active;
  f.island_grow = std::max((scale.value - 0.9f) / 0.1f, 0.0f);
  f.level = std::clamp(envelope, 0.0f, 1.0f);
  f.clock = reduce_motion ? 0 : stage_clock;
  f.done = look == 2 ? 1 : 0;
  f.reduce_motion = reduce_motion;
  f.columns = static_cast<std::uint32_t>(columns);
  f.tuning = tuning;
  return f;
}

void Scope::sub_step(const Hud& hud, float level, bool visible) {
  const Tuning& t = tuning;
  const bool recording_visible = look == 0 && visible;
  // 1. The drive, from the level normalised to the voice's own range when auto level is on.
  float v = 0, active_target = 0, active_time = 0.18f;
  normalized = 0;
  if (recording_visible) {
    float n;
    if (t.auto_level) {
      const float l = std::max(level, -120.0f);
      floor += (l - floor) * (floor > l ? 0.013792872f : 0.0006942153f);
      const float f = std::max(floor, t.noise_floor);
      if (l > peak) {
        peak += (l - peak) * 0.0989249f;
      } else {
        peak += (f + 16 - peak) * (1 - std::exp(-kStep / std::max(t.auto_release, 0.001f)));
      }
      peak = std::max(peak, f + 16);
      const float lo = std::max(f + 5, peak - 24);
      n = std::clamp((l - lo) / std::max(peak - lo, 1.0f), 0.0f, 1.0f);
    } else {
      n = std::clamp((level + 40) / 30, 0.0f, 1.0f);
    }
    normalized = n;
    v = std::clamp(n * t.gain, 0.0f, 1.0f);
    active_target = 1;
    active_time = 0.14f;
  }
  // 2, 3. The envelope and the follower pair with their energies and ringing.
  const float e_before = envelope;
  follow(envelope, v, 0.12208748f, 0.04291171f);
  feed(follow_a, envelope, e_before);
  follow(fast, v, 0.15351826f, 0.029323399f);
  const float g_before = slow;
  follow(slow, 0.85f * v, 0.12208748f, 0.04291171f);
  feed(follow_b, slow, g_before);
  // 4 to 8. The active mix, both channels, their phases and the amplitude ring.
  active += (active_target - active) * (1 - std::exp(-kStep / active_time));
  run_channel(a, follow_a, envelope, active, t, true);
  advance(phases_a, a.smoothed, t, reduce_motion);
  const float amp = active * std::max(a.fast, 0.0f);
  const float c = std::min(fast / (fast + 0.06f), 2.0f) * 0.65f + 0.35f;
  float* frame = &ring[write * 5];
  frame[0] = amp, frame[1] = 0.55f * amp * c, frame[2] = 0.42f * amp * c, frame[3] = 0.3f * amp * c;
  frame[4] = 0.2f * amp * c;
  write = (write + 1) % kRingFrames;
  run_channel(b, follow_b, slow, active, t, false);
  advance(phases_b, b.smoothed, t, reduce_motion);
  // 9. The transition targets of the look.
  float width_target = width.target;
  if (look == 1 || look == 2) {
    width_target = t.processing_width;
  } else if (look == 0) {
    width_target = t.width;
    if (warning && t.width < warning_ceiling) width_target = std::min(warning_ceiling, 280.0f);
  }
  const float processing_target = look == 1 || look == 2 ? 1 : 0;
  const float fail_target = look == 3 ? 1 : 0;
  const float warn_target = look == 0 && warning ? 1 : 0;
  // 10. The springs.
  if (!reduce_motion) {
    width.step(width_target, t.transition, t.bounce, kStep);
    opacity.step(visible ? 1 : 0, t.transition, 0, kStep);
    scale.step(visible ? 1 : 0.9f, t.transition, t.bounce, kStep);
    softness.step(visible ? 0 : 3, t.transition, 0, kStep);
    processing.step(processing_target, t.transition, 0, kStep);
    fail.step(fail_target, t.transition, 0, kStep);
    warn.step(warn_target, t.transition, 0, kStep);
  } else {
    width.rest(width_target);
    scale.rest(1);
    softness.rest(0);
    opacity.step(visible ? 1 : 0, 0.16f, 0, kStep);
    processing.step(processing_target, 0.16f, 0, kStep);
    fail.step(fail_target, 0.16f, 0, kStep);
    warn.step(warn_target, 0.16f, 0, kStep);
  }
  // 11, 12. The clocks, and the history on every second sub-step.
  stage_clock += kStep;
  running += kStep;
  const bool odd = steps % 2 == 1;
  ++steps;
  (void)hud;
  if (odd) update_history(recording_visible);
}

void Scope::update_history(bool recording_visible) {
  const Tuning& t = tuning;
  unfurl = look == 0 && !reduce_motion ? smoothstep(std::clamp(stage_clock / 0.32f, 0.0f, 1.0f)) : 1.0f;
  const std::size_t n = columns;
  const float span = std::max(static_cast<float>(n) - 1, 1.0f);
  const float capsule = std::max(width.value, t.height);
  const float travel = capsule * 0.44f / std::max(t.history_speed, 20.0f);
  const float helix = std::max(t.helix_cycles, 0.4f);
  const float release_time = recording_visible ? std::max(t.phosphor * 0.16f, 0.045f) : 0.05f;
  const float release = 1 - std::exp(-(1.0f / 120.0f) / release_time);
  const float glint_time = running * kTwoPi / 4.6f;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) / span;
    const float d = std::fabs(x - 0.5f) * 2;
    const float delay = std::min(travel * d * 240, 510.0f);
    const auto k = static_cast<std::size_t>(delay);
    const float f = delay - static_cast<float>(k);
    const float* newer = &ring[((write + kRingFrames * 2 - (k + 1)) % kRingFrames) * 5];
    const float* older = &ring[((write + kRingFrames * 2 - (k + 2)) % kRingFrames) * 5];
    float m[5];
    for (int j = 0; j < 5; ++j) m[j] = newer[j] * (1 - f) + older[j] * f;
    const float wave = std::sin(x * 4.8380527f * helix - phases_a[0]) * m[1] +
                       std::sin(x * 8.293805f * helix - phases_a[1]) * m[2] +
                       std::sin(x * 13.131858f * helix - phases_a[2]) * m[3] +
                       std::sin(x * 19.352211f * helix - phases_a[3]) * m[4];
    const float shape = (0.5f + 0.5f * std::tanh(1.45f * wave)) * 0.88f + 0.46f;
    const float ripple = std::sin(x * 23.247787f + phases_b[1]) * 0.34f + 0.78f;
    const float raw = std::min(ripple * shape * std::pow(std::clamp(m[0], 0.0f, 1.0f), 0.82f) * 1.24f, 1.0f);
    float target = 0;
    if (recording_visible) {
      const float glint = reduce_motion ? 0.14f : (std::sin(-2.6f * x + glint_time) * 0.5f + 0.5f) * 0.09f + 0.08f;
      const float idle = glint * (1 - 0.35f * d * d) * active;
      target = std::clamp(idle + raw * (1 - 0.5f * idle), 0.0f, 1.0f);
    }
    follow(heights[i], target, 0.31530917f, release);
    pairs[i] = {std::clamp(heights[i], 0.0f, 1.0f), std::clamp(raw * 1.25f, 0.0f, 1.0f)};
  }
}

}  // namespace tavrin::kivra_hud::dot_scope
