#include "app_settings/meeting_settings.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tavrin::app_settings {

base::json::Result<MeetingSummaries> json_read(base::json::For<MeetingSummaries>,
                                               const base::json::Node& node) {
  // "rozodedu" is the older name of the agent choice; it is listed in errors as accepted.
  static constexpr std::array<std::string_view, 5> kAccepted = {"off", "mac", "agent", "rozodedu",
                                                                "tavrin"};
  static constexpr std::array<MeetingSummaries, 5> kValues = {
      MeetingSummaries::off, MeetingSummaries::mac, MeetingSummaries::agent,
      MeetingSummaries::agent, MeetingSummaries::tavrin};
  auto index = base::json::detail::read_word(node, kAccepted);
  if (!index) return std::unexpected(std::move(index).error());
  return kValues[*index];
}

void migrate_meeting_summaries_choice(MeetingSettings& meetings,
                                      std::vector<std::string>& migrations) {
  if (std::find(migrations.begin(), migrations.end(), kMeetingSummariesChoiceMigration) ==
      migrations.end()) {
    if (meetings.summarize_with_apple_intelligence.value_or(true)) {
      meetings.summaries = MeetingSummaries::mac;
    } else if (meetings.summarize_with_rozodedu.value_or(false)) {
      meetings.summaries = MeetingSummaries::agent;
    } else {
      meetings.summaries = MeetingSummaries::off;
    }
    migrations.emplace_back(kMeetingSummariesChoiceMigration);
  }
  meetings.summarize_with_apple_intelligence.reset();
  meetings.summarize_with_rozodedu.reset();
}

}  // namespace tavrin::app_settings
