#pragma once
// The replay buffer's state notices: what the platform's clip-buffering output tells its
// delegate, posted as one event each to the replay's state channel. On Linux the buffer is the
// app's own clip ring, which has no such delegate, so only tests post them here.

#include <cstdint>
#include <string>

#include "base/channel.hpp"

namespace tavrin::capture_host::replay {

struct BufferingEvent {
  enum class Kind : std::uint8_t { started = 0, failed = 1, stopped = 2 };
  Kind kind = Kind::started;
  std::string error;  // the platform's text, for `failed`
  bool operator==(const BufferingEvent&) const = default;
};

// The delegate: holds the sender of the replay's state channel.
class BufferingDelegate {
 public:
  explicit BufferingDelegate(base::Sender<BufferingEvent> state) : state_(std::move(state)) {}
  void did_start_buffering();
  void did_fail(std::string error);
  void did_stop_buffering();

 private:
  base::Sender<BufferingEvent> state_;
};

}  // namespace tavrin::capture_host::replay
