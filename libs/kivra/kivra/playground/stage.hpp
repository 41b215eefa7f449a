#pragma once
// A stage: a private state that the playground builds, scripts and throws away, with its timed
// steps. A step runs at its time on the runtime's clock with a `Play` whose `now` is that time,
// so a chain of steps keeps its spacing however late the frames come.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/el/tx.hpp"

namespace kivra::playground::stage {

template <class S>
class Play;

// A one-shot step on a stage's state.
template <class S>
using Step = std::move_only_function<void(S&, Play<S>&)>;
// A repeatable action (a key's, a trigger's): each delivery schedules a fresh copy.
template <class S>
using Action = std::shared_ptr<const std::function<void(S&, Play<S>&)>>;

template <class S>
struct Timed {
  double at = 0;
  Step<S> step;
};

template <class S>
struct Stage {
  S state;
  std::vector<Timed<S>> timed;
};

// The wake-up delay for a number of seconds: negative and NaN count as none, and the largest
// duration stands for anything beyond it.
std::chrono::nanoseconds wake_delay(double seconds);

// Steps due at most this far past the frame time run in it.
inline constexpr double kTolerance = 1e-6;
// At most this many steps run in one call; the rest wait for the next frame, asked for at once.
inline constexpr int kStepsPerCall = 64;

template <class S>
class Play {
 public:
  Play(el::tx::Tx& tx, std::vector<Timed<S>>& timed, std::vector<edit::keys::KeyEvent>& keys, double now)
      : tx_(tx), timed_(timed), keys_(keys), now_(now) {}

  // Schedules `step` at now + max(delay, 0) (NaN counts as 0); the absolute time.
  double after(double delay, Step<S> step) {
    const double at = now_ + (std::isnan(delay) || delay < 0 ? 0.0 : delay);
    timed_.push_back(Timed<S>{at, std::move(step)});
    return at;
  }
  void press(edit::keys::KeyEvent key) { keys_.push_back(std::move(key)); }
  double now() const { return now_; }
  el::tx::Tx& tx() { return tx_; }

 private:
  el::tx::Tx& tx_;
  std::vector<Timed<S>>& timed_;
  std::vector<edit::keys::KeyEvent>& keys_;
  double now_;
};

namespace detail {
// The index of the earliest entry whose time is at most `limit` (all when `limit` is +inf and
// `due` is false), the first added among equal times; NaN is never chosen.
template <class S>
std::ptrdiff_t earliest_timed(const std::vector<Timed<S>>& timed, double limit, bool due) {
  std::ptrdiff_t best = -1;
  for (std::size_t i = 0; i < timed.size(); ++i) {
    const double at = timed[i].at;
    if (std::isnan(at) || (due && !(at <= limit))) continue;
    if (best < 0 || std::strong_order(at, timed[static_cast<std::size_t>(best)].at) < 0) best = static_cast<std::ptrdiff_t>(i);
  }
  return best;
}
}  // namespace detail

// Runs the stage's due steps at frame time `now`; asks the transaction for a wake at the next
// pending time. True when a step ran.
template <class S>
bool run_due(Stage<S>& stage, el::tx::Tx& tx, std::vector<edit::keys::KeyEvent>& keys, double now) {
  const double limit = now + kTolerance;
  int ran = 0;
  while (!stage.timed.empty() && ran < kStepsPerCall) {
    const std::ptrdiff_t at = detail::earliest_timed(stage.timed, limit, true);
    if (at < 0) break;
    Timed<S> entry = std::move(stage.timed[static_cast<std::size_t>(at)]);
    stage.timed.erase(stage.timed.begin() + at);
    Play<S> play(tx, stage.timed, keys, entry.at);
    entry.step(stage.state, play);
    ++ran;
  }
  const std::ptrdiff_t next = detail::earliest_timed(stage.timed, limit, false);
  if (next >= 0) {
    const double t = stage.timed[static_cast<std::size_t>(next)].at;
    // A step at +inf never comes due and asks for no wake.
    if (t != std::numeric_limits<double>::infinity()) tx.wake_after(wake_delay(std::max(t - limit, 0.0)));
  }
  return ran > 0;
}

// Queues a fresh copy of `action` on the stage at `at`.
template <class S>
void deliver(Stage<S>& stage, const Action<S>& action, double at) {
  if (!action) return;
  stage.timed.push_back(Timed<S>{at, [action](S& s, Play<S>& p) { (*action)(s, p); }});
}

}  // namespace kivra::playground::stage
