#pragma once
// The least form of the capture capsule's animation flow that the onboarding checks need: the
// pure step from one capsule event to the next phase, with its effects and marks, and the short
// failure reason that fits on the capsule. The capsule itself owns the events' sources, applies
// the effects, runs the timers and plays the marks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::kivra_ui::onboarding::capsule_flow {

// A phase: its tag (0 to 6) and four 64-bit words that each tag reads its own way; times are the
// bit patterns of f64 seconds. A failed phase (5) may carry a reason in place of w1 and w2.
struct Phase {
  std::uint8_t tag = 0;
  std::uint64_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  std::optional<std::string> reason;
  friend bool operator==(const Phase&, const Phase&) = default;
};

struct CapsuleFlow {
  std::vector<std::uint8_t> marks;  // drained by the capsule after each frame
  Phase phase;
  std::uint8_t paused = 0;
  std::uint8_t hold = 0;
  std::uint8_t last_source = 0xFF;
};

// One of the twelve events E0 to E11: E3 carries a text and a flag byte, the others up to two
// bytes.
struct CapsuleEvent {
  std::uint8_t kind = 0;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  std::optional<std::string> text;
};

// Effect 4 carries the P1 byte; effect 9 none.
struct Effect {
  std::uint8_t kind = 0;
  std::uint8_t payload = 0;
  friend bool operator==(const Effect&, const Effect&) = default;
};

std::uint64_t bits(double seconds);
double seconds(std::uint64_t bits);

// Moves `flow` by `event` at `now` (seconds); `delay` is the capsule tuning's timing D.
std::vector<Effect> step(CapsuleFlow& flow, const CapsuleEvent& event, double now, double delay);

}  // namespace tavrin::kivra_ui::onboarding::capsule_flow
