#include "control/forwarded.hpp"

namespace tavrin::control {

namespace {

ControlResponse done(std::string message) {
  return ControlResponse{CONTROL_VERSION, payload::Done{std::move(message), true}};
}

}  // namespace

ControlResponse reset_onboarding(const RequestOnboarding& request_onboarding, std::chrono::milliseconds wait,
                                 const base::Clock& clock) {
  auto [reply, answer] = base::oneshot<OnboardingAnswer>();
  if (request_onboarding) request_onboarding(std::move(reply));
  auto outcome = answer.recv_timeout(wait, clock);
  // A window that dropped the channel has not answered either.
  if (!outcome) return error_reply("unavailable", "the window didn't answer; try again");
  if (!*outcome) return error_reply("unsupported", outcome->error());
  return done("Opened onboarding");
}

bool answer_meeting_request(WaitingMeetingRequest& request, const std::optional<meeting::watcher::WatcherEvent>& event,
                            base::Clock::time_point now) {
  namespace ev = meeting::watcher::event;
  std::optional<ControlResponse> answer;
  if (event) {
    const bool stop = request.kind == MeetingRequestKind::stop;
    if (const auto* failed = std::get_if<ev::MeetingFailed>(&*event)) {
      answer = error_reply("failed", failed->title + ": " + failed->message);
    } else if (stop && (std::holds_alternative<ev::Stopping>(*event) || std::holds_alternative<ev::MeetingFinished>(*event))) {
      answer = done("Stopped recording; transcribing the meeting");
    } else if (const auto* recording = std::get_if<ev::MeetingRecording>(&*event); recording && !stop) {
      answer = done("Recording “" + recording->title + "”; `tavrin meetings stop` stops and transcribes it");
    }
  }
  if (!answer) {
    if (now < request.deadline) return true;
    answer = request.kind == MeetingRequestKind::stop
                 ? done("Asked the meeting to stop; `tavrin status` shows when it's transcribing")
                 : done("Tavrin is starting the recording; `tavrin status` shows when it's recording");
  }
  (void)std::move(request.reply).send(std::move(*answer));
  return false;
}

}  // namespace tavrin::control
