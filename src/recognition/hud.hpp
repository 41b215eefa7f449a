#pragma once
// Posting HUD updates from the dictation threads: the message goes to the HUD's queue and the
// main loop is woken to draw it, at most once per batch.

#include <atomic>
#include <functional>
#include <memory>
#include <span>

#include "kivra_hud/hud_update.hpp"

namespace tavrin::recognition::hud {

// The app's main loop as the posts need it: queues a closure for the main thread and wakes it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void update(std::function<void()> on_main_thread) = 0;
};

// Set when the HUD goes away; posts then stop waking the main loop.
inline std::atomic<bool> HUD_CLOSED{false};
// Set by a post that asked for a wake-up, cleared once the main thread drained the queue.
inline std::atomic<bool> WAKE_PENDING{false};

// Installed by the app shell once its main loop runs (none: posts wake nobody). `drain` runs on
// the main thread and applies what the HUD's queue holds.
void install_main_loop(std::shared_ptr<AppHandle> handle, std::function<void()> drain);

void post(kivra_hud::HudSender& sender, kivra_hud::HudUpdate message);
// Posts the level of one buffer; an empty buffer posts nothing.
void post_level(kivra_hud::HudSender& sender, std::span<const float> samples);

}  // namespace tavrin::recognition::hud
