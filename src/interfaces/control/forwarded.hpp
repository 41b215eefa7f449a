#pragma once
// Control commands that the running app answers from its window or its meeting watcher: opening
// onboarding again, and the replies of waiting "meeting-record" and "meeting-stop" requests.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "control/response.hpp"
#include "meeting/watcher/events.hpp"

namespace tavrin::control {

// The window's answer to "open onboarding": done, or its refusal in its own words.
using OnboardingAnswer = std::expected<void, std::string>;
// Asks the window to open the first-run onboarding and answer on the channel.
using RequestOnboarding = std::function<void(base::OneshotSender<OnboardingAnswer>)>;

// "Opened onboarding", "unsupported" with the window's refusal, or "unavailable" when the window
// does not answer within `wait`.
ControlResponse reset_onboarding(const RequestOnboarding& request_onboarding,
                                 std::chrono::milliseconds wait = std::chrono::seconds(8),
                                 const base::Clock& clock = base::steady_clock());
inline ControlResponse request_onboarding(const RequestOnboarding& window,
                                          std::chrono::milliseconds wait = std::chrono::seconds(8),
                                          const base::Clock& clock = base::steady_clock()) {
  return reset_onboarding(window, wait, clock);
}

enum class MeetingRequestKind : std::uint8_t { record, stop };

// A "meeting-record" or "meeting-stop" request waiting for the watcher, until its deadline.
struct WaitingMeetingRequest {
  MeetingRequestKind kind = MeetingRequestKind::stop;
  base::Clock::time_point deadline;
  base::OneshotSender<ControlResponse> reply;
};

// Offers the watcher's newest event (or none, as time passes) to a waiting request: sends its
// reply and returns false, or returns true to keep it waiting. A closed reply channel is
// ignored.
bool answer_meeting_request(WaitingMeetingRequest& request, const std::optional<meeting::watcher::WatcherEvent>& event,
                            base::Clock::time_point now);
inline bool meeting_messages(WaitingMeetingRequest& request, const std::optional<meeting::watcher::WatcherEvent>& event,
                             base::Clock::time_point now) {
  return answer_meeting_request(request, event, now);
}

}  // namespace tavrin::control
