#include "macos_kivra/meetings.hpp"

namespace tavrin::macos_kivra {

base::Result<base::Receiver<meeting::MeetingEvent>> spawn_meeting_events_bridge(
    base::Receiver<meeting::MeetingEvent> input) {
  return spawn_bridge("tavrin-meeting-events", std::move(input), MEETING_EVENTS_CAPACITY);
}

}  // namespace tavrin::macos_kivra
