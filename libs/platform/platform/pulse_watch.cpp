#include "platform/pulse_watch.hpp"

namespace platform::pulse {

std::unique_ptr<Watch> Watch::start(WatchEvents events) {
  std::unique_ptr<Watch> watch(new Watch());
  watch->listener_ = Connection::shared().listen(std::move(events));
  return watch;
}

Watch::~Watch() { Connection::shared().unlisten(listener_); }

}  // namespace platform::pulse
