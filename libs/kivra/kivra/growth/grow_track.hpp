#pragma once
// The shown height of an element whose content grows or shrinks by rows: a list that gains rows,
// text that gains lines while it streams in. The runtime keeps one track per such element and
// steps it 240 times a second; paint reads the shown height, the target, the band at the growing
// edge and the lift, a second amount beside the height with which a track reveals content by
// riding up or hides content above while its bottom stays put. Plain values, main thread only.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kivra::growth {

// One step of the track, in seconds.
inline constexpr float kStep = 1.0F / 240.0F;
// How near its target a track may be and still rest there.
inline constexpr float kRestGap = 1.0F / 128.0F;

// The element's growth parameters, read on every step.
struct Params {
  float duration = 0.35F;    // the growth spring
  float bounce = 0.0F;
  float edge_max = 24.0F;    // bounds of the edge band's height
  float edge_min = 4.0F;
  float edge_fall = 60.0F;   // points per second by which the band shrinks
  float small_speed = 1.0F;  // scale of the speed cap for small streamed growth
  float time_scale = 1.0F;   // slows the spring; under 0.05 counts as 0.05
};

// The element's own spring, as the commit describes it.
struct OwnSpring {
  std::uint32_t kind = 2;  // 0 own spring, 1 own spring with its own edge height, 2 none
  float edge = 0.0F;
  float duration = 0.0F;
  float bounce = 0.0F;
  float limit = std::numeric_limits<float>::infinity();
};

struct GrowTrack {
  bool has_spring = false;
  float spring_duration = 0.0F;
  float spring_bounce = 0.0F;
  std::uint32_t spring_kind = 0;
  float spring_edge = 0.0F;
  bool holding = false;
  float hold_goal = 0.0F;
  bool lifting = false;
  float lift_base = 0.0F;
  float lift_slope = 0.0F;
  float current = 0.0F;
  float velocity = 0.0F;
  float target = 0.0F;
  float elapsed = 0.0F;
  float edge = 0.0F;
  float min_duration = 0.0F;
  float span = 0.0F;
  float limit = std::numeric_limits<float>::infinity();
  float lifted_total = 0.0F;
  float pressure = 0.0F;
  float calm = 0.0F;
  bool streaming = false;
  bool smooth = false;
  bool ever_streamed = false;
  // The part of the height change that the row's fold holds follow: the commit sets it, a new
  // height clears it, and so does the motion step once the track rests.
  std::optional<float> fold_share;
  // While set, sticky keeps that ride this row move by its height change times the factor.
  std::uint32_t ride = 0;
  float ride_factor = 1.0F;

  // A track at rest at the measured height.
  static GrowTrack at(float height, float min_duration, bool streaming, bool smooth);

  float lift() const;
  // At its target, without speed and without an edge band. Inline, as is `set_kind`: the commit
  // asks both of every row of a stack each time it commits.
  bool at_rest() const { return std::fabs(current - target) <= kRestGap && std::fabs(velocity) <= 0.5F && edge <= 0.01F; }
  void set_kind(bool now_streaming, bool now_smooth, const OwnSpring& spring) {
    streaming = now_streaming;
    ever_streamed = ever_streamed || now_streaming;
    smooth = now_smooth;
    if (spring.kind == 2 || now_streaming) {
      holding = false;
      has_spring = false;
      spring_kind = 0;
      limit = std::numeric_limits<float>::infinity();
      return;
    }
    has_spring = true;
    spring_kind = spring.kind;
    spring_edge = spring.edge;
    spring_duration = spring.duration;
    spring_bounce = spring.bounce;
    limit = spring.limit;
  }
  void retarget(float height);
  // Advances by one step; `limited` lowers the speed caps to 450 points per second.
  void step(const Params& params, bool limited);
  void ride_up(float amount);
  void hide_above(float amount);
};

// The stiffness of the stream follower for a pressure and a calm time.
float stream_omega(float pressure, float calm);

}  // namespace kivra::growth
