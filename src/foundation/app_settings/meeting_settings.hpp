#pragma once
// The `meetings` section of "settings.json": the meetings feature, live transcription, speaker
// identification, who writes meeting notes, the recording indicator, the standing answer for
// calls of each meeting app, and calendar reminders.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/agent.hpp"
#include "app_settings/value_sets.hpp"
#include "app_settings/folder_path.hpp"
#include "base/json.hpp"

namespace tavrin::app_settings {

// Who writes meeting notes: nobody, the on-device model, the user's coding agent, or the cloud
// service. Older files wrote "rozodedu" for the agent; it reads as `agent` and is never written.
enum class MeetingSummaries : std::uint8_t { off, mac, agent, tavrin };
constexpr auto json_words(base::json::For<MeetingSummaries>) {
  return base::json::words<MeetingSummaries>("MeetingSummaries", "off", "mac", "agent", "tavrin");
}
base::json::Result<MeetingSummaries> json_read(base::json::For<MeetingSummaries>,
                                               const base::json::Node& node);

// The standing answer for calls of one meeting app or call site, told apart by `key`.
struct MeetingProviderChoice {
  std::string key;
  std::string label;
  MeetingPolicy policy = kDefaultMeetingPolicy;

  friend bool operator==(const MeetingProviderChoice&, const MeetingProviderChoice&) = default;
};
const base::json::Record<MeetingProviderChoice>& json_record(base::json::For<MeetingProviderChoice>);

struct CalendarSettings {
  bool connected = false;
  // Calendar identifiers left out of reminders, in stored order, duplicates kept.
  std::vector<std::string> excluded_calendars;
  bool remind = true;
  std::uint8_t lead_minutes = 1;

  friend bool operator==(const CalendarSettings&, const CalendarSettings&) = default;
};
const base::json::Record<CalendarSettings>& json_record(base::json::For<CalendarSettings>);

struct MeetingSettings {
  bool enabled = true;
  bool live_transcript = false;
  bool live_transcript_microphone = true;
  bool live_transcript_system = true;
  bool speaker_recognition = true;
  bool visual_speaker_id = true;
  bool webcam_speaker_id = false;
  // Folder for meeting Markdown, as the bytes of its path; none is the default meetings folder.
  std::optional<std::string> output_folder;
  MeetingSummaries summaries = MeetingSummaries::tavrin;
  // Retired switches, read only for the "meeting-summaries-choice" migration.
  std::optional<bool> summarize_with_apple_intelligence;
  std::optional<bool> summarize_with_rozodedu;
  bool show_recording_indicator = true;
  MeetingIndicatorCorner recording_indicator_corner = kDefaultMeetingIndicatorCorner;
  std::vector<MeetingProviderChoice> providers;
  CalendarSettings calendar;
  // The coding agent that writes meeting notes when `summaries` is agent.
  std::optional<Agent> agent;
  std::optional<std::string> agent_model;
  std::optional<std::string> agent_effort;
  // The user's own name in transcripts; none leaves their side as "You".
  std::optional<std::string> your_name;

  // Out of line (meeting_settings.cpp): compiled once, not in every file that holds the settings.
  MeetingSettings();
  MeetingSettings(const MeetingSettings&);
  MeetingSettings(MeetingSettings&&) noexcept;
  MeetingSettings& operator=(const MeetingSettings&);
  MeetingSettings& operator=(MeetingSettings&&) noexcept;
  ~MeetingSettings();

  friend bool operator==(const MeetingSettings&, const MeetingSettings&) = default;
};

const base::json::Record<MeetingSettings>& json_record(base::json::For<MeetingSettings>);

inline constexpr std::string_view kMeetingSummariesChoiceMigration = "meeting-summaries-choice";

// The "meeting-summaries-choice" migration over the meeting section and the settings'
// `migrations` list: unless the name is listed, `summaries` is chosen from the two retired
// switches and the name appended; either way both switches are cleared.
void migrate_meeting_summaries_choice(MeetingSettings& meetings,
                                      std::vector<std::string>& migrations);

}  // namespace tavrin::app_settings
