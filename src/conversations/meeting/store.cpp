#include "meeting/store.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "base/wav.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "meeting/files.hpp"
#include "meeting/lock.hpp"
#include "meeting/notes/job.hpp"

namespace tavrin::meeting {

namespace fs = std::filesystem;
namespace i18n = desktop::i18n;

bool has_published_transcript(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "transcript.ndjson", ec) && fs::exists(folder / "transcript.md", ec);
}

base::Result<void> recover_publication(const fs::path& folder) {
  if (is_recording_locked(folder) != LockState::Unlocked) return {};
  std::error_code ec;
  if (!fs::exists(folder / "transcript.ndjson", ec) || fs::exists(folder / "transcript.md", ec) ||
      !fs::exists(folder / "transcript.md.tmp", ec)) {
    return {};
  }
  fs::rename(folder / "transcript.md.tmp", folder / "transcript.md", ec);
  if (ec) return std::unexpected(base::Report("could not rename " + (folder / "transcript.md.tmp").string()).caused_by(ec.message()));
  if (auto synced = durable::sync_path(folder); !synced) return std::unexpected(base::Report(synced.error()));
  return {};
}

std::optional<MeetingStatus> implied_status(MeetingStatus status, bool published) {
  using S = MeetingStatus;
  if (published) {
    if (status == S::starting || status == S::recording) return S::interrupted;
    if (status == S::transcribing || status == S::interrupted || status == S::failed) return S::complete;
    return std::nullopt;
  }
  if (status == S::interrupted || status == S::failed) return std::nullopt;
  return S::interrupted;
}

namespace {

// A recorder that died left its tracks' headers behind their audio: each track gets the sizes
// of the whole frames its file holds, and its record the count.
void repair_tracks(const fs::path& folder, MeetingManifest& manifest) {
  for (TrackManifest* track : {&manifest.system, &manifest.microphone}) {
    const fs::path path = folder / track->file;
    std::error_code ec;
    if (track->file.empty() || !fs::exists(path, ec)) continue;
    auto repaired = base::wav::repair_sizes(path);
    if (!repaired) {
      BASE_WARN("tavrin::meeting", "could not repair meeting track", {"error", repaired.error().alternate()},
                {"meeting", folder.string()}, {"track", track->file});
      continue;
    }
    track->samples = repaired->frames;
    if (!track->sample_rate) track->sample_rate = repaired->format.rate;
  }
}

bool cut_off(MeetingStatus status) {
  return status == MeetingStatus::starting || status == MeetingStatus::recording || status == MeetingStatus::transcribing;
}

void reconcile(const fs::path& folder, MeetingManifest& manifest) {
  if (auto recovered = recover_publication(folder); !recovered) {
    BASE_WARN("tavrin::meeting", "could not recover final transcript publication",
              {"error", recovered.error().alternate()}, {"meeting", folder.string()});
  }
  const auto status = implied_status(manifest.status, has_published_transcript(folder));
  if (!status || *status == manifest.status) return;
  if (*status == MeetingStatus::interrupted && cut_off(manifest.status)) {
    if (manifest.status != MeetingStatus::transcribing) repair_tracks(folder, manifest);
    // A meeting whose recorder or publication died with audio recorded is finished as one cut off
    // by a quit is: the marker goes first, so that an interrupted meeting always has it.
    if (manifest.system.samples != 0 || manifest.microphone.samples != 0) {
      if (auto marked = mark_final_pending(folder); !marked) {
        BASE_WARN("tavrin::meeting", "could not queue the final transcript of an interrupted meeting",
                  {"error", marked.error().alternate()}, {"meeting", folder.string()});
      }
    }
  }
  manifest.status = *status;
  if (*status == MeetingStatus::complete) manifest.error.reset();
  if (*status == MeetingStatus::interrupted) {
    const std::uint64_t now = base::unix_time_ms();
    if (!manifest.ended_at_ms) manifest.ended_at_ms = now;
    if (!manifest.duration_ms) manifest.duration_ms = now > manifest.created_at_ms ? now - manifest.created_at_ms : 0;
  }
  // What the listing shows of the live error is not the stored value; save the stored one.
  auto saved = read_manifest(folder);
  MeetingManifest to_save = manifest;
  if (saved) to_save.live_transcription_error = saved->live_transcription_error;
  if (auto written = write_manifest(folder, to_save); !written) {
    BASE_WARN("tavrin::meeting", "could not persist recovered meeting status", {"error", written.error().alternate()},
              {"meeting", folder.string()});
  }
}

}  // namespace

std::expected<std::vector<fs::path>, std::error_code> meeting_folders_in(const fs::path& meetings) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(meetings, ec);
  if (ec == std::errc::no_such_file_or_directory) return folders;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.starts_with('.') || !base::unicode::is_valid_utf8(name)) continue;
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    folders.push_back(it->path());
  }
  if (ec) return std::unexpected(ec);
  return folders;
}

