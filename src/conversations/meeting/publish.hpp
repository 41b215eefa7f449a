#pragma once
// The final transcript of a recorded meeting: both tracks transcribed whole, the speakers
// separated, "transcript.ndjson" and "transcript.md" published into the meeting folder, and a
// readable Markdown copy exported into the user's meeting output folder. Also the finish, at the
// next launch, of a meeting whose publication a quit cut short.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"
#include "meeting/transcript/assembly.hpp"

namespace tavrin::meeting {

// What the live preview hands over for the final transcript (nothing while no preview runs).
struct PreviewResult {
  std::uint64_t live_requests = 0;
  std::uint64_t live_audio_ms = 0;
};

// What the publication asks of the process; each defaults to the app's own.
struct PublishServices {
  transcript::AssemblyServices assembly;
  // The meeting output folder: the settings' folder when set, else the default one.
  std::function<std::filesystem::path()> output_folder;
  // Called with the chosen export name just before the rename (tests put a file there).
  std::function<void(const std::filesystem::path&)> before_rename;
  // The transcription language for a pending finish; its error ends the finish.
  std::function<base::Result<std::string>()> language;
  // Whether an account is signed in; its error ends a pending finish.
  std::function<base::Result<void>()> signed_in;
  std::function<bool()> quitting;
  // The user's name for their own microphone lines; none leaves them unnamed.
  std::function<std::optional<std::string>()> your_name;
};
PublishServices app_publish_services();

// Transcribes the meeting whole, publishes its transcript files and exports its Markdown; the
// caller saves `manifest`. Only the transcript publication's failure is returned: a failed export
// is kept in `export_error`.
base::Result<void> publish_transcript_markdown(const std::filesystem::path& folder, MeetingManifest& manifest,
                                               const std::string& language, const PreviewResult& preview);
base::Result<void> publish_meeting_transcript(const std::filesystem::path& folder, MeetingManifest& manifest,
                                              const std::string& language, const std::optional<PreviewResult>& preview,
                                              const PublishServices& services);

// Finishes the final transcript of a meeting that an earlier run left with "final.pending": the
// finished manifest, none when there is nothing to do (no marker, or another process holds the
// meeting's lock), or the error.
base::Result<std::optional<MeetingManifest>> finish_pending_meeting(std::string_view id);
base::Result<std::optional<MeetingManifest>> finish_pending_meeting_in(const std::filesystem::path& meetings,
                                                                      std::string_view id,
                                                                      const PublishServices& services);

// The message and every cause, joined with ": ".
std::string error_text(const base::Report& error);
// Without leading and trailing "-" and ".".
std::string_view trim_dashes_and_dots(std::string_view text);

// The exported file's base name: "{yyyy-mm-dd HHMM} {title made safe}", in local time.
std::string export_base_name(const MeetingManifest& manifest);
// The exported Markdown: the title, the meeting's facts and its transcript in speaker turns.
std::string export_markdown(const MeetingManifest& manifest, std::span<const TranscriptEntry> entries);
// Writes the export under the first free name and records its path and digest, or its failure in
// `export_error`.
void export_meeting(MeetingManifest& manifest, std::span<const TranscriptEntry> entries,
                    const PublishServices& services);

}  // namespace tavrin::meeting
