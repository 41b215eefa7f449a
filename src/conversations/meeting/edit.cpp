// The stored side of transcript edits: the kept first version, the undo history and the export
// kept in step.

#include "meeting/edit.hpp"

#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "base/durable.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "meeting/files.hpp"
#include "meeting/notes/markdown.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/store.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::meeting::edit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEditTarget = "tavrin::meeting::edit";
constexpr const char* kOriginal = "transcript.original.ndjson";

using Entries = std::vector<TranscriptEntry>;

// Every load-and-write of a transcript holds the roster's lock, across meetings: naming,
// remembering and the end of a meeting change the same lines and "speakers.json", and a publish
// under another lock could write over an edit's names.
std::mutex& edit_lock() { return roster::ROSTER_LOCK; }

roster::Source roster_source(MeetingSource source) {
  return source == MeetingSource::microphone ? roster::Source::microphone : roster::Source::system;
}

struct History {
  std::mutex lock;
  std::map<std::string, std::deque<Entries>, std::less<>> steps;
};
History& history() {
  static History* h = new History;
  return *h;
}

struct Loaded {
  MeetingManifest manifest;
  Entries entries;
};

base::Result<Loaded> load(const fs::path& folder) {
  auto read = BASE_TRY(roster::transcript_for_naming(folder));
  return Loaded{std::move(read.manifest), std::move(read.entries)};
}

base::Result<void> keep_original(const fs::path& folder) {
  const std::string bytes = BASE_TRY(base::file::read_file(folder / "transcript.ndjson"));
  const auto written =
      durable::write_atomic(folder / kOriginal, bytes, {.mode = 0600, .temp_name = std::string(kOriginal) + ".tmp"});
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

void drop_history(std::string_view id) {
  std::lock_guard lock(history().lock);
  if (auto it = history().steps.find(id); it != history().steps.end()) history().steps.erase(it);
}

}  // namespace

bool has_kept_original(const fs::path& folder) {
  std::error_code ec;
  (void)fs::symlink_status(folder / kOriginal, ec);
  return !ec;
}

std::optional<Entries> read_kept_original(const fs::path& folder) {
  auto entries = read_transcript_entries(folder / kOriginal);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

base::Result<void> forget_kept_original(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kOriginal, ec);
  if (ec) return std::unexpected(base::Report("could not remove " + (folder / kOriginal).string()).caused_by(ec.message()));
  return {};
}

void forget_edits(std::string_view id, const fs::path& folder) {
  drop_history(id);
  if (auto gone = forget_kept_original(folder); !gone) {
    BASE_WARN(kEditTarget, "could not remove a transcript's kept original", {"meeting", std::string(id)},
              {"error", gone.error().alternate()});
  }
}

Entries keep_current_names(Entries entries, std::span<const TranscriptEntry> current) {
  std::map<std::pair<MeetingSource, std::optional<std::string>>, std::optional<std::string>> names;
  for (const TranscriptEntry& e : current) names[{e.source, e.speaker}] = e.name;
  for (TranscriptEntry& e : entries) {
    if (auto it = names.find({e.source, e.speaker}); it != names.end()) e.name = it->second;
  }
  return entries;
}

namespace {

// One update of the exported Markdown, with a renewed digest written to the manifest as it is
// stored now (the update read the file, not the manifest, so another writer's changes stay).
base::Result<void> refresh_export(
    const fs::path& folder, const MeetingManifest& manifest,
    const std::function<base::Result<void>(const fs::path& path, std::optional<std::string>& sha256)>& update) {
  if (!manifest.export_path) return {};
  const fs::path path(*manifest.export_path);
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  std::optional<std::string> sha256 = manifest.export_sha256;
  BASE_TRY(update(path, sha256));
  if (sha256 == manifest.export_sha256) return {};
  MeetingManifest stored = BASE_TRY(read_manifest(folder));
  stored.export_sha256 = std::move(sha256);
  return write_manifest(folder, stored);
}

}  // namespace

base::Result<void> refresh_transcript_export(const fs::path& folder, const MeetingManifest& manifest,
                                             std::span<const TranscriptEntry> before,
                                             std::span<const TranscriptEntry> after) {
  return refresh_export(folder, manifest, [&](const fs::path& path, std::optional<std::string>& sha256) {
    return notes::update_markdown_transcript(path, sha256, before, after, manifest.id);
  });
}

base::Result<void> refresh_speaker_export(const fs::path& folder, const MeetingManifest& manifest,
                                          std::span<const TranscriptEntry> before,
                                          std::span<const TranscriptEntry> after) {
  return refresh_export(folder, manifest, [&](const fs::path& path, std::optional<std::string>& sha256) {
    return notes::rename_markdown_speakers(path, sha256, before, after);
  });
}

base::Result<void> write_edited_transcript(const fs::path& folder, const MeetingManifest& manifest,
                                           std::span<const TranscriptEntry> before,
                                           std::span<const TranscriptEntry> after) {
  BASE_TRY(publish::publish_transcript(folder, manifest, after));
  auto refreshed = refresh_export_after_edit(folder, manifest, before, after);
  if (!refreshed) {
    return std::unexpected(base::Report(std::string(desktop::i18n::translate("Saved, but the Markdown file was not updated")))
                               .caused_by(refreshed.error().alternate()));
  }
  return {};
}

