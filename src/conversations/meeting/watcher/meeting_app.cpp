#include "meeting/watcher/meeting_app.hpp"

#include <array>
#include <string>
#include <vector>

#include "base/unicode_text.hpp"
#include "meeting/watcher/call_app.hpp"
#include "microphone_activity/names.hpp"

namespace tavrin::meeting::watcher {

namespace {

struct KnownApp {
  MeetingApp app;
  std::string_view name;
  std::string_view other_name;  // empty: none
  std::vector<std::string_view> identifiers;  // the bundle identifier, then the web hosts, in lower case
};

const std::array<KnownApp, 5>& known_apps() {
  static const std::array<KnownApp, 5> apps = {{
      {MeetingApp::zoom, "Zoom", "", {"us.zoom.xos", hosts::zoom, hosts::zoom_gov}},
      {MeetingApp::google_meet, "Google Meet", "", {hosts::google_meet}},
      {MeetingApp::microsoft_teams, "Microsoft Teams", "",
       {"com.microsoft.teams2", hosts::teams_classic, hosts::teams_cloud, hosts::teams_consumer}},
      {MeetingApp::slack, "Slack", "Slack Huddle", {"com.tinyspeck.slackmacgap", hosts::slack_app}},
      {MeetingApp::webex, "Webex", "", {hosts::webex}},
  }};
  return apps;
}

bool names_identifier(std::string_view key, std::string_view identifier) {
  return key == identifier ||
         (key.size() > identifier.size() && key.ends_with(identifier) && key[key.size() - identifier.size() - 1] == '.');
}

}  // namespace

std::string_view display_name(MeetingApp app) { return known_apps()[static_cast<std::size_t>(app)].name; }

std::optional<MeetingApp> meeting_app_for(std::string_view text) {
  const std::string_view trimmed = base::unicode::trim_ascii(text);
  if (trimmed.empty()) return std::nullopt;
  std::string_view bare = trimmed;
  if (bare.starts_with("www.")) bare.remove_prefix(4);
  const std::string key = base::unicode::ascii_lower(bare);
  for (const auto& known : known_apps()) {
    if (trimmed == known.name || (!known.other_name.empty() && trimmed == known.other_name)) return known.app;
    for (const auto identifier : known.identifiers)
      if (names_identifier(key, identifier)) return known.app;
  }
  // A Linux program ("teams-for-linux") stands for the app its identifier names. A display name
  // in other letters ("zoom") stays none, as it does for the names above.
  if (const auto canonical = microphone_activity::canonical_app_id(trimmed)) {
    for (const auto& known : known_apps()) {
      if (key == base::unicode::ascii_lower(known.name)) return std::nullopt;
      if (*canonical == known.identifiers.front()) return known.app;
    }
  }
  return std::nullopt;
}

}  // namespace tavrin::meeting::watcher
