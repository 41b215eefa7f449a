#pragma once
// The global event tap: a thread of its own sees every key and button of the session, forwards
// each as a TapEvent to the dictation controller, and decides, before the press reaches the
// frontmost application, whether a press that matches a shortcut exactly is swallowed (with its
// repeats and its release).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "suppression/event.hpp"

namespace tavrin::suppression {

// (seq, time) of every forwarded event that the controller has not handled yet.
struct PendingQueue {
  std::mutex mutex;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> entries;
};

// What the controller and the tap thread share besides the channel.
struct TapControls {
  std::atomic<bool> escape_swallows{false};
  std::atomic<bool> extra_slot_enabled{false};
  std::atomic<bool> shortcut_recorder{false};  // the settings window records a shortcut
  std::atomic<std::uint64_t> unswallowed_presses{0};
  std::atomic<std::uint64_t> seq{0};
  std::function<void()> stop;  // stops the tap thread's loop; set while it runs
  // Has the tap thread look at the flags and the shortcuts again at once; set while it runs.
  std::function<void()> nudge;
  std::mutex stop_lock;  // guards `stop` and `nudge`
};

// The settings window records a shortcut: every tap replays each press it grabbed and acts on
// none, and the listener starts nothing, so the recorder also sees the current shortcut.
inline std::atomic<bool> RECORDING_SHORTCUT{false};

// Tells a running tap that the flags or the shortcuts changed, so that its grabs follow now
// rather than at its next periodic check. Any thread.
void nudge_tap(TapControls& controls);

class TapHandle {
 public:
  TapHandle(base::Receiver<TapEvent> events, std::shared_ptr<PendingQueue> pending,
            std::shared_ptr<TapControls> controls, std::jthread thread);
  TapHandle(TapHandle&&) noexcept = default;
  TapHandle& operator=(TapHandle&&) noexcept = default;
  ~TapHandle();  // stops the tap thread and waits for it

  base::Receiver<TapEvent>& events() { return events_; }
  PendingQueue& pending() { return *pending_; }
  // The same queue, for the dictation audio owner, which may outlive this handle.
  std::shared_ptr<PendingQueue> shared_pending() const { return pending_; }
  TapControls& controls() { return *controls_; }

 private:
  base::Receiver<TapEvent> events_;
  std::shared_ptr<PendingQueue> pending_;
  std::shared_ptr<TapControls> controls_;
  std::jthread thread_;
};

// Starts the tap thread and waits at most 2 s for it. Fails with "could not create keyboard
// event tap; no X display is reachable" (or "...; the X display has no XInput 2.1"), "timed out
// starting the keyboard event tap", or the start error the thread sent.
base::Result<TapHandle> start_tap();

namespace tap {

// The swallow table: the decision taken for the press of each code.
struct SwallowTable {
  std::mutex mutex;
  std::unordered_map<std::uint16_t, bool> decisions;
  bool mouse_shortcuts = false;
};

// Whether a `key` event is swallowed; stores the decision of a new press, forgets it on release.
bool swallow_decision(SwallowTable& table, const TapEvent& event, bool forwarded,
                      const hotkey::ShortcutSnapshot& snapshot, bool escape_swallows,
                      bool extra_slot_enabled);

// Whether one of the mouse-capable slots (0, 1, 2, 5) holds a mouse button.
bool has_mouse_shortcut(const hotkey::ShortcutSnapshot& snapshot);

// Sends one event: takes the next seq, appends it to the pending queue, sends. A closed channel
// removes the entry again and returns false (the tap then stops).
bool forward_event(base::Sender<TapEvent>& sender, PendingQueue& pending, TapControls& controls,
                   TapEvent event);
void take_pending(PendingQueue& pending, std::uint64_t seq);
std::optional<std::uint64_t> oldest_pending(PendingQueue& pending);

}  // namespace tap
}  // namespace tavrin::suppression
