#include "base/clock.hpp"

#include <algorithm>

namespace base {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) const override {
    return cv.wait_until(lock, deadline, ready);
  }
};

}  // namespace

void Clock::sleep_until(time_point deadline) const {
  std::mutex mutex;
  std::condition_variable never_notified;
  std::unique_lock lock(mutex);
  (void)wait_until(lock, never_notified, deadline, [] { return false; });
}

const Clock& steady_clock() {
  // Never destroyed: detached threads may still wait on it while the process exits.
  static const SteadyClock& clock = *new SteadyClock;
  return clock;
}

std::shared_ptr<const Clock> shared_steady_clock() {
  // Owns nothing: the steady clock lives as long as the process.
  return std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &steady_clock());
}

ManualClock::ManualClock() : ManualClock(std::chrono::steady_clock::now()) {}

ManualClock::ManualClock(time_point start) : now_(start.time_since_epoch().count()) {}

Clock::time_point ManualClock::now() const { return time_point(duration(now_.load(std::memory_order_acquire))); }

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) const {
  const Waiter waiter{lock.mutex(), &cv, deadline};
  for (;;) {
    if (ready()) return true;
    if (now() >= deadline) return false;
    // Registered before the condition is looked at again: an advance after that look finds this
    // waiter, and it takes the waiter's lock before waking it, so the wake-up cannot fall between
    // the look and the wait.
    lock.unlock();
    enter(&waiter);
    lock.lock();
    while (!ready() && now() < deadline) cv.wait(lock);
    lock.unlock();
    leave(&waiter);
    lock.lock();
    // Another thread may have taken what made `ready()` hold while the lock was let go: look again.
  }
}

void ManualClock::advance(duration by) {
  std::vector<const Waiter*> woken;
  {
    std::lock_guard registry(registry_mutex_);
    now_.fetch_add(by.count(), std::memory_order_acq_rel);
    woken = waiters_;
    ++waking_;
  }
  for (const Waiter* waiter : woken) {
    // Taking the lock orders this wake-up after the waiter's last look at the clock.
    { std::lock_guard held(*waiter->mutex); }
    waiter->cv->notify_all();
  }
  {
    std::lock_guard registry(registry_mutex_);
    --waking_;
  }
  registry_changed_.notify_all();
}

std::size_t ManualClock::waiting_for_later() const {
  const time_point at = now();
  return static_cast<std::size_t>(std::ranges::count_if(waiters_, [&](const Waiter* w) { return w->deadline > at; }));
}

std::size_t ManualClock::waiters() const {
  std::lock_guard registry(registry_mutex_);
  return waiting_for_later();
}

bool ManualClock::wait_for_waiters(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock registry(registry_mutex_);
  return registry_changed_.wait_for(registry, limit, [&] { return waiting_for_later() >= count; });
}

void ManualClock::enter(const Waiter* waiter) const {
  {
    std::lock_guard registry(registry_mutex_);
    waiters_.push_back(waiter);
  }
  registry_changed_.notify_all();
}

void ManualClock::leave(const Waiter* waiter) const {
  {
    std::unique_lock registry(registry_mutex_);
    registry_changed_.wait(registry, [&] { return waking_ == 0; });
    std::erase(waiters_, waiter);
  }
  registry_changed_.notify_all();
}

}  // namespace base
