// The visual step of a meeting's end: the frames fused with the diarized speakers, the roster and
// the transcript lines updated from the outcome, and one face per speaker kept.

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "meeting/roster/segments.hpp"
#include "meeting/roster/vision/vision.hpp"
#include "vision/ocr.hpp"

namespace tavrin::meeting::roster::vision {

namespace {

namespace fusion = ::tavrin::vision::fusion;

constexpr std::string_view kMeetingTarget = "tavrin::meeting::roster";

MeetingSource meeting_source(Source s) { return s == Source::system ? MeetingSource::system : MeetingSource::microphone; }
Source roster_source(fusion::Source s) { return s == fusion::Source::system ? Source::system : Source::microphone; }
std::string_view track_name(Source s) { return s == Source::system ? "system" : "microphone"; }

Evidence roster_evidence(fusion::Evidence e) { return static_cast<Evidence>(static_cast<std::uint8_t>(e)); }

void set_names(std::vector<TranscriptEntry>& entries, Source source, const std::string& speaker,
               const std::optional<std::string>& name) {
  for (TranscriptEntry& e : entries) {
    if (e.source == meeting_source(source) && e.speaker == speaker) e.name = name;
  }
}

}  // namespace

KeptFaceCluster kept_face_cluster(const fusion::FaceCluster& cluster) {
  const auto sightings =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(cluster.faces, std::numeric_limits<std::uint32_t>::max()));
  return KeptFaceCluster{std::string(FACE_MODEL), cluster.centroid, sightings};
}

void keep_faces(KeepFacesInput in) {
  if (in.tracks.empty() || in.frames.empty()) return;
  const std::string meeting(in.meeting_id);
  std::vector<std::string> candidates = in.names;
  for (const auto& profile : in.profiles) candidates.push_back(profile.name);
  for (FrameObservation& frame : in.frames) {
    for (TileObservation& tile : frame.tiles) {
      if (tile.ocr_name) tile.ocr_name->text = ::tavrin::vision::ocr::match_known_name(tile.ocr_name->text, candidates);
    }
  }
  std::set<MeetingSource> tracks;
  for (Source s : in.tracks) tracks.insert(meeting_source(s));
  const std::vector<fusion::SpeakerTurn> turns = turns_from_transcript(in.entries, tracks);
  std::map<fusion::SpeakerKey, fusion::VoiceEvidence> voice;
  for (const auto& [key, match] : in.voice) voice.emplace(key, fusion::VoiceEvidence{match.profile_id, match.profile_name, match.confidence});
  std::vector<fusion::SavedFaceSet> sets;
  for (auto& set : speaker_id::library::face_sets_of(in.profiles)) {
    sets.push_back({std::move(set.model_version), std::move(set.embeddings), std::move(set.id), std::move(set.name)});
  }
  const fusion::FusionOutcome outcome = fusion::fuse(turns, voice, in.frames, sets);

  KeptFaces kept;
  if (auto loaded = load_kept_faces(in.meeting_folder, in.meeting_id, in.data_folder)) kept = std::move(*loaded);
  for (Source s : in.tracks) {
    const std::string prefix = std::string(track_name(s)) + ":";
    std::erase_if(kept.speakers, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  }

  std::uint64_t named = 0;
  std::uint64_t conflicts = 0;
  for (const auto& [key, fused] : outcome.speakers) {
    const Source source = roster_source(key.source);
    if (std::ranges::find(in.tracks, source) == in.tracks.end()) continue;
    Member& member = member_entry(in.roster, source, key.speaker);
    member.shared_tile_name = fused.shared_tile_name;
    member.conflict.reset();
    if (fused.conflict) {
      member.conflict = IdentityConflict{fused.conflict->voice_name, fused.conflict->face_name, fused.conflict->screen_name};
    }
    if (fused.face_cluster) {
      const fusion::FaceCluster& cluster = outcome.clusters[*fused.face_cluster];
      if (!cluster.centroid.empty()) {
        kept.speakers[kept_face_key(track_name(source), key.speaker)] = kept_face_cluster(cluster);
        member.faceprint = true;
      }
    }
    if (fused.conflict) {
      set_names(in.entries, source, key.speaker, std::nullopt);
      member.recognized.reset();
      ++conflicts;
    } else if (fused.name) {
      set_names(in.entries, source, key.speaker, fused.name);
      const auto match = in.voice.find(key);
      member.recognized = Recognized{fused.profile_id.value_or(""), fused.confidence,
                                     match == in.voice.end() ? Decision::absolute : match->second.decision,
                                     fused.evidence ? std::optional(roster_evidence(*fused.evidence)) : std::nullopt};
      ++named;
    }
  }

  if (auto saved = save_kept_faces(in.meeting_folder, in.meeting_id, in.data_folder, kept); !saved) {
    BASE_WARN(kMeetingTarget, "could not keep a meeting's faceprints", {"meeting", meeting},
              {"error", saved.error().alternate()});
    for (Member& m : in.roster.speakers) m.faceprint = false;
  }
  std::uint64_t shared = outcome.shared_tile_names.size();
  BASE_INFO(kMeetingTarget, "fused visual observations with diarized speakers", {"meeting", meeting},
            {"frames", static_cast<std::uint64_t>(in.frames.size())},
            {"face_clusters", static_cast<std::uint64_t>(outcome.clusters.size())}, {"shared_tiles", shared},
            {"fused_named", named}, {"conflicts", conflicts});
}

}  // namespace tavrin::meeting::roster::vision
