#pragma once
// A mutual-exclusion lock that remembers a failure while it was held. A thread that leaves the
// lock by an exception may have left the guarded fields half-changed, so every later lock is a
// programming fault instead of a read of broken state.

#include <exception>
#include <mutex>

#include "base/panic.hpp"

namespace base {

class PoisonLock {
 public:
  class Guard {
   public:
    explicit Guard(PoisonLock& owner) : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner_.poisoned_) {
        lock_.unlock();
        base::fatal("called `Result::unwrap()` on an `Err` value");
      }
    }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PoisonLock& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

  // The lock for callers that go on after a fault: held unless it is poisoned, in which case the
  // guard holds nothing and `held` is false.
  class TryGuard {
   public:
    explicit TryGuard(PoisonLock& owner) : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner_.poisoned_) lock_.unlock();
    }
    ~TryGuard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    TryGuard(const TryGuard&) = delete;
    TryGuard& operator=(const TryGuard&) = delete;
    bool held() const { return lock_.owns_lock(); }

   private:
    PoisonLock& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };
  TryGuard try_lock_unpoisoned() { return TryGuard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // under mutex_
};

}  // namespace base
