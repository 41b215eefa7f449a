#include "app_settings/meeting_settings.hpp"

#include "base/json_record.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tavrin::app_settings {

MeetingSettings::MeetingSettings() = default;
MeetingSettings::MeetingSettings(const MeetingSettings&) = default;
MeetingSettings::MeetingSettings(MeetingSettings&&) noexcept = default;
MeetingSettings& MeetingSettings::operator=(const MeetingSettings&) = default;
MeetingSettings& MeetingSettings::operator=(MeetingSettings&&) noexcept = default;
MeetingSettings::~MeetingSettings() = default;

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

const base::json::Record<MeetingProviderChoice>& json_record(
    base::json::For<MeetingProviderChoice>) {
  using base::json::field;
  static const auto record = base::json::record<MeetingProviderChoice>(
      "MeetingProviderChoice", field("key", &MeetingProviderChoice::key).required(),
      field("label", &MeetingProviderChoice::label).required(),
      field("policy", &MeetingProviderChoice::policy));
  return record;
}

const base::json::Record<CalendarSettings>& json_record(base::json::For<CalendarSettings>) {
  using base::json::field;
  static const auto record = base::json::record<CalendarSettings>(
      "CalendarSettings", field("connected", &CalendarSettings::connected),
      field("excluded_calendars", &CalendarSettings::excluded_calendars),
      field("remind", &CalendarSettings::remind),
      field("lead_minutes", &CalendarSettings::lead_minutes));
  return record;
}

const base::json::Record<MeetingSettings>& json_record(base::json::For<MeetingSettings>) {
  using base::json::field;
  using M = MeetingSettings;
  static const auto record = base::json::record<M>(
      "MeetingSettings", field("enabled", &M::enabled),
      field("live_transcript", &M::live_transcript),
      field("live_transcript_microphone", &M::live_transcript_microphone),
      field("live_transcript_system", &M::live_transcript_system),
      field("speaker_recognition", &M::speaker_recognition),
      field("visual_speaker_id", &M::visual_speaker_id),
      field("webcam_speaker_id", &M::webcam_speaker_id),
      field("output_folder", &M::output_folder).write_with(write_folder),
      field("summaries", &M::summaries),
      field("summarize_with_apple_intelligence", &M::summarize_with_apple_intelligence).read_only(),
      field("summarize_with_rozodedu", &M::summarize_with_rozodedu).read_only(),
      field("show_recording_indicator", &M::show_recording_indicator),
      field("recording_indicator_corner", &M::recording_indicator_corner),
      // An older file kept the list under "never_offer".
      field("providers", &M::providers).alias("never_offer"), field("calendar", &M::calendar),
      field("agent", &M::agent).skip_if_none(),
      field("agent_model", &M::agent_model).skip_if_none(),
      field("agent_effort", &M::agent_effort).skip_if_none(),
      field("your_name", &M::your_name).skip_if_none());
  return record;
}

}  // namespace tavrin::app_settings
