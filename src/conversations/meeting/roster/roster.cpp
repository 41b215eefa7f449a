#include "meeting/roster/roster.hpp"

#include <algorithm>
#include <system_error>

#include "base/json_record.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "meeting/lock.hpp"
#include "meeting/store.hpp"

namespace tavrin::meeting::roster {

const base::json::Record<Recognized>& json_record(base::json::For<Recognized>) {
  using base::json::field;
  static const auto record = base::json::record<Recognized>(
      "Recognized", field("profile", &Recognized::profile).required(),
      field("confidence", &Recognized::confidence).required(), field("decision", &Recognized::decision).required(),
      field("evidence", &Recognized::evidence).skip_if_none());
  return record;
}

const base::json::Record<IdentityConflict>& json_record(base::json::For<IdentityConflict>) {
  using base::json::field;
  using C = IdentityConflict;
  static const auto record = base::json::record<C>("IdentityConflict", field("voice_name", &C::voice_name).skip_if_none(),
                                                   field("face_name", &C::face_name).skip_if_none(),
                                                   field("screen_name", &C::screen_name).skip_if_none());
  return record;
}

const base::json::Record<Member>& json_record(base::json::For<Member>) {
  using base::json::field;
  static const auto record = base::json::record<Member>(
      "Member", field("source", &Member::source).required(), field("speaker", &Member::speaker).required(),
      field("voiceprint", &Member::voiceprint), field("faceprint", &Member::faceprint).skip_if_false(),
      field("recognized", &Member::recognized).skip_if_none(), field("saved", &Member::saved).skip_if_none(),
      field("shared_tile_name", &Member::shared_tile_name).skip_if_none(),
      field("conflict", &Member::conflict).skip_if_none());
  return record;
}

const base::json::Record<Roster>& json_record(base::json::For<Roster>) {
  using base::json::field;
  static const auto record = base::json::record<Roster>("Roster", field("speakers", &Roster::speakers),
                                                        field("problem", &Roster::problem).skip_if_none());
  return record;
}

Roster read_roster(const std::filesystem::path& folder) {
  auto text = durable::read_file(folder / "speakers.json");
  if (!text) return {};
  return roster_from_text(*text, folder);
}

Roster roster_from_text(std::string_view text, const std::filesystem::path& folder) {
  auto roster = base::json::read_text<Roster>(text);
  if (!roster) {
    BASE_WARN("tavrin::meeting::roster", "could not read a meeting's speakers", {"error", roster.error().message()},
              {"path", folder / "speakers.json"});
    return {};
  }
  return std::move(*roster);
}

base::Result<void> write_roster(const std::filesystem::path& folder, const Roster& roster) {
  const std::filesystem::path path = folder / "speakers.json";
  if (roster.empty()) {
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && ec) {
      return std::unexpected(base::Report("could not remove " + path.string()).caused_by(ec.message()));
    }
    return {};
  }
  const std::string text = BASE_TRY(base::json::write_text(roster));
  // A fixed temporary name: a leftover of a failed write is overwritten by the next one.
  auto written = durable::write_atomic(path, text, {.mode = 0600, .temp_name = "speakers.json.tmp"});
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

Roster Roster::from_lines(std::span<const TranscriptEntry> lines) {
  Roster roster;
  for (const TranscriptEntry& line : lines) {
    member_entry(roster, line.source == MeetingSource::microphone ? Source::microphone : Source::system, line.speaker.value_or(""));
  }
  return roster;
}

Member& member_entry(Roster& roster, Source source, std::string_view speaker) {
  auto found = std::ranges::find_if(
      roster.speakers, [&](const Member& m) { return m.source == source && m.speaker == speaker; });
  if (found != roster.speakers.end()) return *found;
  Member& added = roster.speakers.emplace_back();
  added.source = source;
  added.speaker = std::string(speaker);
  return added;
}

base::Result<NamingTranscript> transcript_for_naming(const std::filesystem::path& folder) {
  MeetingManifest manifest = BASE_TRY(read_manifest(folder));
  const bool ready = manifest.status == MeetingStatus::complete && is_recording_locked(folder) == LockState::Unlocked &&
                     has_published_transcript(folder);
  if (!ready) {
    return std::unexpected(
        base::Report(std::string(desktop::i18n::translate("Speakers can be named once the meeting's transcript is ready"))));
  }
  std::vector<TranscriptEntry> entries = BASE_TRY(read_transcript_entries(folder / "transcript.ndjson"));
  return NamingTranscript{std::move(manifest), std::move(entries)};
}

void drop_empty_members(Roster& roster) {
  std::erase_if(roster.speakers, [](const Member& m) {
    return !m.voiceprint && !m.faceprint && !m.saved && !m.shared_tile_name && !m.conflict;
  });
}

}  // namespace tavrin::meeting::roster
