#pragma once
// Posting HUD updates from the dictation threads: the message goes to the HUD's queue and the
// main loop is woken to draw it, at most once per batch.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "kivra_hud/hud_update.hpp"

namespace tavrin::recognition::hud {

// The app's main loop as the posts need it: queues a closure for the main thread and wakes it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void update(std::function<void()> on_main_thread) = 0;
};

// The HUD's way to the app's main loop. The shell owns one per HUD and hands it, with the HUD's
// sender, to the threads that post.
class MainLoopLink {
 public:
  // Installed by the app shell once its main loop runs (none: posts wake nobody). `drain` runs on
  // the main thread and applies what the HUD's queue holds.
  void install(std::shared_ptr<AppHandle> handle, std::function<void()> drain);
  // The HUD went away; posts then stop waking the main loop.
  void close() { closed_.store(true, std::memory_order_release); }
  // Whether a post asked for a wake-up that the main thread has not drained yet.
  bool wake_pending() const { return wake_pending_->load(std::memory_order_acquire); }

 private:
  friend void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message, MainLoopLink* link);
  void wake();

  std::mutex mutex_;
  std::shared_ptr<AppHandle> handle_;
  std::function<void()> drain_;
  std::atomic<bool> closed_{false};
  // Shared with the closure queued on the main thread, which may run after the link is gone.
  std::shared_ptr<std::atomic<bool>> wake_pending_ = std::make_shared<std::atomic<bool>>(false);
};

// Sends without blocking and wakes the main loop through `link`; none: nobody is woken.
void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message, MainLoopLink* link);
// Posts the level of one buffer; an empty buffer posts nothing.
void post_level(kivra_hud::HudSender& sender, std::span<const float> samples, MainLoopLink* link);

}  // namespace tavrin::recognition::hud
