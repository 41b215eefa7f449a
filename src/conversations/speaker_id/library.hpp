#pragma once
// The speaker library: the user's saved speakers, each with a name, an optional voiceprint (an
// embedding the cloud service computed from speech) and up to five face prints (embeddings
// computed on the computer). One sealed file, "speakers.sealed" in the data folder, under the
// label "speakers" and the folder's key. Every operation takes the data folder first.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/report.hpp"

namespace tavrin::speaker_id::library {

inline constexpr std::size_t MAX_SPEAKERS = 100;
inline constexpr std::size_t MAX_FACE_PRINTS = 5;
inline constexpr std::size_t MAX_NAME_CHARS = 200;
inline constexpr std::string_view FILE_NAME = "speakers.sealed";
inline constexpr std::string_view LABEL = "speakers";

// One speaker's voiceprint as the cloud service computed it: a meeting's print of a diarized
// speaker, and the voice a saved speaker is added with. Read: "embedding" required, "quality" and
// "speech_seconds" optional (null or absent: none); written with those two only when set.
struct Print {
  std::vector<float> embedding;
  std::optional<float> quality;
  std::optional<float> speech_seconds;
  friend bool operator==(const Print&, const Print&) = default;
};
const base::json::Record<Print>& json_record(base::json::For<Print>);

// Where a saved speaker or a face print was taken from: a speaker of a meeting's track, or a
// recording (named by the SHA-256 of its bytes). Untagged: {"meeting", "track", "speaker"} or
// {"file"}; read in that order, anything else fails with "data did not match any variant of
// untagged enum Origin".
struct MeetingOrigin {
  std::string meeting;
  std::string track;
  std::string speaker;
  friend bool operator==(const MeetingOrigin&, const MeetingOrigin&) = default;
};
const base::json::Record<MeetingOrigin>& json_record(base::json::For<MeetingOrigin>);

struct FileOrigin {
  std::string file;
  friend bool operator==(const FileOrigin&, const FileOrigin&) = default;
};
const base::json::Record<FileOrigin>& json_record(base::json::For<FileOrigin>);

struct Origin : std::variant<MeetingOrigin, FileOrigin> {
  using std::variant<MeetingOrigin, FileOrigin>::variant;
};
const base::json::Union<Origin>& json_union(base::json::For<Origin>);

// One saved face print: "model_version" and "embedding" required, "observations" and
// "created_at_ms" 0 when missing, "source" written only when set.
struct FacePrint {
  std::string model_version;
  std::vector<float> embedding;
  std::uint32_t observations = 0;  // the face sightings behind the print
  std::uint64_t created_at_ms = 0;
  std::optional<Origin> source;
  friend bool operator==(const FacePrint&, const FacePrint&) = default;
};
const base::json::Record<FacePrint>& json_record(base::json::For<FacePrint>);

// One saved speaker. "id", "name" and "created_at_ms" are required; "model_version" and
// "embedding" default to empty (an empty embedding: no voiceprint), "faceprints" to none.
// Written: "quality", "speech_seconds" and "source" only when set, "faceprints" only when any.
struct Profile {
  std::string id;  // 24 lower-case hexadecimal digits, unique in the library
  std::string name;
  std::string model_version;
  std::vector<float> embedding;
  std::optional<float> quality;
  std::optional<float> speech_seconds;
  std::vector<FacePrint> faceprints;
  std::uint64_t created_at_ms = 0;  // milliseconds since the Unix epoch
  std::optional<Origin> source;
  bool has_voiceprint() const { return !embedding.empty(); }
  friend bool operator==(const Profile&, const Profile&) = default;
};
const base::json::Record<Profile>& json_record(base::json::For<Profile>);

// The plaintext of "speakers.sealed": {"version": 2, "speakers": [...]}, both required.
struct Stored {
  std::uint32_t version = 2;
  std::vector<Profile> speakers;  // oldest additions first
  friend bool operator==(const Stored&, const Stored&) = default;
};
const base::json::Record<Stored>& json_record(base::json::For<Stored>);

// One row of the library as the window shows it.
struct SavedSpeaker {
  std::string id;
  std::string name;
  std::optional<float> speech_seconds;
  std::uint64_t created_at_ms = 0;
  bool has_voiceprint = false;
  bool has_faceprint = false;
  friend bool operator==(const SavedSpeaker&, const SavedSpeaker&) = default;
};
SavedSpeaker saved_speaker(const Profile& profile);

// A face to save with a speaker: a face print's fields (a meeting's kept face cluster gives them).
struct FaceCandidate {
  std::string model_version;
  std::vector<float> embedding;
  std::uint32_t observations = 0;
  std::uint64_t created_at_ms = 0;
  std::optional<Origin> source;
  friend bool operator==(const FaceCandidate&, const FaceCandidate&) = default;
};

// A voiceprint with the cloud model that computed it.
struct Voiceprint {
  std::string model_version;
  Print print;
  friend bool operator==(const Voiceprint&, const Voiceprint&) = default;
};

// A request to add a speaker, or to update the one saved from the same origin.
struct NewSpeaker {
  Origin origin;
  std::string name;  // as typed
  std::optional<Voiceprint> voiceprint;
  std::optional<FaceCandidate> face;
  std::uint64_t created_at_ms = 0;  // the time of the request
};

// The face prints of one saved speaker for one face model.
struct SavedFaceSet {
  std::string id;
  std::string name;
  std::string model_version;
  std::vector<std::vector<float>> embeddings;
  friend bool operator==(const SavedFaceSet&, const SavedFaceSet&) = default;
};

// The saved speakers. No file: none, without touching the keyring. A missing key ("Their key is
// missing from the system keyring"), a keyring that cannot be read ("The system keyring could not
// be read"), a file that does not open (why, without its path) or does not read: under "The saved
// speakers can't be read". The keyring's and the file's own words go to the log.
base::Result<std::vector<Profile>> load(const std::filesystem::path& folder);

// A library that cannot be read is started anew only when the user asks: the file is renamed,
// never overwritten, to "speakers-unreadable-{day}.sealed" (the local day of `now_ms`, "-2" and
// on after an earlier one of that day), and the path it got is returned; none without a file.
// With the file aside, the next save may make a new key.
base::Result<std::optional<std::filesystem::path>> start_new(const std::filesystem::path& folder, std::uint64_t now_ms);

// Replaces the file with the list (the folder made and private first, the key created when
// missing).
base::Result<void> save(const std::filesystem::path& folder, std::vector<Profile> profiles);

// The name with white space runs collapsed to one space and trimmed; "The name is empty" when
// nothing is left, "The name is too long" beyond 200 characters (both translated).
base::Result<std::string> validate_name(std::string_view name);

// Adds the speaker, or updates the one saved from the same origin.
base::Result<SavedSpeaker> add(const std::filesystem::path& folder, const NewSpeaker& request);

// The checks of `add` that need no lock (room, a readable library), then the folder and the key
// made: run before slow work such as a cloud request.
base::Result<void> prepare_add(const std::filesystem::path& folder, const NewSpeaker& request);

// "That speaker is no longer saved" for an unknown id, with nothing written.
base::Result<SavedSpeaker> rename(const std::filesystem::path& folder, std::string_view id, std::string_view name);
base::Result<void> remove(const std::filesystem::path& folder, std::string_view id);

// The rows, newest first; from a cache while the file's modification time and size stand.
base::Result<std::vector<SavedSpeaker>> list(const std::filesystem::path& folder);

// Per saved speaker and face model, its face prints' embeddings, for face recognition.
base::Result<std::vector<SavedFaceSet>> face_sets(const std::filesystem::path& folder);
// The face sets of profiles already loaded: per profile, one per face model, in ascending model order.
std::vector<SavedFaceSet> face_sets_of(std::span<const Profile> profiles);

// Room for the request: an empty library, a saved speaker of the same origin, or fewer than 100.
base::Result<void> check_room(const std::vector<Profile>& profiles, const NewSpeaker& request);

// The plaintext's speakers: one `Stored` value and nothing after it but white space.
base::Result<std::vector<Profile>> parse_stored(std::string_view json);

// Removes and returns the face print at `index`, the rest shifting down.
FacePrint remove_face_print(std::vector<FacePrint>& prints, std::size_t index);

// Removes every profile whose id is `id`, the others keeping their order.
void retain_other_ids(std::vector<Profile>& profiles, std::string_view id);

// "{day} · from {seconds} s of speech" for a row with at least a second of speech, else the day.
std::string caption(const SavedSpeaker& speaker, std::string_view day);

}  // namespace tavrin::speaker_id::library
