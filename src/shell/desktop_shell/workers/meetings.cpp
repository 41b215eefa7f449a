#include "desktop_shell/workers/meetings.hpp"

namespace tavrin::desktop_shell::inline workers {

base::Result<base::Receiver<meeting::MeetingEvent>> spawn_meeting_events_bridge(
    base::Receiver<meeting::MeetingEvent> input) {
  return spawn_bridge("tavrin-meeting-events", std::move(input), MEETING_EVENTS_CAPACITY);
}

}  // namespace tavrin::desktop_shell::workers
