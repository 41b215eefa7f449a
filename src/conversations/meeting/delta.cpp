#include "meeting/delta.hpp"

#include <algorithm>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "meeting/store.hpp"
#include "meeting/stream/registry.hpp"
#include "paste/paste.hpp"

namespace tavrin::meeting::delta {

namespace {

constexpr std::string_view DELTA_TARGET = "tavrin::meeting::delta";
constexpr const char* NO_NEW = "no new meeting transcript is available";
constexpr const char* NO_MEETING = "no meeting transcript is available";

std::size_t delta_track(MeetingSource source) { return source == MeetingSource::system ? 0 : 1; }

void delta_add(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t start, std::uint64_t end) {
  ranges.emplace_back(start, end);
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second + MERGE_GAP_MS) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  ranges = std::move(merged);
}

bool delta_active(MeetingStatus status) {
  return status == MeetingStatus::starting || status == MeetingStatus::recording ||
         status == MeetingStatus::transcribing;
}

base::Result<std::string> delta_read(const std::filesystem::path& path) {
  auto text = base::file::read_file(path);
  if (!text) return std::unexpected(text.error().report("could not read " + path.string()));
  return std::move(*text);
}

base::Result<std::filesystem::path> delta_meetings() { return BASE_TRY(app_paths::app_data_dir()) / "meetings"; }

base::Result<std::vector<TranscriptEntry>> delta_lines(const std::string& id) {
  TranscriptCache cache(BASE_TRY(delta_meetings()));
  return cache.lines(id);
}

bool delta_blank(std::string_view text) { return base::unicode::trim_ascii(text).empty(); }

}  // namespace

void DeltaState::record(const TranscriptEntry& entry) {
  if (entry.name && *entry.name == desktop::i18n::translate("Live")) {
    for (auto& ranges : covered) delta_add(ranges, entry.start_ms, entry.end_ms);
    return;
  }
  delta_add(covered[delta_track(entry.source)], entry.start_ms, entry.end_ms);
}

bool DeltaState::handed_out(const std::string& meeting_id, const TranscriptEntry& entry) const {
  if (meeting != meeting_id) return false;
  const std::uint64_t middle = entry.start_ms / 2 + entry.end_ms / 2 + (entry.start_ms % 2 + entry.end_ms % 2) / 2;
  const auto& ranges = covered[delta_track(entry.source)];
  return std::any_of(ranges.begin(), ranges.end(),
                     [&](const auto& range) { return range.first <= middle && middle <= range.second; });
}

SharedDelta& shared_delta() {
  static SharedDelta instance;
  return instance;
}

std::vector<TranscriptEntry> select_new(const DeltaState& state, const std::string& meeting_id,
                                        const std::vector<TranscriptEntry>& entries) {
  std::vector<TranscriptEntry> out;
  for (const auto& entry : entries)
    if (!state.handed_out(meeting_id, entry)) out.push_back(entry);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  return out;
}

std::string speaker_name(const TranscriptEntry& entry) {
  if (entry.name) return *entry.name;
  if (entry.speaker) return speaker_label(entry.source, entry.speaker, std::nullopt);
  return std::string(desktop::i18n::translate(entry.source == MeetingSource::system ? "Them" : "Me"));
}

base::Result<std::string> plain_text(const std::vector<TranscriptEntry>& entries) {
  if (entries.empty()) return std::unexpected(base::Report(NO_NEW));
  std::string out;
  for (const auto& turn : transcript::merge_turns(std::span<const TranscriptEntry>(entries))) {
    if (!out.empty()) out += "\n\n";
    out += speaker_name(turn) + ": " + turn.text;
  }
  return out;
}

ClipboardWrite desktop_clipboard() {
  return [](std::string_view text) -> base::Result<void> {
    return paste::write_transcript(*paste::general_pasteboard(), text, false);
  };
}

