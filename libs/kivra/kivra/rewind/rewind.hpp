#pragma once
// A window's rewind: the tape behind its lock, shared by the runtime's frame pass and the reader.

#include <exception>
#include <mutex>

#include "kivra/rewind/tape.hpp"

namespace kivra::rewind {

// The span of time kept and the memory it may take.
struct Settings {
  double window = 5;                  // seconds
  std::uint64_t budget = 4 << 20;     // bytes
};

class Rewind {
 public:
  explicit Rewind(Settings settings = {}) : tape_(settings.window, settings.budget) {}

  // Holds the lock; a guard released while an exception unwinds its thread poisons the rewind.
  class Guard {
   public:
    explicit Guard(Rewind& owner) : owner_(owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    tape::Tape& tape() { return owner_.tape_; }
    // Whether a holder faulted before; the tape is handed out all the same.
    bool poisoned() const { return owner_.poisoned_; }

   private:
    Rewind& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // under mutex_
  tape::Tape tape_;        // under mutex_
};

}  // namespace kivra::rewind
