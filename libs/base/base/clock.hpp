#pragma once
// The monotonic clock as something a module is handed. Code with timing rules (a spacing, an
// idle limit, a delay before a restore) reads the time and waits through a `Clock`; the app hands
// it the steady clock, and a test hands it a `ManualClock` that moves only when the test says so,
// so a rule about two seconds is tested without waiting two seconds, and steadily on a loaded
// machine.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace base {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;

  // Waits on `cv` (the caller holds `lock`, which `cv` is used with) until `ready()` holds or the
  // clock reaches `deadline`, and answers `ready()`. As with a condition variable, the lock is let
  // go while waiting and `ready()` is only called with it held.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& ready) const = 0;

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration limit,
                const std::function<bool()>& ready) const {
    return wait_until(lock, cv, now() + limit, ready);
  }

  void sleep_until(time_point deadline) const;
  void sleep_for(duration length) const { sleep_until(now() + length); }
};

// The steady clock: what every module runs on unless a test hands it another.
const Clock& steady_clock();
// The same as a shared handle, for holders that may outlive their caller (a detached task): a
// test hands those a shared ManualClock.
std::shared_ptr<const Clock> shared_steady_clock();

// A clock that stands still until `advance` moves it. Moving it wakes every thread waiting on it
// whose deadline has passed; the others wait on. Nothing else moves it, so a test that advances
// it decides exactly which deadlines have passed.
//
// Whoever advances the clock must hold none of the locks its waiters wait with, and a waiter
// must hold no other lock that another waiter waits with.
class ManualClock final : public Clock {
 public:
  // Starts at the steady clock's present reading, so times taken from either are comparable.
  ManualClock();
  explicit ManualClock(time_point start);
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  time_point now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) const override;

  void advance(duration by);

  // How many threads wait on the clock right now for a time still to come. A thread woken by an
  // advance no longer counts, even before it has run again.
  std::size_t waiters() const;
  // Waits, on the real clock and for at most `limit`, until at least `count` threads wait on this
  // one for a time still to come: a test moves the clock once the code under test has taken its
  // deadline from it. Answers whether they did.
  bool wait_for_waiters(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    time_point deadline;
  };

  std::size_t waiting_for_later() const;  // under registry_mutex_

  void enter(const Waiter* waiter) const;
  void leave(const Waiter* waiter) const;

  // Read without a lock: a waiter's condition may read the clock while holding its own lock.
  std::atomic<duration::rep> now_;
  mutable std::mutex registry_mutex_;
  mutable std::condition_variable registry_changed_;  // a waiter came or went, or a wake-up ended
  mutable std::vector<const Waiter*> waiters_;
  // Wake-ups under way; a waiter stays registered until they end, so that none of them touches
  // its lock or condition variable after it returned.
  mutable std::size_t waking_ = 0;
};

}  // namespace base
