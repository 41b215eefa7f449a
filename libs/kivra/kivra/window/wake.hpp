#pragma once
// The message of the event loop's user-event channel and the proxy that sends it from any
// thread. Every message but the reopen event names its window by slot number.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace kivra::window {

struct WakeEvent {
  enum class Kind : std::uint8_t {
    app,      // the app handle's queue or requests changed
    window,   // a window handle's wake request
    overlay,  // an overlay's own wake
    reopen,   // the user re-activated the app; no slot
    display_link,  // a window's display link ticked
    appearance,    // the desktop's appearance changed; payload 1 for its colour scheme
    main_queue,    // work was queued for the main thread; no slot
  };
  Kind kind = Kind::app;
  std::size_t slot = 0;
  std::uint64_t payload = 0;

  static WakeEvent reopen() { return WakeEvent{Kind::reopen, 0, 0}; }
  // The slot the event is for; none for the reopen event.
  std::optional<std::size_t> target() const {
    if (kind == Kind::reopen || kind == Kind::main_queue) return std::nullopt;
    return slot;
  }
  friend bool operator==(const WakeEvent&, const WakeEvent&) = default;
};

// Where a proxy's messages go: the event loop's channel, or a test's record.
class WakeSink {
 public:
  virtual ~WakeSink() = default;
  // False when the loop is gone and the message was dropped. Safe from any thread.
  virtual bool send(const WakeEvent& event) = 0;
};

class WakeProxy {
 public:
  explicit WakeProxy(std::shared_ptr<WakeSink> sink) : sink_(std::move(sink)) {}
  bool send(const WakeEvent& event) const { return sink_ && sink_->send(event); }

 private:
  std::shared_ptr<WakeSink> sink_;
};

}  // namespace kivra::window