base::Result<std::string> copy_new(SharedDelta& shared, const std::string& meeting_id,
                                   const std::vector<TranscriptEntry>& entries, const ClipboardWrite& write) {
  std::unique_lock lock(shared.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(base::Report("a meeting paste is in progress"));
  const auto fresh = select_new(shared.state, meeting_id, entries);
  std::string text = BASE_TRY(plain_text(fresh));
  BASE_TRY(write(text));
  if (shared.state.meeting != meeting_id) shared.state = DeltaState{meeting_id, {}};
  for (const auto& entry : fresh) shared.state.record(entry);
  return text;
}

std::size_t new_turn_count(SharedDelta& shared, const std::string& meeting_id,
                           const std::vector<TranscriptEntry>& entries) {
  std::lock_guard lock(shared.mutex);
  return transcript::merge_turns(select_new(shared.state, meeting_id, entries)).size();
}

base::Result<std::vector<TranscriptEntry>> current_entries(const std::string& meeting_id) {
  auto snapshot = stream::live_transcript_snapshot(meeting_id, std::chrono::seconds(3));
  if (auto* entries = std::get_if<std::vector<TranscriptEntry>>(&snapshot)) return std::move(*entries);
  if (std::holds_alternative<stream::Unavailable>(snapshot))
    BASE_WARN(DELTA_TARGET, "the latest audio was not transcribed in time; copying what is ready",
              {"meeting", meeting_id});
  const auto folder = BASE_TRY(delta_meetings()) / meeting_id;
  if (!has_published_transcript(folder)) {
    auto manifest = read_manifest(folder);
    if (manifest && manifest->live_transcript_off)
      return std::unexpected(base::Report(std::string(desktop::i18n::translate(
          "Meetings › Live transcript is off, so this meeting's transcript is written after it stops"))));
  }
  return delta_lines(meeting_id);
}

base::Result<std::string> paste_new(SharedDelta& shared, const Paste& paste) {
  const auto meetings = BASE_TRY(list_manifests());
  if (meetings.empty()) return std::unexpected(base::Report(NO_MEETING));
  auto chosen = std::find_if(meetings.begin(), meetings.end(), [](const auto& m) { return delta_active(m.status); });
  if (chosen == meetings.end()) chosen = meetings.begin();
  const auto entries = BASE_TRY(current_entries(chosen->id));
  std::lock_guard lock(shared.mutex);
  const auto fresh = select_new(shared.state, chosen->id, entries);
  std::string text = BASE_TRY(plain_text(fresh));
  BASE_TRY(paste(text));
  if (shared.state.meeting != chosen->id) shared.state = DeltaState{chosen->id, {}};
  for (const auto& entry : fresh) shared.state.record(entry);
  return text;
}

base::Result<std::string> meeting_markdown(const MeetingManifest& manifest) {
  std::error_code ec;
  if (manifest.export_path && std::filesystem::exists(*manifest.export_path, ec))
    return delta_read(*manifest.export_path);
  const auto folder = BASE_TRY(delta_meetings()) / manifest.id;
  if (std::filesystem::exists(folder / "transcript.md", ec)) return delta_read(folder / "transcript.md");
  const auto lines = BASE_TRY(delta_lines(manifest.id));
  if (lines.empty()) return std::unexpected(base::Report(NO_MEETING));
  return markdown_paragraphs(lines, &speaker_name);
}

base::Result<std::string> latest_markdown() {
  const auto meetings = BASE_TRY(list_manifests());
  std::vector<const MeetingManifest*> order;
  for (const auto& m : meetings)
    if (delta_active(m.status)) order.push_back(&m);
  for (const auto& m : meetings)
    if (!delta_active(m.status)) order.push_back(&m);
  for (const auto* m : order) {
    std::string candidate;
    auto lines = delta_lines(m->id);
    if (lines && !lines->empty()) {
      candidate = markdown_paragraphs(*lines, &speaker_name);
    } else if (auto markdown = meeting_markdown(*m)) {
      candidate = std::move(*markdown);
    }
    if (!delta_blank(candidate)) return candidate;
  }
  return std::unexpected(base::Report(NO_MEETING));
}

base::Result<std::string> paste_new(SharedDelta& shared, paste::Paster& paster) {
  return paste_new(shared, [&paster](std::string_view text) -> base::Result<void> {
    // A meeting's text left on the clipboard is still there for the user: the delta is delivered.
    BASE_TRY(paste::paste_text(paster, text, paste::PasteMode::Standalone, [] { return true; }));
    return {};
  });
}

std::string with_quoted_detail(std::string_view message, const std::optional<std::string>& detail) {
  if (!detail) return std::string(message);
  return std::string(message) + ": \"" + *detail + "\"";
}

}  // namespace tavrin::meeting::delta
