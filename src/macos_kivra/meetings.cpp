#include "macos_kivra/meetings.hpp"

#include <chrono>
#include <thread>

#include "desktop/i18n.hpp"

namespace tavrin::macos_kivra {

MeetingWatcher idle_meeting_watcher() {
  return [](std::shared_ptr<std::atomic<bool>> stop, base::Sender<meeting::MeetingEvent>&,
            base::Receiver<meeting::CapsuleRequest>&,
            base::Receiver<meeting::MeetingCommand>& commands) -> base::Result<void> {
    while (!stop->load(std::memory_order_acquire)) {
      auto command = commands.recv_timeout(std::chrono::milliseconds(250));
      if (!command && command.error() == base::RecvTimeoutError::disconnected) break;
    }
    return {};
  };
}

void run_meetings(MeetingInputs inputs, const MeetingWatcher& watcher) {
  auto ran = watcher(inputs.stop, inputs.events, inputs.capsule_requests, inputs.commands);
  if (ran) return;
  BASE_ERROR("tavrin::macos_kivra", "meeting controller stopped", {"error", ran.error().alternate()});
  // The main side may be gone already; then there is nobody to tell.
  (void)inputs.events.send(meeting::MeetingEvent{meeting::event::Notice{
      std::string(desktop::i18n::translate("Meeting detection stopped")), ran.error().alternate()}});
}

base::Result<base::Receiver<meeting::MeetingEvent>> spawn_meeting_events_bridge(
    base::Receiver<meeting::MeetingEvent> input) {
  return spawn_bridge("tavrin-meeting-events", std::move(input), MEETING_EVENTS_CAPACITY);
}

}  // namespace tavrin::macos_kivra
