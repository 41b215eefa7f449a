#include "capture_host/replay/replay_notices.hpp"

namespace tavrin::capture_host::replay {

// A replay that went away meanwhile needs no notice: a failed send is dropped.
void BufferingDelegate::did_start_buffering() { (void)state_.send({BufferingEvent::Kind::started, {}}); }
void BufferingDelegate::did_fail(std::string error) {
  (void)state_.send({BufferingEvent::Kind::failed, std::move(error)});
}
void BufferingDelegate::did_stop_buffering() { (void)state_.send({BufferingEvent::Kind::stopped, {}}); }

}  // namespace tavrin::capture_host::replay
