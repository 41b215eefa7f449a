#pragma once
// Looping animations (a pulse, a spin, a drift, a blinking table, a replayed sequence) and the
// running loop of one node: its start, a phase that survives retiming, and an envelope that fades
// it in and out when it is switched on and off.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "kivra_motion/easing.hpp"
#include "kivra_motion/layer.hpp"
#include "kivra_motion/sequence.hpp"

namespace kivra_motion::looping {

struct Move {
  easing::Easing easing;
  std::array<float, 2> from{};
  std::array<float, 2> to{};
};
struct Pulse {
  float from = 0.0F;
  float to = 1.0F;
};
struct Table {
  std::span<const easing::Point> points;  // borrowed, for the life of the process
  float cycle = 1.0F;                      // seconds, on the runtime's clock
  float shift = 0.0F;
  float reduced = 1.0F;                    // the value under reduced motion
  float spare = 0.0F;                      // kept with the others; it only takes part in equality
};
struct Spin {};
struct Drift {
  std::array<float, 2> from{};
  std::array<float, 2> to{};
};

using Motion = std::variant<Move, Pulse, Table, sequence::Sequence, Spin, Drift>;

// The motion's tag: a `Move` takes the tag of its easing (0 to 3), the others follow from 4.
std::uint8_t tag(const Motion& motion);

struct LoopSpec {
  Motion motion;
  double period = 1.0;  // seconds
  double delay = 0.0;   // seconds

  static LoopSpec sequence(const sequence::Sequence& sequence);
};

bool operator==(const LoopSpec& a, const LoopSpec& b);

struct LoopTrack {
  layer::Animated envelope;
  LoopSpec spec;
  double start = 0.0;         // node clock, when the current cycle counting began
  double phase_offset = 0.0;  // in [0, 1): the phase already run before `start`
  bool finished = false;      // sequences only

  static LoopTrack new_(const LoopSpec& spec, double now);
  void retime(const LoopSpec& next, double now);
  void enabled(bool on, double now);
  bool active(double now) const;
  bool pending_start(double now) const;
  double phase(double now) const;
  void shift(double dt);
  // `now` is the node's clock, `clock` the runtime's (tables count on the latter).
  float sample_at(bool reduced, double now, double clock) const;
  std::optional<std::array<float, 2>> offset(bool reduced, double now) const;
  std::optional<sequence::Keyframe> pose(bool reduced, double now) const;
};

}  // namespace kivra_motion::looping
