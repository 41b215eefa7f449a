#pragma once
// A watch on the sound server's devices: a listener of the shared connection for as long as the
// watch lives. After the server went away the connection comes back by itself and the watch
// reports the restart. The callbacks run on the connection's loop thread and should only count.

#include <cstdint>
#include <memory>

#include "platform/pulse_connection.hpp"

namespace platform::pulse {

class Watch {
 public:
  static std::unique_ptr<Watch> start(WatchEvents events);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  Watch() = default;
  std::uint64_t listener_ = 0;
};

}  // namespace platform::pulse
