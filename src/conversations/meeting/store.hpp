#pragma once
// The meetings folder as the store of meetings: listing newest first with the repairs a crash
// left to do, the transcript lines a view shows, the meetings whose final transcript is still
// pending, and deletion through the Trash.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"
#include "platform/trash.hpp"

namespace tavrin::meeting {

base::Result<std::vector<MeetingManifest>> list_manifests();
base::Result<std::vector<MeetingManifest>> list_manifests_in(const std::filesystem::path& meetings);

// The meeting folders in `meetings`, in the folder's order: every sub-folder whose name is UTF-8
// and does not start with a dot (a meeting's id is UTF-8, and a dot-folder is a temporary or
// hidden one). A missing folder holds none; one that cannot be read, or whose reading fails
// midway, fails with the platform's error, so that a listing is never taken for whole when it
// is not.
std::expected<std::vector<std::filesystem::path>, std::error_code> meeting_folders_in(const std::filesystem::path& meetings);

// Both "transcript.ndjson" and "transcript.md" exist.
bool has_published_transcript(const std::filesystem::path& folder);
// The status a meeting nobody records any more is given when it is listed (none: it keeps its
// own): cut short without a published transcript, finished with one.
std::optional<MeetingStatus> implied_status(MeetingStatus status, bool published);
// Renames "transcript.md.tmp" into place when a publication was cut between its two renames
// (only while nobody records the folder).
base::Result<void> recover_publication(const std::filesystem::path& folder);

// The folders holding "final.pending", in byte order; empty when the folder cannot be read.
std::vector<std::string> pending_meeting_ids();
std::vector<std::string> pending_meeting_ids_in(const std::filesystem::path& meetings);

// `export_path` when it is set and the file exists.
std::optional<std::filesystem::path> existing_export(const MeetingManifest& manifest);

using TrashFn = std::function<base::Result<void>(const std::filesystem::path&)>;
// Moves the meeting (its export first) to the Trash; refuses while it records.
base::Result<void> delete_meeting(std::string_view id);
// The bytes of every regular file under the meetings folder (what the settings show as the space
// used); a file or folder that cannot be read counts nothing.
std::uint64_t bytes_kept(const std::filesystem::path& meetings);

base::Result<void> delete_meeting_in(const std::filesystem::path& meetings, std::string_view id,
                                     const TrashFn& trash = &platform::trash::move_to_trash);

// The transcript lines one view shows: the published transcript loaded once, else the rolling
// one read again when it changed.
class TranscriptCache {
 public:
  TranscriptCache() = default;
  explicit TranscriptCache(std::filesystem::path meetings) : meetings_(std::move(meetings)) {}
  base::Result<std::vector<TranscriptEntry>> lines(std::string_view id);

 private:
  std::optional<std::filesystem::path> meetings_;
  std::optional<std::string> id_;
  std::optional<std::vector<TranscriptEntry>> published_;
  std::vector<TranscriptEntry> rolling_;
  std::optional<std::filesystem::file_time_type> rolling_time_;
};

}  // namespace tavrin::meeting
