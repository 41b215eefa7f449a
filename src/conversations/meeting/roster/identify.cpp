#include "meeting/roster/identify.hpp"

#include <sys/stat.h>

#include <array>
#include <mutex>

#include "app_paths/app_paths.hpp"
#include "app_settings/vocabulary.hpp"
#include "base/log.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/roster/roster_naming.hpp"
#include "meeting/roster/vision/vision.hpp"
#include "meeting/roster/voice_match.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::meeting::roster {

namespace {

namespace fusion = ::tavrin::vision::fusion;

constexpr std::string_view kTarget = "tavrin::meeting::roster";

MeetingSource meeting_source(Source s) { return s == Source::system ? MeetingSource::system : MeetingSource::microphone; }
fusion::Source fusion_source(Source s) { return s == Source::system ? fusion::Source::system : fusion::Source::microphone; }

bool file_present(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool has_line(const std::vector<TranscriptEntry>& entries, Source source, const std::string& label) {
  return std::ranges::any_of(entries, [&](const TranscriptEntry& e) {
    return e.source == meeting_source(source) && e.speaker == label;
  });
}

std::optional<Voiceprints>& slot(Kept& kept, Source source) {
  return source == Source::system ? kept.system : kept.microphone;
}

// Keeps the new prints in "voiceprints.sealed": the identified tracks' slots replaced.
base::Result<void> store_voiceprints(const std::filesystem::path& folder, std::string_view meeting_id,
                                     const std::filesystem::path& data_folder, const std::vector<Source>& identified,
                                     const std::vector<std::pair<Source, const Voiceprints*>>& fresh) {
  Kept kept = BASE_TRY(read_kept_voiceprints(folder, meeting_id, data_folder));
  for (Source s : identified) slot(kept, s).reset();
  for (const auto& [s, prints] : fresh) slot(kept, s) = *prints;
  return write_kept_voiceprints(folder, meeting_id, data_folder, kept);
}

}  // namespace

void recognize_speakers(const std::filesystem::path& folder, std::string_view meeting_id,
                        const std::optional<std::filesystem::path>& data_folder, std::vector<TranscriptEntry>& entries,
                        TrackVoiceprints system, TrackVoiceprints microphone) {
  std::lock_guard lock(ROSTER_LOCK);
  const std::string meeting(meeting_id);
  const Roster read = read_roster(folder);
  Roster working = read;
  const std::array<std::pair<Source, TrackVoiceprints*>, 2> tracks{{{Source::system, &system},
                                                                    {Source::microphone, &microphone}}};
  std::vector<Source> identified;
  std::vector<std::pair<Source, const Voiceprints*>> fresh;
  for (const auto& [source, track] : tracks) {
    if (!track->identified) continue;
    std::erase_if(working.speakers, [&](const Member& m) { return m.source == source; });
    identified.push_back(source);
    if (track->prints) fresh.emplace_back(source, &*track->prints);
  }

  if (data_folder) {
    vision::VoiceMatches matches;
    std::vector<speaker_id::library::Profile> profiles;
    if (!fresh.empty() || file_present(folder / VOICEPRINTS_FILE)) {
      working.problem.reset();
      if (auto stored = store_voiceprints(folder, meeting_id, *data_folder, identified, fresh); !stored) {
        BASE_WARN(kTarget, "could not keep a meeting's voiceprints", {"meeting", meeting},
                  {"error", stored.error().alternate()});
        for (Member& m : working.speakers) m.voiceprint = false;
        working.problem = stored.error().alternate();
      } else {
        if (!entries.empty()) {
          for (const auto& [source, prints] : fresh) {
            for (const auto& [label, print] : prints->speakers) {
              if (has_line(entries, source, label)) member_entry(working, source, label).voiceprint = true;
            }
          }
        }
        if (auto loaded = speaker_id::library::load(*data_folder); !loaded) {
          BASE_WARN(kTarget, "could not compare a meeting's speakers", {"meeting", meeting},
                    {"error", loaded.error().alternate()});
        } else if (!loaded->empty()) {
          profiles = std::move(*loaded);
          std::uint64_t named = 0;
          for (const auto& [source, prints] : fresh) {
            if (entries.empty()) break;
            for (auto& [label, match] : match_voices(*prints, profiles)) {
              if (!has_line(entries, source, label)) continue;
              for (TranscriptEntry& e : entries) {
                if (e.source == meeting_source(source) && e.speaker == label) e.name = match.profile_name;
              }
              member_entry(working, source, label).recognized =
                  Recognized{match.profile_id, match.confidence, match.decision, Evidence::voice};
              matches.emplace(fusion::SpeakerKey{fusion_source(source), label}, std::move(match));
              ++named;
            }
          }
          BASE_INFO(kTarget, "compared a meeting's speakers with the saved ones", {"meeting", meeting},
                    {"saved", static_cast<std::uint64_t>(profiles.size())}, {"named", named});
        }
      }
    }
    if (auto frames = vision::take_vision(folder, meeting_id, *data_folder)) {
      if (profiles.empty()) {
        if (auto loaded = speaker_id::library::load(*data_folder)) profiles = std::move(*loaded);
      }
      std::vector<std::string> names;
      if (auto manifest = read_manifest(folder); manifest && manifest->calendar) names = manifest->calendar->attendees;
      for (auto& term : app_settings::vocabulary::read_from_settings(*data_folder)) names.push_back(std::move(term.term));
      vision::keep_faces({folder, meeting_id, *data_folder, identified, entries, working, matches, profiles,
                          std::move(*frames), std::move(names)});
    }
  }

  if (working != read) {
    if (auto written = write_roster(folder, working); !written) {
      BASE_WARN(kTarget, "could not write a meeting's speakers", {"meeting", meeting}, {"error", written.error().alternate()});
    }
  }
}

void identify_speakers(const std::filesystem::path& folder, std::string_view meeting_id, MeetingKind kind,
                       std::vector<TranscriptEntry>& entries, TrackVoiceprints system, TrackVoiceprints microphone,
                       const std::optional<std::string>& your_name) {
  const bool microphone_identified = microphone.identified;
  std::optional<std::filesystem::path> data_folder;
  if (auto dir = app_paths::app_data_dir()) data_folder = std::move(*dir);
  recognize_speakers(folder, meeting_id, data_folder, entries, std::move(system), std::move(microphone));
  if (microphone_identified) name_user_lines(entries, kind, your_name);
}

}  // namespace tavrin::meeting::roster
