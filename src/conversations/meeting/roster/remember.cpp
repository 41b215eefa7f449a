#include "meeting/roster/remember.hpp"

#include <mutex>

#include "app_paths/app_paths.hpp"
#include "app_settings/apply.hpp"
#include "base/wall_clock.hpp"
#include "desktop/i18n.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/store.hpp"
#include "meeting/roster/voiceprints.hpp"

namespace tavrin::meeting::roster {

namespace fs = std::filesystem;
namespace library = speaker_id::library;

namespace {

base::Report translated(std::string_view text) { return base::Report(std::string(desktop::i18n::translate(text))); }

std::string_view source_text(MeetingSource source) { return source == MeetingSource::microphone ? "microphone" : "system"; }

}  // namespace

const vision::KeptFaceCluster* kept_face_for(const vision::KeptFaces& kept, MeetingSource source, std::string_view label) {
  const auto found = kept.speakers.find(vision::kept_face_key(source_text(source), label));
  return found == kept.speakers.end() ? nullptr : &found->second;
}

base::Result<library::SavedSpeaker> remember_speaker(std::string_view meeting, MeetingSource source, std::string_view label) {
  if (!app_settings::published_values().speaker_recognition || !app_paths::app_data_dir()) {
    return std::unexpected(translated("Speaker recognition is off (Meetings › Settings)"));
  }
  auto data = app_paths::app_data_dir();
  if (!data) return std::unexpected(base::Report("this build has no data folder for speakers"));
  return remember_speaker_in(*data, meeting, source, label);
}

base::Result<library::SavedSpeaker> remember_speaker_in(const fs::path& data, std::string_view meeting, MeetingSource source,
                                                        std::string_view label) {
  const fs::path folder = BASE_TRY(meeting_folder_in(data / "meetings", meeting));
  std::lock_guard lock(ROSTER_LOCK);
  const auto read = BASE_TRY(transcript_for_naming(folder));
  const auto& entries = read.entries;
  const auto first = std::ranges::find_if(entries, [&](const TranscriptEntry& line) {
    return line.source == source && line.speaker && *line.speaker == label;
  });
  if (first == entries.end()) return std::unexpected(translated("That speaker is not in this meeting"));
  if (!first->name) return std::unexpected(translated("Name the speaker first"));

  auto kept = read_kept_voiceprints(folder, meeting, data);
  if (!kept) return std::unexpected(std::move(kept.error()).context(std::string(desktop::i18n::translate("This meeting's voiceprints can't be read"))));

  const std::uint64_t now = base::unix_time_ms();
  library::NewSpeaker request;
  request.origin = library::MeetingOrigin{std::string(meeting), std::string(source_text(source)), std::string(label)};
  request.name = *first->name;
  request.created_at_ms = now;
  const auto& track = source == MeetingSource::microphone ? kept->microphone : kept->system;
  if (track) {
    if (const auto print = track->speakers.find(std::string(label)); print != track->speakers.end()) {
      request.voiceprint = library::Voiceprint{track->model_version, print->second};
    }
  }
  // Unreadable kept faces only leave the voice.
  if (auto faces = vision::load_kept_faces(folder, meeting, data)) {
    if (const auto* cluster = kept_face_for(*faces, source, label)) request.face = vision::face_candidate(*cluster, request.origin, now);
  }
  if (!request.voiceprint && !request.face) return std::unexpected(translated("This speaker has no voiceprint"));

  auto saved = BASE_TRY(library::add(data, request));
  Roster members = read_roster(folder);
  member_entry(members, source == MeetingSource::microphone ? Source::microphone : Source::system, label).saved = saved.id;
  BASE_TRY(write_roster(folder, members));
  return saved;
}

}  // namespace tavrin::meeting::roster
