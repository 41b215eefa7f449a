#pragma once
// A meeting's visual observations and kept faces, sealed in the meeting folder: "vision.sealed"
// (label "meeting-vision:{id}", the frames live vision or an import noted) and
// "faceprints.sealed" (label "meeting-faces:{id}", one face cluster per speaker, kept by the
// meeting end so that naming a speaker can save that person's face too).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/report.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/roster/voiceprints.hpp"
#include "meeting/transcript.hpp"
#include "vision/fusion.hpp"
#include "speaker_id/library.hpp"
#include "vision/live.hpp"
#include "vision/observations.hpp"

namespace tavrin::meeting::roster::vision {

inline constexpr std::string_view VISION_FILE = "vision.sealed";
inline constexpr std::string_view FACES_FILE = "faceprints.sealed";
inline constexpr std::string_view FACE_MODEL = "sface-2021dec";

// The frame records are the vision pipeline's own, defined once there.
using ::tavrin::vision::FaceObservation;
using ::tavrin::vision::FrameObservation;
using ::tavrin::vision::OcrName;
using ::tavrin::vision::Rect;
using ::tavrin::vision::TileObservation;

// One speaker's face cluster: all three keys required.
struct KeptFaceCluster {
  std::string model_version;  // "sface-2021dec" when written
  std::vector<float> embedding;
  std::uint32_t observations = 0;  // face sightings merged into it
  friend bool operator==(const KeptFaceCluster&, const KeptFaceCluster&) = default;
};
const base::json::Record<KeptFaceCluster>& json_record(base::json::For<KeptFaceCluster>);

// The plaintext of "faceprints.sealed": {"speakers": {"{track}:{speaker}": cluster}}, keys ascending.
struct KeptFaces {
  std::map<std::string, KeptFaceCluster> speakers;
  friend bool operator==(const KeptFaces&, const KeptFaces&) = default;
};
const base::json::Record<KeptFaces>& json_record(base::json::For<KeptFaces>);

// "{track}:{speaker}", the key of a speaker's cluster.
std::string kept_face_key(std::string_view track, std::string_view speaker);

// Seals the frames into "vision.sealed" (the key created when missing); no frames deletes the
// file instead (a missing one is no error).
base::Result<void> save_vision(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                               const std::filesystem::path& data_folder, const std::vector<FrameObservation>& frames);

// `save_vision` as live vision is handed its save: the live watcher reaches the sealed file
// without knowing the roster.
::tavrin::vision::live::SaveVision live_save();

// The frames, read once: the file is deleted after it opened. None without a file or frames;
// a file that does not open or read is logged ("could not read a meeting's visual
// observations") and is none, and one that does not parse stays.
std::optional<std::vector<FrameObservation>> take_vision(const std::filesystem::path& meeting_folder,
                                                         std::string_view meeting_id,
                                                         const std::filesystem::path& data_folder);

// The kept faces: empty without a file; a missing key, an open or a parse error is returned.
base::Result<KeptFaces> load_kept_faces(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                        const std::filesystem::path& data_folder);

// Seals the kept faces into "faceprints.sealed"; none kept deletes the file instead.
base::Result<void> save_kept_faces(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                   const std::filesystem::path& data_folder, const KeptFaces& faces);

// The face to save with a speaker from the speaker's cluster.
speaker_id::library::FaceCandidate face_candidate(const KeptFaceCluster& cluster,
                                                  std::optional<speaker_id::library::Origin> source,
                                                  std::uint64_t created_at_ms);

// The list of frames from a plaintext, and back (compact JSON).
base::Result<std::vector<FrameObservation>> parse_frames(std::string_view json);
base::Result<std::string> write_frames(const std::vector<FrameObservation>& frames);
base::Result<KeptFaces> parse_kept_faces(std::string_view json);
base::Result<std::string> write_kept_faces(const KeptFaces& faces);

// The voice matches of a meeting's speakers, by track and label.
using VoiceMatches = std::map<::tavrin::vision::fusion::SpeakerKey, VoiceMatch>;

// What the meeting end hands the visual step.
struct KeepFacesInput {
  const std::filesystem::path& meeting_folder;
  std::string_view meeting_id;
  const std::filesystem::path& data_folder;
  std::vector<Source> tracks;  // the tracks identified in this run
  std::vector<TranscriptEntry>& entries;
  Roster& roster;
  const VoiceMatches& voice;
  std::span<const speaker_id::library::Profile> profiles;
  std::vector<FrameObservation> frames;
  std::vector<std::string> names;  // candidate names besides the saved speakers'
};

// The frames fused with the diarized speakers of the identified tracks: the members of those
// tracks get their shared tile names, conflicts and recognitions (a conflict takes the names off
// the speaker's lines), the lines of a named speaker its name, and one face per speaker is kept in
// "faceprints.sealed" (the members' faceprint flags say which). Never fails: a failed save of the
// kept faces is logged and clears every faceprint flag.
void keep_faces(KeepFacesInput input);

// The face kept for a speaker from its cluster: the centroid, with the sightings capped at the
// largest 32-bit count.
KeptFaceCluster kept_face_cluster(const ::tavrin::vision::fusion::FaceCluster& cluster);

// The labels: "meeting-vision:{id}" and "meeting-faces:{id}".
std::string vision_label(std::string_view meeting_id);
std::string faces_label(std::string_view meeting_id);

}  // namespace tavrin::meeting::roster::vision
