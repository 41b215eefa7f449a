#pragma once
// Whether the keyboard event tap could not start: reported by the thread that runs the dictation
// listener, taken by onboarding practice, which shows the permission help once per failure. The
// shell owns one and hands it to both, so that the two sides cannot follow different facts.

#include <atomic>

namespace tavrin::desktop {

class EventTapFailure {
 public:
  // The listener stopped because the tap failed to start.
  void report() { failed_.store(true, std::memory_order_relaxed); }
  // Whether a failure was reported since the last take, and clears it.
  bool take() { return failed_.exchange(false, std::memory_order_relaxed); }
  // Whether a failure waits to be taken.
  bool pending() const { return failed_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> failed_{false};
};

}  // namespace tavrin::desktop
