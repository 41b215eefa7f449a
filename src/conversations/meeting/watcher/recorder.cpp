#include "meeting/watcher/recorder.hpp"

#include <memory>

namespace tavrin::meeting::watcher {

namespace {

// A generated title is one the store would have made itself.
meeting::TitleSource stored_title_source(TitleSource source) {
  switch (source) {
    case TitleSource::user: return meeting::TitleSource::user;
    case TitleSource::call: return meeting::TitleSource::call;
    case TitleSource::calendar: return meeting::TitleSource::calendar;
    case TitleSource::generated: return meeting::TitleSource::default_title;
  }
  return meeting::TitleSource::default_title;
}

}  // namespace

meeting::StartRequest store_request(const MeetingStartRequest& request, StopFlag stop) {
  meeting::StartRequest out;
  out.title = request.title;
  out.title_source = stored_title_source(request.title_source);
  out.app = request.app_name;
  out.call_app = request.bundle_id;
  if (request.calendar) out.calendar = meeting::MeetingCalendar{request.calendar->title, request.calendar->attendees};
  out.in_person = request.in_person;
  out.stop = std::move(stop);
  return out;
}

Recorder meeting_recorder(std::function<meeting::RecordingEnvironment()> environment,
                          std::function<meeting::RunHooks()> hooks) {
  return [environment = std::move(environment), hooks = std::move(hooks)](
             const MeetingStartRequest& request, StopFlag stop,
             base::Sender<RecorderEvent> events) -> base::Result<meeting::MeetingManifest> {
    const meeting::StartRequest start = store_request(request, std::move(stop));
    meeting::RecordingEnvironment env = environment();
    // Never waits: a full or closed channel (a watcher that has gone) must not hold up the
    // recording; the two events come far below the channel's room.
    const auto tell = [out = std::make_shared<base::Sender<RecorderEvent>>(std::move(events))](RecorderEvent event) {
      (void)out->try_send(std::move(event));
    };
    env.run = [hooks, tell](meeting::RecordingSetup& setup) {
      meeting::RunHooks run = hooks();
      run.recording = [tell](const meeting::MeetingManifest& manifest) {
        tell(recorder::Started{manifest.id, manifest.title});
      };
      run.transcribing = [tell] { tell(recorder::Transcribing{}); };
      return meeting::run_recording(setup, run);
    };
    return meeting::record_meeting(start, env);
  };
}

}  // namespace tavrin::meeting::watcher
