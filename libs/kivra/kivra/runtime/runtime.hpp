#pragma once
// The runtime of one window: it owns the scene's state, runs closures over it in transactions and
// keeps the window's clock and pending wake times. (Its frame loop comes with the element tree.)

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "kivra/app/scene.hpp"
#include "kivra/el/tx.hpp"

namespace kivra::runtime {

// A closure over the scene's state; answers whether the scene must be rebuilt.
using StateClosure = std::move_only_function<bool(states::States&, el::tx::Tx&)>;

class Runtime {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  explicit Runtime(app::SceneState state) : state_(std::move(state)) {}

  // Runs the closure in a fresh transaction; `serve` gets the transaction's window requests.
  // Answers whether the scene must be rebuilt or the transaction asked for any work.
  bool run_with_tx(StateClosure& closure, const std::function<void(el::tx::Tx&)>& serve);

  // Adds `now_seconds` plus each duration to the sorted wake times and empties the list.
  void schedule_wakes(std::vector<std::chrono::nanoseconds>& wakes, double now_seconds);

  states::States& states() { return state_.states(); }
  bool rebuild() const { return rebuild_; }

  // The clock: the instant the runtime counts from (none before it started), its own time in
  // seconds since then (an override stands in for it in tooling runs), the first pending wake
  // and the motion store's waiting time, both in seconds since the origin.
  std::optional<time_point> origin;
  std::optional<double> time_override;
  std::optional<double> motion_wait;
  // The current runtime time: the override when set, else the time since the origin at `now`.
  std::optional<double> current_time(time_point now) const;
  std::optional<double> first_wake() const;

 private:
  app::SceneState state_;
  bool rebuild_ = false;
  std::vector<double> wakes_;  // sorted, seconds since the origin
};

}  // namespace kivra::runtime
