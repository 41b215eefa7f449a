#pragma once
// What an offer of a detected call says: its name and app label, and the calendar event it
// belongs to, whose title and attendees the offer and the recording then carry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/upcoming.hpp"
#include "meeting/watcher/call_app.hpp"

namespace tavrin::meeting::watcher {

struct CallDescription {
  std::string name;
  std::string app_label;
  std::optional<std::string> source;
  std::vector<std::string> hosts;
  std::optional<std::string> event_title;
  std::vector<std::string> attendees;
  TitleSource naming = TitleSource::call;
};

// The first event, in list order, going on (from max(lead, 5 min) before its start until its
// end, exclusive) whose conferencing service has a web host that one of `hosts` is, or is a
// sub-domain of (ASCII case ignored).
std::optional<calendar::UpcomingMeeting> matching_event(const std::vector<calendar::UpcomingMeeting>& events,
                                                        const std::vector<std::string>& hosts, std::int64_t now_ms,
                                                        std::int64_t lead_ms);

// The lead of a reminder choice byte: 0, 1, 2, 1, 1 or 5 minutes for 0 to 5, 1 minute otherwise.
std::int64_t reminder_lead_ms(std::uint8_t choice);

// The call's description, named after its event when one matches (a custom-named generic call
// keeps its name but still gets the attendees).
CallDescription describe_call(const DetectedCall& call, const std::vector<std::string>& hosts,
                              const std::vector<calendar::UpcomingMeeting>& events, std::uint8_t reminder_choice,
                              std::int64_t now_ms);

}  // namespace tavrin::meeting::watcher
