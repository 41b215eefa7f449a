#include "meeting/pending_finals.hpp"

#include "base/log.hpp"
#include "desktop/process_exit.hpp"

namespace tavrin::meeting::watcher {

void finish_pending_transcripts(std::vector<std::filesystem::path> folders, base::Sender<MeetingEvent> events,
                                const PendingFinals& finals) {
  constexpr const char* kTarget = "tavrin::meeting::watcher";
  for (const auto& folder : folders) {
    // Quitting waits for at most the folder in hand.
    if (desktop::process_exit::EXITING.load(std::memory_order_acquire)) return;
    auto finished = finals.finish(folder);
    if (!finished) {
      BASE_WARN(kTarget, "could not finish a pending meeting transcript", {"error", finished.error().alternate()},
                {"folder", folder});
      continue;
    }
    if (!*finished) continue;
    BASE_INFO(kTarget, "finished a pending meeting transcript", {"meeting", **finished});
    if (finals.start_notes && !finals.start_notes(**finished)) {
      (void)events.send(MeetingEvent{event::NotesUnavailable{**finished}});
    }
  }
}

}  // namespace tavrin::meeting::watcher
