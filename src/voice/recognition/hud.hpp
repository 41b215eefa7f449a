#pragma once
// Posting HUD updates from the dictation threads: the message goes to the HUD's queue and the
// app's main loop is woken to draw it. Coalescing the wakes is the main loop's own rule (one
// wake-pending flag for every sender of the process), not this link's.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "kivra_hud/hud_update.hpp"

namespace tavrin::recognition::hud {

// The HUD's way to the app's main loop. The shell owns one per HUD and hands it, with the HUD's
// sender, to the threads that post.
class MainLoopLink {
 public:
  MainLoopLink() = default;
  explicit MainLoopLink(std::function<void()> wake) : wake_(std::move(wake)) {}
  // Installed by the app shell: how a post wakes its main loop (none: posts wake nobody).
  void install(std::function<void()> wake);
  // Installed by the app shell: what the HUD gets ready while a recording's start waits for the
  // microphone (none: nothing). Runs on the dictation thread that starts the recording, before
  // the HUD is told, so it must not block.
  void install_ahead(std::function<void()> ahead);
  // The HUD went away; posts then stop waking the main loop.
  void close() { closed_.store(true, std::memory_order_release); }

 private:
  friend void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message, MainLoopLink* link);
  friend void ahead_of_start(MainLoopLink* link);
  void wake();

  std::mutex mutex_;
  std::function<void()> wake_;   // guarded by mutex_
  std::function<void()> ahead_;  // guarded by mutex_
  std::atomic<bool> closed_{false};
};

// Sends without blocking and, when the message was queued, wakes the main loop through `link`;
// none: nobody is woken.
void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message, MainLoopLink* link);
// A recording is about to start: the HUD's ready-ahead runs, unless the HUD went away. The HUD
// itself is told only once the recording began.
void ahead_of_start(MainLoopLink* link);
// Posts the level of one buffer; an empty buffer posts nothing.
void post_level(kivra_hud::HudSender& sender, std::span<const float> samples, MainLoopLink* link);

}  // namespace tavrin::recognition::hud