base::Result<std::vector<MeetingManifest>> list_manifests_in(const fs::path& meetings) {
  std::vector<MeetingManifest> out;
  auto folders = meeting_folders_in(meetings);
  if (!folders) return std::unexpected(base::Report("could not read " + meetings.string()).caused_by(folders.error().message()));
  for (const fs::path& folder : *folders) {
    // A manifest that cannot be read is no meeting to list.
    auto manifest = read_manifest(folder);
    if (!manifest) continue;
    if (auto live = durable::read_file(folder / "transcript.rolling.error.txt")) {
      manifest->live_transcription_error = std::string(base::unicode::trim(*live));
    } else {
      manifest->live_transcription_error.reset();
    }
    if (is_recording_locked(folder) == LockState::Unlocked) reconcile(folder, *manifest);
    out.push_back(std::move(*manifest));
  }
  std::ranges::stable_sort(out, [](const MeetingManifest& a, const MeetingManifest& b) {
    return a.created_at_ms > b.created_at_ms;
  });
  return out;
}

base::Result<std::vector<MeetingManifest>> list_manifests() {
  const fs::path meetings = BASE_TRY(meetings_dir());
  return list_manifests_in(meetings);
}

std::vector<std::string> pending_meeting_ids_in(const fs::path& meetings) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (fs::directory_iterator it(meetings, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code exists_error;
    if (fs::exists(it->path() / "final.pending", exists_error)) ids.push_back(it->path().filename().string());
  }
  std::ranges::sort(ids);
  return ids;
}

std::vector<std::string> pending_meeting_ids() {
  auto meetings = meetings_dir();
  return meetings ? pending_meeting_ids_in(*meetings) : std::vector<std::string>{};
}

std::optional<fs::path> existing_export(const MeetingManifest& manifest) {
  if (!manifest.export_path) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(*manifest.export_path, ec)) return std::nullopt;
  return fs::path(*manifest.export_path);
}

std::uint64_t bytes_kept(const fs::path& meetings) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(meetings, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry;
    if (!it->is_regular_file(entry) || it->is_symlink(entry)) continue;
    const auto size = it->file_size(entry);
    if (!entry) total += size;
  }
  return total;
}

base::Result<void> delete_meeting_in(const fs::path& meetings, std::string_view id, const TrashFn& trash) {
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  const MeetingManifest manifest = BASE_TRY(read_manifest(folder));
  if (is_recording_locked(folder) != LockState::Unlocked) {
    return std::unexpected(base::Report(std::string(i18n::translate("Stop the recording before deleting it"))));
  }
  // The notes job writes into the folder and the export until it ends.
  if (notes::is_writing(id)) {
    return std::unexpected(base::Report(std::string(i18n::translate("Wait for the notes to finish before deleting"))));
  }
  if (const auto exported = existing_export(manifest)) BASE_TRY(trash(*exported));
  return trash(folder);
}

base::Result<void> delete_meeting(std::string_view id) {
  if (!is_valid_meeting_id(id)) return std::unexpected(no_meeting(id));
  const fs::path meetings = BASE_TRY(meetings_dir());
  return delete_meeting_in(meetings, id);
}

base::Result<std::vector<TranscriptEntry>> TranscriptCache::lines(std::string_view id) {
  if (!id_ || *id_ != id) {
    id_ = std::string(id);
    published_.reset();
    rolling_.clear();
    rolling_time_.reset();
  }
  fs::path meetings;
  if (meetings_) {
    meetings = *meetings_;
  } else {
    meetings = BASE_TRY(meetings_dir());
  }
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  BASE_TRY(recover_publication(folder));
  if (has_published_transcript(folder)) {
    if (!published_) published_ = BASE_TRY(read_transcript_entries(folder / "transcript.ndjson"));
    return *published_;
  }
  const fs::path rolling = folder / "transcript.rolling.ndjson";
  std::error_code ec;
  const auto time = fs::last_write_time(rolling, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<TranscriptEntry>{};
    return std::unexpected(base::Report("could not read " + rolling.string()).caused_by(ec.message()));
  }
  if (rolling_time_ && *rolling_time_ == time) return rolling_;
  auto text = durable::read_file(rolling);
  if (!text) return std::unexpected(base::Report("could not read " + rolling.string()).caused_by(text.error().code().message()));
  std::string_view complete = *text;
  const auto last = complete.rfind('\n');
  complete = last == std::string_view::npos ? std::string_view() : complete.substr(0, last + 1);
  std::vector<TranscriptEntry> entries;
  while (!complete.empty()) {
    const auto end = complete.find('\n');
    const std::string_view line = complete.substr(0, end);
    complete.remove_prefix(end + 1);
    if (base::unicode::trim_ascii(line).empty()) continue;
    // The coverage line is the rolling file's own; the rest are transcript lines.
    auto parsed = BASE_TRY(parse_rolling_line(line));
    if (auto* entry = std::get_if<TranscriptEntry>(&parsed)) entries.push_back(std::move(*entry));
  }
  rolling_ = std::move(entries);
  rolling_time_ = time;
  return rolling_;
}

}  // namespace tavrin::meeting
