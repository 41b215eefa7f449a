#include "meeting/watcher/describe.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "meeting/watcher/watcher.hpp"

namespace tavrin::meeting::watcher {

namespace {

bool host_matches(std::string_view host, std::string_view known) {
  const std::string lower = base::unicode::ascii_lower(host);
  if (lower == known) return true;
  return lower.size() > known.size() && lower.ends_with(known) && lower[lower.size() - known.size() - 1] == '.';
}

}  // namespace

std::int64_t reminder_lead_ms(std::uint8_t choice) {
  constexpr std::int64_t kLeads[] = {0, 60'000, 120'000, 60'000, 60'000, 300'000};
  return choice < std::size(kLeads) ? kLeads[choice] : 60'000;
}

std::optional<calendar::UpcomingMeeting> matching_event(const std::vector<calendar::UpcomingMeeting>& events,
                                                        const std::vector<std::string>& hosts, std::int64_t now_ms,
                                                        std::int64_t lead_ms) {
  const std::int64_t lead = std::max<std::int64_t>(lead_ms, 300'000);
  for (const auto& event : events) {
    if (!(event.start_ms - lead <= now_ms && now_ms < event.end_ms) || !event.link) continue;
    for (const auto known : calendar::call_identifiers(event.link->app)) {
      if (std::ranges::any_of(hosts, [&](const std::string& host) { return host_matches(host, known); })) return event;
    }
  }
  return std::nullopt;
}

CallDescription describe_call(const DetectedCall& call, const std::vector<std::string>& hosts,
                              const std::vector<calendar::UpcomingMeeting>& events, std::uint8_t reminder_choice,
                              std::int64_t now_ms) {
  CallDescription d;
  d.name = call.own_title ? call.title : std::string(desktop::i18n::translate(call.title));
  d.app_label = std::string(name(call.app));
  d.source = call.app_name;
  d.hosts = hosts;
  const auto event = matching_event(events, hosts, now_ms, reminder_lead_ms(reminder_choice));
  if (!event) return d;
  d.event_title = call_display_name(event->title);
  d.attendees = event->attendees;
  if (call.app != CallApp::manual || !call.own_title) {
    d.name = *d.event_title;
    d.source = *d.event_title;
    d.naming = TitleSource::calendar;
  }
  return d;
}

}  // namespace tavrin::meeting::watcher
