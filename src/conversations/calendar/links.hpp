#pragma once
// The join link of a video meeting, found in a calendar event's free text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/events.hpp"

namespace tavrin::calendar {

enum class MeetingApp : std::uint8_t { zoom, google_meet, microsoft_teams, slack, webex };
std::string_view meeting_app_name(MeetingApp app);

struct MeetingLink {
  std::string url;  // as the URL parser writes it back
  MeetingApp app = MeetingApp::zoom;
  friend bool operator==(const MeetingLink&, const MeetingLink&) = default;
};

// The first join link of a known app in the event's url, then its location, then its notes.
std::optional<MeetingLink> meeting_link(const CalendarEvent& event);
// The same within one text.
std::optional<MeetingLink> meeting_link_in(std::string_view text);

// The web hosts of the services, shared with call detection.
namespace link_hosts {
inline constexpr std::string_view zoom = "zoom.us";
inline constexpr std::string_view zoom_gov = "zoomgov.com";
inline constexpr std::string_view google_meet = "meet.google.com";
inline constexpr std::string_view teams_work = "teams.microsoft.com";
inline constexpr std::string_view teams_consumer = "teams.live.com";
inline constexpr std::string_view teams_cloud = "teams.cloud.microsoft";
inline constexpr std::string_view slack = "slack.com";
inline constexpr std::string_view slack_app = "app.slack.com";
inline constexpr std::string_view webex = "webex.com";
}  // namespace link_hosts

}  // namespace tavrin::calendar
