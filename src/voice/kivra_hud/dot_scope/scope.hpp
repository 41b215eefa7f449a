#pragma once
// The dot scope: the HUD's animation engine. Once per drawn frame it advances, in fixed steps of
// 1/240 s, the followers and springs that track the voice, a ring of past amplitudes, the
// travelling phases, the reed history and the capsule's transition springs, and hands the
// painter the frame's values.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "kivra_hud/dot_scope/tuning.hpp"

namespace tavrin::kivra_hud {
struct Hud;
}

namespace tavrin::kivra_hud::dot_scope {

// A damped harmonic oscillator stepped in closed form.
struct Spring {
  float value = 0;
  float velocity = 0;
  float target = 0;
  void step(float to, float response, float bounce, float dt);
  void rest(float at) { value = target = at, velocity = 0; }
};

// One of the scope's two level channels (the second has no fast spring).
struct Channel {
  float smoothed = 0;
  float fast = 0, fast_velocity = 0;
  float slow = 0;
  float slow_spring = 0, slow_velocity = 0;
  float very_slow = 0;
  float output = 0;
};

// The followers that both channels' ringing comes from.
struct Follower {
  float energy = 0;
  float saturation = 0;
  float ring = 0, ring_velocity = 0;
};

// What the view and the painter read of one frame.
struct DotFrame {
  std::vector<std::uint32_t> dots;
  float width = 0, height = 0, opacity = 0, scale = 0, softness = 0;
  float processing = 0, fail = 0, warn = 0, glow = 0, unfurl = 0, live = 0, island_grow = 0, level = 0, clock = 0;
  float done = 0;
  bool reduce_motion = false;
  std::uint32_t columns = 0;
  Tuning tuning{};
};

inline constexpr std::size_t kRingFrames = 512;

struct Scope {
  std::array<float, kRingFrames * 5> ring{};
  std::size_t write = 0;
  std::array<float, 4> phases_a{0.1f, 1.7f, 3.3f, 4.6f};
  Channel a;
  std::array<float, 4> phases_b{2.4f, 0.6f, 5.1f, 1.9f};
  Channel b;
  std::vector<float> heights;
  std::vector<std::array<float, 2>> pairs;
  std::size_t columns = 0;
  float peak = -30, floor = -55;
  float envelope = 0;
  Follower follow_a;
  float fast = 0, slow = 0;
  Follower follow_b;
  std::uint64_t steps = 0;
  float stage_clock = 0, running = 0, accumulator = 0;
  Tuning tuning{};
  float normalized = 0, active = 0, unfurl = 0;
  Spring width{30, 0, 30}, opacity{}, scale{0.9f, 0, 0.9f}, softness{3, 0, 3};
  Spring processing{}, fail{}, warn{};
  float warning_ceiling = 0;
  bool reduce_motion = false;
  bool warning = false;
  std::uint8_t look = 0;

  // One drawn frame of `hud` (whose scope this is) after `interval` seconds.
  DotFrame step(Hud& hud, std::chrono::steady_clock::time_point now, bool reduce, float interval);

 private:
  void sub_step(const Hud& hud, float level_db, bool visible);
  void update_history(bool recording_visible);
};

// A fresh scope with the sanitised tuning and its history sized.
Scope apply_tuning(const Tuning& tuning);
// Both history lists as max(columns, 2) zeroed entries, when that count changed.
void resize_history(Scope& scope);
// The synthetic voice's level in dB at `phase` seconds.
float synthetic_voice_db(float phase);

}  // namespace tavrin::kivra_hud::dot_scope
