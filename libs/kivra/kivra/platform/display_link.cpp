#include "kivra/platform/display_link.hpp"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/thread.hpp"
#include "kivra/gpu/process_state.hpp"

namespace kivra::platform::display_link {

std::atomic<bool> failure_reported{false};

namespace {

// The process-wide record of failed creations: the last code (kept after a success) and when the
// last failure was, cleared by a success.
struct Failures {
  std::mutex mutex;
  std::int32_t code = 0;
  std::optional<Instant> failed_at;
};
Failures& failures() {
  static Failures record;
  return record;
}

void print_line(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

std::int64_t host_time(const base::Clock& clock) {
  return std::chrono::duration_cast<Duration>(clock.now().time_since_epoch()).count();
}

// Sleeps until `at` on CLOCK_MONOTONIC, the clock std::chrono::steady_clock reads.
void sleep_until_monotonic(Instant at) {
  const auto ns = std::chrono::duration_cast<Duration>(at.time_since_epoch()).count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

NextFrame Timing::next_frame(std::optional<Instant> pending, Instant now) {
  const Duration p = effective();
  // Differences of instants saturate at zero; no present yet counts as long ago.
  const auto presented_for = [&](Duration at_least) {
    return !presented_at || std::max(now - *presented_at, Duration::zero()) >= at_least;
  };
  if (pending && *pending > now && (!last_frame || *pending >= *last_frame + p * 3 / 4) && presented_for(p / 2)) {
    last_frame = *pending;
    return NextFrame{NextFrame::Kind::at, *pending};
  }
  if (last_frame && *last_frame > now) return NextFrame{NextFrame::Kind::wait, {}};
  if (presented_for(p * 3 / 2)) {
    last_frame = now;
    return NextFrame{NextFrame::Kind::now, {}};
  }
  return NextFrame{NextFrame::Kind::wait, {}};
}

bool Timing::defers_start(bool running, Instant now) const {
  if (running) return false;
  if (last_frame && *last_frame > now) return false;
  if (!presented_at) return true;
  return now - *presented_at >= effective() * 3 / 2;
}

double Timing::refresh_hz() const { return 1e9 / static_cast<double>(effective().count()); }

std::unique_ptr<DisplayLink> DisplayLink::create(LinkWindow& window, std::function<void()> wake, Services services) {
  const Instant now = services.clock->now();
  if (!window.has_display()) {
    // Only the first failure of an outage is printed.
    if (!failure_reported.exchange(true)) {
      std::fprintf(stderr, "display link creation failed: %d\n", kNoDisplay);
      std::fflush(stderr);
    }
    const std::lock_guard lock(failures().mutex);
    failures().code = kNoDisplay;
    failures().failed_at = now;
    return nullptr;
  }
  if (failure_reported.exchange(false)) print_line("display link created once a display woke");
  {
    const std::lock_guard lock(failures().mutex);
    failures().failed_at.reset();
  }
  auto link = std::make_unique<DisplayLink>(kDefaultPeriod, std::move(wake), std::move(services));
  link->update_display(window);
  return link;
}

std::unique_ptr<DisplayLink> DisplayLink::retry(LinkWindow& window, std::function<void()> wake, Services services) {
  {
    const std::lock_guard lock(failures().mutex);
    if (failures().failed_at && services.clock->now() - *failures().failed_at < std::chrono::seconds(1)) {
      return nullptr;
    }
  }
  return create(window, std::move(wake), std::move(services));
}

std::pair<frame::surface_stats::Pacing, std::int32_t> pacing(const DisplayLink* link, bool redrawing) {
  using frame::surface_stats::Pacing;
  std::int32_t code = 0;
  bool failed = false;
  {
    const std::lock_guard lock(failures().mutex);
    code = failures().code;
    failed = failures().failed_at.has_value();
  }
  const Pacing fallback{redrawing ? Pacing::Tag::Unpaced : Pacing::Tag::Idle};
  if (link) return {link->running() ? Pacing{Pacing::Tag::DisplayLink} : fallback, code};
  if (failed) return {Pacing::failed(code), code};
  return {fallback, code};
}

void forget_failures() {
  const std::lock_guard lock(failures().mutex);
  failures().code = 0;
  failures().failed_at.reset();
  failure_reported.store(false);
}

DisplayLink::DisplayLink(Duration period, std::function<void()> wake, Services services)
    : shared_(std::make_shared<Shared>()), low_power_(std::move(services.low_power)) {
  shared_->wake = std::move(wake);
  shared_->clock = std::move(services.clock);
  update_period(period);
}

DisplayLink::~DisplayLink() { stop(); }

void DisplayLink::update_period(std::optional<Duration> period) {
  if (!period || *period <= Duration::zero()) return;
  timing_.period = *period;
  shared_->period_ns.store(timing_.effective().count(), std::memory_order_release);
}

void DisplayLink::update_display(LinkWindow& window) {
  if (const auto shown = window.display()) {
    display_ = shown->id;
    builtin_ = shown->builtin;
    update_period(shown->period);
  } else {
    display_.reset();
  }
  recompute_cap();
}

void DisplayLink::recompute_cap() {
  timing_.low_power_cap = display_ && builtin_ && low_power_ && low_power_();
  shared_->period_ns.store(timing_.effective().count(), std::memory_order_release);
}

void DisplayLink::run(const std::shared_ptr<Shared>& shared, const std::shared_ptr<std::atomic<bool>>& stopped) {
  const base::Clock& clock = *shared->clock;
  // The steady clock is CLOCK_MONOTONIC: its ticks sleep at absolute instants. Another clock (a
  // test's) is waited on through itself.
  const bool monotonic = shared->clock.get() == &base::steady_clock();
  auto next = clock.now();
  while (true) {
    const Duration period{shared->period_ns.load(std::memory_order_acquire)};
    next += period;
    // A tick missed while the machine was busy is not made up: the next one is a period away.
    if (next < clock.now()) next = clock.now() + period;
    if (monotonic) {
      sleep_until_monotonic(next);
      if (stopped->load(std::memory_order_acquire)) return;
    } else {
      std::unique_lock lock(shared->mutex);
      if (clock.wait_until(lock, shared->cv, next, [&] { return stopped->load(); })) return;
    }
    // The frame drawn for this tick reaches the screen at the next refresh: its host time.
    const std::int64_t target = std::chrono::duration_cast<Duration>((next + period).time_since_epoch()).count();
    bool first = false;
    {
      // Under the lock a stop cannot come between the check and the record of the tick.
      std::lock_guard lock(shared->mutex);
      if (stopped->load(std::memory_order_acquire)) return;
      first = shared->pending.exchange(target, std::memory_order_acq_rel) == 0;
    }
    if (first) {
      shared->wakes.fetch_add(1, std::memory_order_acq_rel);
      if (shared->wake) shared->wake();
    }
  }
}

bool DisplayLink::start() {
  if (running()) return true;
  // Each run has its own stop mark: a stopped run may still be asleep when the next one starts.
  stopped_ = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::try_spawn("kivra-display-link", [shared = shared_, stopped = stopped_] { run(shared, stopped); });
  if (!thread) {
    print_line("display link start failed: -1");
    return false;
  }
  thread_ = std::move(*thread);
  recompute_cap();
  return true;
}

void DisplayLink::stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(shared_->mutex);
      stopped_->store(true, std::memory_order_release);
    }
    shared_->cv.notify_all();
    if (shared_->clock.get() == &base::steady_clock()) {
      // Asleep until its next tick at most a period away: it ends then, without waking anyone,
      // and the main thread does not wait for it.
      thread_.detach();
    } else {
      thread_.join();
    }
    thread_ = std::jthread();
  }
  shared_->pending.store(0, std::memory_order_release);
}

NextFrame DisplayLink::next_frame(Instant now) {
  if (!running() && !start()) return NextFrame{NextFrame::Kind::now, {}};
  const std::int64_t pending = shared_->pending.exchange(0, std::memory_order_acq_rel);
  std::optional<Instant> target;
  if (pending != 0) {
    // Host time to an instant of the caller's: the distance from the current host time, laid
    // off from `now`.
    const std::int64_t h = host_time(*shared_->clock);
    const Duration distance{pending >= h ? pending - h : h - pending};
    target = pending >= h ? now + distance : now - distance;
  }
  return timing_.next_frame(target, now);
}

}  // namespace kivra::platform::display_link