base::Result<void> save_edit(std::string_view id, const TranscriptEdit& edit) {
  return save_edit_in(BASE_TRY(meetings_dir()), id, edit);
}

base::Result<void> save_edit_in(const fs::path& meetings, std::string_view id, const TranscriptEdit& edit) {
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  std::lock_guard lock(edit_lock());
  Loaded loaded = BASE_TRY(load(folder));
  Entries result = BASE_TRY(apply_edit(edit, loaded.entries));
  if (result == loaded.entries) return {};
  if (!has_kept_original(folder)) BASE_TRY(keep_original(folder));
  {
    std::lock_guard held(history().lock);
    auto& steps = history().steps[std::string(id)];
    if (steps.size() >= MOST_UNDO_STEPS) steps.pop_front();
    steps.push_back(loaded.entries);
  }
  return write_edited_transcript(folder, loaded.manifest, loaded.entries, result);
}

base::Result<void> name_speaker(std::string_view id, const SpeakerKey& speaker, const std::optional<std::string>& name) {
  return name_speaker_in(BASE_TRY(meetings_dir()), id, speaker, name);
}

base::Result<void> name_speaker_in(const fs::path& meetings, std::string_view id, const SpeakerKey& speaker,
                                   const std::optional<std::string>& name) {
  std::optional<std::string> valid;
  if (name) valid = BASE_TRY(speaker_id::library::validate_name(*name));
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  std::lock_guard lock(edit_lock());
  Loaded loaded = BASE_TRY(load(folder));
  Entries result = loaded.entries;
  // The empty label stands for the track's lines that carry none.
  const auto of_speaker = [&](const TranscriptEntry& line) {
    if (line.source != speaker.source) return false;
    if (!speaker.speaker || speaker.speaker->empty()) return !line.speaker;
    return line.speaker == speaker.speaker;
  };
  bool found = false;
  for (TranscriptEntry& line : result) {
    if (!of_speaker(line)) continue;
    line.name = valid;
    found = true;
  }
  if (!found) {
    return std::unexpected(base::Report(std::string(desktop::i18n::translate("That speaker is not in this meeting"))));
  }
  // A person's naming overrides what recognition decided: the member forgets it, and a member
  // kept only by it goes.
  roster::Roster members = roster::read_roster(folder);
  roster::Member& member = roster::member_entry(members, roster_source(speaker.source), speaker.speaker.value_or(""));
  member.recognized.reset();
  member.conflict.reset();
  roster::drop_empty_members(members);
  BASE_TRY(roster::write_roster(folder, members));
  if (result == loaded.entries) return {};
  BASE_TRY(publish::publish_transcript(folder, loaded.manifest, result));
  if (auto refreshed = refresh_export_after_naming(folder, loaded.manifest, loaded.entries, result); !refreshed) {
    return std::unexpected(base::Report(std::string(desktop::i18n::translate("Named, but the Markdown file was not updated")))
                               .caused_by(refreshed.error().alternate()));
  }
  return {};
}

base::Result<bool> undo_edit(std::string_view id) { return undo_edit_in(BASE_TRY(meetings_dir()), id); }

base::Result<bool> undo_edit_in(const fs::path& meetings, std::string_view id) {
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  std::lock_guard lock(edit_lock());
  Entries snapshot;
  {
    std::lock_guard held(history().lock);
    auto it = history().steps.find(id);
    if (it == history().steps.end() || it->second.empty()) return false;
    snapshot = std::move(it->second.back());
    it->second.pop_back();
  }
  Loaded loaded = BASE_TRY(load(folder));
  Entries restored = keep_current_names(std::move(snapshot), loaded.entries);
  BASE_TRY(write_edited_transcript(folder, loaded.manifest, loaded.entries, restored));
  if (auto original = read_kept_original(folder)) {
    if (keep_current_names(std::move(*original), loaded.entries) == restored) BASE_TRY(forget_kept_original(folder));
  }
  return true;
}

base::Result<void> revert_edits(std::string_view id) { return revert_edits_in(BASE_TRY(meetings_dir()), id); }

base::Result<void> revert_edits_in(const fs::path& meetings, std::string_view id) {
  const fs::path folder = BASE_TRY(meeting_folder_in(meetings, id));
  std::lock_guard lock(edit_lock());
  Loaded loaded = BASE_TRY(load(folder));
  auto original = read_kept_original(folder);
  if (!original) {
    return std::unexpected(base::Report(std::string(desktop::i18n::translate("This transcript has no edits to revert"))));
  }
  Entries restored = keep_current_names(std::move(*original), loaded.entries);
  BASE_TRY(write_edited_transcript(folder, loaded.manifest, loaded.entries, restored));
  drop_history(id);
  return forget_kept_original(folder);
}

bool can_undo(std::string_view id) {
  std::lock_guard held(history().lock);
  auto it = history().steps.find(id);
  return it != history().steps.end() && !it->second.empty();
}

}  // namespace tavrin::meeting::edit
