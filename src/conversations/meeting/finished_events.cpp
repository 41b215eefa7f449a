#include "meeting/finished_events.hpp"

#include "base/log.hpp"
#include "labs/labs.hpp"

namespace tavrin::meeting::finished_events {

Slot& subscriber() {
  // Never destroyed: a stream's worker may still release the slot while the process exits.
  static Slot* slot = new Slot;
  return *slot;
}

void publish(const std::string& meeting_id) {
  if (!labs::meeting_finished_event_enabled()) return;
  Slot& slot = subscriber();
  std::lock_guard lock(slot.mutex);
  if (!slot.sender) return;
  auto sent = slot.sender->try_send(meeting_id);
  if (sent) {
    BASE_INFO("tavrin::meeting::finished_events", "sent meeting finished event", {"meeting", meeting_id});
  } else if (sent.error().is_full()) {
    BASE_WARN("tavrin::meeting::finished_events", "meeting finished event dropped: subscriber is behind",
              {"meeting", meeting_id});
  } else {
    slot.sender.reset();
  }
}

}  // namespace tavrin::meeting::finished_events
