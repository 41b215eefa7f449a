#pragma once
// Which of the five known meeting apps a meeting came from, read from the free text it keeps: an
// app's name, a desktop app's identifier (or a Linux program name) or a browser tab's host. The
// meetings window shows the app's name and icon beside the meeting.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin::meeting::watcher {

enum class MeetingApp : std::uint8_t { zoom, google_meet, microsoft_teams, slack, webex };

// "Zoom", "Google Meet", "Microsoft Teams", "Slack", "Webex".
std::string_view display_name(MeetingApp app);

std::optional<MeetingApp> meeting_app_for(std::string_view text);

}  // namespace tavrin::meeting::watcher
