#pragma once
// A meeting's folder and its "manifest.json": the records, their JSON form (keys in a fixed
// order, optional members written as null or left out by their own rule), the atomic replace
// and the read, and the one way an id from outside becomes a folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"
#include "meeting/notes/record.hpp"

namespace tavrin::meeting {

enum class MeetingStatus : std::uint8_t { starting, recording, transcribing, complete, interrupted, failed };
constexpr auto json_words(base::json::For<MeetingStatus>) {
  return base::json::words<MeetingStatus>("MeetingStatus", "starting", "recording", "transcribing", "complete",
                                          "interrupted", "failed");
}

enum class MeetingKind : std::uint8_t { call, in_person };
constexpr auto json_words(base::json::For<MeetingKind>) {
  return base::json::words<MeetingKind>("MeetingKind", "call", "in_person");
}

enum class TitleSource : std::uint8_t { default_title, call, calendar, user };
constexpr auto json_words(base::json::For<TitleSource>) {
  return base::json::words<TitleSource>("TitleSource", "default", "call", "calendar", "user");
}

enum class TrackText : std::uint8_t { whole, live };
constexpr auto json_words(base::json::For<TrackText>) {
  return base::json::words<TrackText>("TrackText", "whole", "live");
}

enum class MeetingSource : std::uint8_t { system, microphone };
constexpr auto json_words(base::json::For<MeetingSource>) {
  return base::json::words<MeetingSource>("MeetingSource", "system", "microphone");
}
// "System" or "Microphone", for log fields.
std::string_view debug_name(MeetingSource source);

// Why live vision (faces and names on screen, or the camera in person) did not take part in a
// recording the settings had it watch: its models could not be had, or they would not load.
enum class VisionUnused : std::uint8_t { models_not_ready, models_not_loaded };
constexpr auto json_words(base::json::For<VisionUnused>) {
  return base::json::words<VisionUnused>("VisionUnused", "models_not_ready", "models_not_loaded");
}

struct TrackGap {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const TrackGap&, const TrackGap&) = default;
};
const base::json::Record<TrackGap>& json_record(base::json::For<TrackGap>);

struct TrackManifest {
  std::string file;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::int64_t> first_pts_us;
  std::optional<std::int64_t> last_pts_us;
  std::optional<std::uint64_t> first_arrival_us;
  std::uint64_t samples = 0;
  std::uint64_t dropped_packets = 0;
  std::vector<TrackGap> gaps;
  std::optional<TrackText> text;
  // Why the track's source could not be opened by any road, when it recorded nothing for that.
  std::optional<std::string> missing;
  friend bool operator==(const TrackManifest&, const TrackManifest&) = default;
};
const base::json::Record<TrackManifest>& json_record(base::json::For<TrackManifest>);
inline TrackManifest track_named(std::string file) {
  TrackManifest track;
  track.file = std::move(file);
  return track;
}

struct MeetingCalendar {
  std::string title;
  std::vector<std::string> attendees;
  friend bool operator==(const MeetingCalendar&, const MeetingCalendar&) = default;
};
const base::json::Record<MeetingCalendar>& json_record(base::json::For<MeetingCalendar>);

struct Chapter {
  std::string title;
  std::uint64_t start_ms = 0;
  std::string summary = {};  // written between the two above
  friend bool operator==(const Chapter&, const Chapter&) = default;
};
const base::json::Record<Chapter>& json_record(base::json::For<Chapter>);

struct MeetingManifest {
  std::uint8_t schema_version = 1;
  std::string id;
  std::string title;  // the stored title; what is shown is display_title()
  MeetingStatus status = MeetingStatus::starting;
  std::uint64_t created_at_ms = 0;
  std::optional<std::uint64_t> ended_at_ms;
  std::optional<std::uint64_t> duration_ms;
  TrackManifest system = track_named("system.wav");
  TrackManifest microphone = track_named("microphone.wav");
  MeetingKind kind = MeetingKind::call;
  std::optional<std::string> live_transcription_error;
  std::optional<std::string> error;
  std::optional<std::string> app;
  std::optional<std::string> export_path;
  std::optional<std::string> export_error;
  std::uint64_t echo_suppressed_utterances = 0;
  std::optional<std::string> provisional_title;
  std::optional<notes::MeetingNotes> notes;
  std::optional<std::string> notes_error;
  std::optional<MeetingCalendar> calendar;
  std::optional<TitleSource> stored_title_source;  // the key "title_source"
  std::vector<Chapter> chapters;
  bool chapters_refined = false;
  bool retention_applies = false;
  std::optional<std::string> export_sha256;
  std::optional<std::uint64_t> retried_at_ms;
  std::optional<std::uint64_t> stopped_for_space;
  std::optional<std::string> incomplete;
  bool live_transcript_off = false;
  std::optional<VisionUnused> vision_unused;
  friend bool operator==(const MeetingManifest&, const MeetingManifest&) = default;

  // Out of line (manifest.cpp): some thirty members, compiled once, not in every file that
  // passes a manifest on.
  MeetingManifest();
  MeetingManifest(const MeetingManifest&);
  MeetingManifest(MeetingManifest&&) noexcept;
  MeetingManifest& operator=(const MeetingManifest&);
  MeetingManifest& operator=(MeetingManifest&&) noexcept;
  ~MeetingManifest();

  // Who chose the title: the stored source, else "default" when the title is the English
  // automatic title of `app` and `created_at_ms`, else "user".
  TitleSource title_source() const;
  // The title lists, windows and exports show.
  std::string display_title() const;
};
const base::json::Record<MeetingManifest>& json_record(base::json::For<MeetingManifest>);

// The manifest's bytes as the file holds them: two-space indented JSON and one newline.
base::Result<std::string> manifest_text(const MeetingManifest& manifest);
// Decodes a whole "manifest.json".
base::Result<MeetingManifest> parse_manifest(std::string_view text);

// "could not read {}" when the file cannot be read, "could not decode meeting manifest" with the
// decoder's error as cause when it is not a manifest.
base::Result<MeetingManifest> read_manifest(const std::filesystem::path& folder);
// Replaces "manifest.json" atomically (mode 0600, a temporary name of its own so that two
// writers never share one). The old file stays on every failure.
base::Result<void> write_manifest(const std::filesystem::path& folder, const MeetingManifest& manifest);

// "meetings" in the app data folder.
base::Result<std::filesystem::path> meetings_dir();
// Whether `id` may name a folder under the meetings folder: not empty, ".", "..", and without
// "/" or NUL.
bool is_valid_meeting_id(std::string_view id);
// The only way an id from outside (the local API, control commands, MCP clients) becomes a
// path: refuses a bad id with "No meeting with id {}" before any file is touched.
base::Result<std::filesystem::path> meeting_folder(std::string_view id);
base::Result<std::filesystem::path> meeting_folder_in(const std::filesystem::path& meetings, std::string_view id);
// The not-found answer for `id`.
base::Report no_meeting(std::string_view id);

// 0700 for a folder, 0600 for a file.
base::Result<void> restrict_permissions(const std::filesystem::path& path, bool folder);

// Takes into `manifest` a title the user set in the stored manifest since it was read, while
// live chapters are on (a writer that held an older copy must not undo a rename).
void keep_user_title(const std::filesystem::path& folder, MeetingManifest& manifest);

// Marks the meeting in `folder` as failed with `error`'s message, unless it is complete already;
// fills in the end and the duration when they are missing. Failures are logged.
void persist_failure(const std::filesystem::path& folder, const base::Report& error);

}  // namespace tavrin::meeting
