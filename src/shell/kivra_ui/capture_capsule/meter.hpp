#pragma once
// The capture capsule's meter: the recording dot, its ripple ring, the processing spinner, the
// "Processing…" shimmer and the shell's glow pulse, animated from a thread of their own through
// live values so that the capsule's view is never rebuilt for them. The frame step writes the
// shared cells and unparks the thread; the thread is the only writer of the values.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "kivra/live/live.hpp"
#include "kivra_ui/capture_capsule/text.hpp"

namespace tavrin::kivra_ui::capture_capsule {

// The values the meter animates. Copies share the sources, so the capsule's view binds what the
// meter thread writes.
struct CapsuleLive {
  using Value = kivra::live::Live<float>;
  std::array<Value, 3> dot;       // the core (1), the ring's scale (0.4) and its opacity (0)
  std::array<Value, 8> spinner;   // 0.18 each
  std::array<Value, 24> glyphs;   // the shimmer of each "Processing…" glyph slot, 1 each
  Value pulse;                    // the glow, 0
  CapsuleLive();
  // The value a source holds now.
  static float read(const Value& value);
};

// The cells the frame step shares with the meter thread, and the thread's park.
struct MeterCells {
  // The bits of a pulse period in seconds; a value above 0 asks for a new pulse.
  std::atomic<std::uint32_t> pulse_trigger{0};
  std::atomic<std::uint8_t> mode{0};  // 1 recording, 2 processing, 0 otherwise
  std::atomic<bool> instant{false};   // motion at once: the dot stops breathing, no ring, no shimmer
  // The park token: an unpark that comes before the park is kept, so no wake-up is lost.
  std::atomic<std::uint32_t> unparked{0};
  std::atomic<bool> awake{false};        // the thread ticks; it looks at the cells before it parks
  std::atomic<std::uint32_t> wakes{0};   // unparks that reached an idle thread

  bool running() const { return mode.load() != 0; }
  bool steady() const { return instant.load(); }
  // The period of the pulse asked for and not yet started; 0 for none.
  float pulse_period() const;
  // Asks for a pulse of `period` seconds and unparks the thread unless it is awake.
  void trigger_pulse(float period);
  // Unparks the thread unless it is awake.
  void unpark();
  // Unparks it whatever it does (a stop request).
  void unpark_always();
  // Waits for an unpark or for `stop`; takes the token.
  void park(const std::stop_token& stop);
};

// A glow pulse: a 50 ms rise from its start level to 1, then a critically damped fall.
struct Pulse {
  bool active = false;
  double start = 0;  // meter clock seconds
  float period = 0;
  float from = 0;
  float current = 0;
};

// Each slot's horizontal centre over the label's width (at least 1), for the shimmer.
std::array<float, 24> glyph_centres(const ProcessingGlyphs& glyphs);

class Meter {
 public:
  Meter(CapsuleLive live, std::shared_ptr<MeterCells> cells, std::array<float, 24> centres);

  // Publishes one frame of the indicators for meter time `t`; unchanged values wake nobody.
  void animate(double t);
  // One step of the meter thread at meter time `t`: animates while running and carries the
  // pulse; whether the thread must keep ticking.
  bool tick(double t);
  // The meter time of the last tick, for the thread's watchers.
  double clock() const { return clock_.load(); }

  const CapsuleLive& live() const { return live_; }
  MeterCells& cells() { return *cells_; }

 private:
  friend void run_meter(Meter& meter, const std::stop_token& stop, const std::function<std::chrono::steady_clock::time_point()>& now);
  CapsuleLive live_;
  std::shared_ptr<MeterCells> cells_;
  std::array<float, 24> centres_;
  std::mutex pulse_lock_;  // taken by the meter thread only
  Pulse pulse_;
  std::atomic<double> clock_{0};
};

using MeterNow = std::function<std::chrono::steady_clock::time_point()>;

// The meter thread's loop: ticks every 8 ms while anything moves, parks otherwise, and returns
// once `stop` is requested. The meter clock stands still while parked. `now` reads the instants
// (empty: the steady clock).
void run_meter(Meter& meter, const std::stop_token& stop, const MeterNow& now = {});

}  // namespace tavrin::kivra_ui::capture_capsule
