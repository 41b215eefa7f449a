#include "calendar/links.hpp"

#include "base/unicode_text.hpp"
#include "net/http.hpp"

namespace tavrin::calendar {

namespace {

constexpr std::string_view kStops = "<>\"'()[]{}|\\^`";
constexpr std::string_view kTrailing = ",.!:;?";

bool under(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

bool ascii_alnum_or_dash(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<MeetingApp> classify(std::string_view host, std::string_view path) {
  using namespace link_hosts;
  if (under(host, zoom) || under(host, zoom_gov)) {
    for (std::string_view p : {"/j/", "/my/", "/w/", "/s/"})
      if (path.starts_with(p)) return MeetingApp::zoom;
    return std::nullopt;
  }
  if (host == google_meet) {
    std::string_view code = path;
    while (code.starts_with('/')) code.remove_prefix(1);
    while (code.ends_with('/')) code.remove_suffix(1);
    if (code.empty() || code.find('/') != std::string_view::npos || code == "new" || code == "_meet" ||
        code == "landing" || !ascii_alnum_or_dash(code))
      return std::nullopt;
    return MeetingApp::google_meet;
  }
  if (under(host, teams_work) || under(host, teams_consumer) || under(host, teams_cloud)) {
    if (path.starts_with("/l/meetup-join/") || path.starts_with("/meet/")) return MeetingApp::microsoft_teams;
    return std::nullopt;
  }
  if (under(host, slack)) {
    if (path.find("/huddle") != std::string_view::npos) return MeetingApp::slack;
    return std::nullopt;
  }
  if (under(host, webex)) {
    if (path.starts_with("/meet/") || path.starts_with("/join/") || path.ends_with("/j.php") ||
        path.find("/wbxmjs/joinservice/") != std::string_view::npos)
      return MeetingApp::webex;
  }
  return std::nullopt;
}

// The candidate ends before white space or one of the stop characters.
std::size_t candidate_end(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size()) {
    const auto decoded = base::unicode::decode_first(text.substr(at));
    if (decoded.length == 0) break;
    if (decoded.valid && base::unicode::is_white_space(decoded.c)) break;
    if (decoded.c < 0x80 && kStops.find(static_cast<char>(decoded.c)) != std::string_view::npos) break;
    at += decoded.length;
  }
  return at;
}

}  // namespace

std::string_view meeting_app_name(MeetingApp app) {
  switch (app) {
    case MeetingApp::zoom: return "Zoom";
    case MeetingApp::google_meet: return "Google Meet";
    case MeetingApp::microsoft_teams: return "Microsoft Teams";
    case MeetingApp::slack: return "Slack";
    case MeetingApp::webex: return "Webex";
  }
  return "Zoom";
}

std::optional<MeetingLink> meeting_link_in(std::string_view text) {
  for (std::size_t at = text.find("http"); at != std::string_view::npos; at = text.find("http", at + 1)) {
    std::string_view candidate = text.substr(at, candidate_end(text, at) - at);
    while (!candidate.empty() && kTrailing.find(candidate.back()) != std::string_view::npos) candidate.remove_suffix(1);
    if (!candidate.starts_with("https://") && !candidate.starts_with("http://")) continue;
    const auto url = net::parse_url(candidate);
    if (!url || url->host.empty()) continue;
    const std::string host = base::unicode::ascii_lower(url->host);
    const std::string path = base::unicode::ascii_lower(url->path);
    if (auto app = classify(host, path)) return MeetingLink{url->text, *app};
  }
  return std::nullopt;
}

std::optional<MeetingLink> meeting_link(const CalendarEvent& event) {
  for (const auto* text : {&event.url, &event.location, &event.notes}) {
    if (!*text) continue;
    if (auto link = meeting_link_in(**text)) return link;
  }
  return std::nullopt;
}

}  // namespace tavrin::calendar
