// The watcher's services in the app; pending final transcripts are finished by the publication.
// The recording run, the notes worker, the browser tab reader and the cloud scheduler come from
// other parts of the app; until they are linked here, each has a stand-in that says so in the log
// and does nothing harmful.

#include <chrono>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "calendar/native.hpp"
#include "meeting/publish.hpp"
#include "meeting/transcribe_again.hpp"
#include "meeting/watcher/watcher.hpp"

namespace tavrin::meeting::watcher {

namespace {

constexpr std::string_view kServicesTarget = "tavrin::meeting::watcher";

std::int64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0);
}

}  // namespace

Services app_services() {
  Services s;
  s.clock = base::shared_steady_clock();
  s.wall_ms = &wall_clock_ms;
  s.audio = &microphone_activity::linux_system();
  s.read_tab = [](const std::string&) -> base::Result<TabContext> {
    return std::unexpected(base::Report("the browser tab reader is not available"));
  };
  s.record = [](const MeetingStartRequest&, StopFlag, base::Sender<RecorderEvent>) -> base::Result<MeetingManifest> {
    return std::unexpected(base::Report("recording meetings is not available in this build"));
  };
  s.bridge = &calendar::native_bridge();
  s.open_link = [](std::string_view link) { calendar::native::open_meeting_link(link); };
  s.scheduler_ready = [] { return false; };
  s.pending_finals = [] {
    auto data = app_paths::app_data_dir();
    if (!data) return std::vector<std::string>{};
    return pending_meeting_ids(*data / "meetings");
  };
  s.pending_finals_job = [](base::Sender<WatcherEvent> events, std::vector<std::string> ids) {
    pending_finals_job(
        std::move(events), ids, [](const std::string& id) { return finish_pending_meeting(id); },
        [](const std::string&, base::Sender<WatcherEvent>) { return false; });
  };
  s.transcribe_again_job = [](base::Sender<WatcherEvent>, std::string meeting_id) {
    auto outcome = transcribe_again::transcribe_again(meeting_id);
    if (!outcome) {
      BASE_WARN(kServicesTarget, "could not transcribe a meeting again", {"meeting_id", meeting_id},
                {"error", outcome.error().alternate()});
    } else if (!*outcome) {
      BASE_INFO(kServicesTarget, "nothing to transcribe again", {"meeting_id", meeting_id});
    } else {
      BASE_INFO(kServicesTarget, "transcribed a meeting again", {"meeting_id", meeting_id});
    }
  };
  s.start_notes = [](const std::string&, base::Sender<WatcherEvent>) { return false; };
  return s;
}

}  // namespace tavrin::meeting::watcher
