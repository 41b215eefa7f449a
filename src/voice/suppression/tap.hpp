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
#include <vector>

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

// A module that sees every key before the shortcuts do (the screenshot keys): `handle` answers
// 0 pass the key on, 1 swallow it at once, 2 swallow it after the shortcut handling; `grabs`
// are the chords the tap holds for it now (X swallows only a key this process grabbed).
// Plain functions: the tap asks one for every key of the session.
struct KeyConsumer {
  std::uint8_t (*handle)(std::uint16_t code, bool down, bool repeat, std::uint64_t flags) = nullptr;
  std::vector<hotkey::ChordMatcher> (*grabs)() = nullptr;
};
void set_key_consumer(KeyConsumer consumer);
// The consumer set last (none before); it stays valid for the life of the process.
const KeyConsumer* key_consumer();
// The consumer's grabs changed: every running tap grabs again at once.
void key_consumer_changed();

// One event of the desktop for a running capture, as the tap saw it.
struct CaptureInput {
  enum class Kind : std::uint8_t { button, move, scroll, modifiers, key };
  Kind kind = Kind::move;
  bool down = false;   // buttons: left or right down
  bool right = false;  // buttons: the right one
  std::uint16_t key = 0;
  std::uint64_t flags = 0;  // the platform's event flags (command, control, option, shift)
  double x = 0, y = 0;      // global display points
  bool placed = false;      // whether x and y hold a place the pointer was read at
  double dx = 0, dy = 0;    // scrolls: lines, the horizontal axis first
  std::uint64_t at_ns = 0;
};
// While a capture records its input, its receiver: the tap then also reads the pointer's moves
// and place. An empty function ends it. The receiver must not block.
void set_capture_input(std::function<void(const CaptureInput&)> receiver);
// Whether capture input is wanted (cheap: one atomic).
bool capture_input_wanted();
// Hands `input` to the receiver, if any.
void forward_capture_input(const CaptureInput& input);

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
