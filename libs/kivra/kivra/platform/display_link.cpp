#include "kivra/platform/display_link.hpp"

#include <algorithm>

#include "base/thread.hpp"

namespace kivra::platform::display_link {

NextFrame Timing::next_frame(std::optional<Instant> pending, Instant now) {
  // Differences of instants saturate at zero; no present yet counts as long ago.
  const auto presented_for = [&](Duration at_least) {
    return !presented_at || std::max(now - *presented_at, Duration::zero()) >= at_least;
  };
  if (pending && *pending > now && (!last_frame || *pending >= *last_frame + period * 3 / 4) &&
      presented_for(period / 2)) {
    last_frame = *pending;
    return NextFrame{NextFrame::Kind::at, *pending};
  }
  if (last_frame && *last_frame > now) return NextFrame{NextFrame::Kind::wait, {}};
  if (presented_for(period * 3 / 2)) {
    last_frame = now;
    return NextFrame{NextFrame::Kind::now, {}};
  }
  return NextFrame{NextFrame::Kind::wait, {}};
}

bool Timing::defers_start(bool running, Instant now) const {
  if (running) return false;
  if (last_frame && *last_frame > now) return false;
  if (!presented_at) return true;
  return now - *presented_at >= period * 3 / 2;
}

double Timing::refresh_hz() const {
  return 1e9 / static_cast<double>(period.count());
}

DisplayLink::DisplayLink(Duration period, std::function<void()> wake, std::shared_ptr<const base::Clock> clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
  shared_->clock = std::move(clock);
  update_period(period);
}

DisplayLink::~DisplayLink() { stop(); }

void DisplayLink::update_period(std::optional<Duration> period) {
  if (!period || *period <= Duration::zero()) return;
  timing_.period = *period;
  shared_->period_ns.store(period->count(), std::memory_order_release);
}

void DisplayLink::run(const std::shared_ptr<Shared>& shared) {
  const base::Clock& clock = *shared->clock;
  auto next = clock.now();
  std::unique_lock lock(shared->mutex);
  while (true) {
    const Duration period{shared->period_ns.load(std::memory_order_acquire)};
    next += period;
    // A tick missed while the machine was busy is not made up: the next one is a period away.
    if (next < clock.now()) next = clock.now() + period;
    if (clock.wait_until(lock, shared->cv, next, [&] { return shared->stopping; })) return;
    // The frame drawn for this tick reaches the screen at the next refresh.
    const std::int64_t target = (next + period).time_since_epoch().count();
    if (shared->pending.exchange(target, std::memory_order_acq_rel) == 0) {
      shared->wakes.fetch_add(1, std::memory_order_acq_rel);
      lock.unlock();
      if (shared->wake) shared->wake();
      lock.lock();
    }
  }
}

bool DisplayLink::start() {
  if (running()) return true;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = false;
  }
  auto thread = base::try_spawn("kivra-display-link", [shared = shared_] { run(shared); });
  if (!thread) return false;
  thread_ = std::move(*thread);
  return true;
}

void DisplayLink::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopping = true;
    }
    shared_->cv.notify_all();
    thread_.join();
    thread_ = std::jthread();
  }
  shared_->pending.store(0, std::memory_order_release);
}

NextFrame DisplayLink::next_frame(Instant now) {
  if (!running() && !start()) return NextFrame{NextFrame::Kind::now, {}};
  const std::int64_t pending = shared_->pending.exchange(0, std::memory_order_acq_rel);
  std::optional<Instant> target;
  if (pending != 0) target = Instant(Instant::duration(pending));
  return timing_.next_frame(target, now);
}

}  // namespace kivra::platform::display_link
