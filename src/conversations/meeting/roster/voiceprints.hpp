#pragma once
// A meeting's voiceprints: the cloud service's print per diarized speaker of each track, built
// from its reply, and the sealed meeting file "voiceprints.sealed" (label "meeting:{id}") that
// keeps them for recognising or remembering a speaker later.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_fwd.hpp"
#include "base/report.hpp"
#include "meeting/roster/roster.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::meeting::roster {

inline constexpr std::string_view VOICEPRINTS_FILE = "voiceprints.sealed";

// A diarized speaker's print (the speaker library's record: a saved speaker is added with one).
using Print = speaker_id::library::Print;

// The decision threshold the service recommended with a track's prints. Externally tagged:
// {"at": number}; "unusable" or {"unusable": null}; "unstated" or {"unstated": null}. The bare
// string "at" fails (the case needs its number); another name fails listing the three.
struct ThresholdAt {
  double value = 0;
  friend bool operator==(const ThresholdAt&, const ThresholdAt&) = default;
};
struct ThresholdUnusable {
  friend bool operator==(const ThresholdUnusable&, const ThresholdUnusable&) = default;
};
struct ThresholdUnstated {
  friend bool operator==(const ThresholdUnstated&, const ThresholdUnstated&) = default;
};
struct Threshold : std::variant<ThresholdAt, ThresholdUnusable, ThresholdUnstated> {
  using std::variant<ThresholdAt, ThresholdUnusable, ThresholdUnstated>::variant;
  static Threshold at(double value) { return ThresholdAt{value}; }
  static Threshold unusable() { return ThresholdUnusable{}; }
  static Threshold unstated() { return ThresholdUnstated{}; }
  bool is_at() const { return index() == 0; }
  bool is_unusable() const { return index() == 1; }
  bool is_unstated() const { return index() == 2; }
  // The stated value; only for a threshold that is_at().
  double value() const { return std::get<ThresholdAt>(*this).value; }
};
base::json::Result<Threshold> json_read(base::json::For<Threshold>, const base::json::Node& node);
base::json::Result<base::json::Value> json_write(base::json::For<Threshold>, const Threshold& threshold);

// The prints of one track: all four keys required when reading.
struct Voiceprints {
  std::string model_version;  // the speaker-embedding model
  std::uint64_t dimension = 0;  // values per embedding
  Threshold threshold = Threshold::unstated();
  std::map<std::string, Print> speakers;  // by diarized label, ascending bytes
  friend bool operator==(const Voiceprints&, const Voiceprints&) = default;
};
const base::json::Record<Voiceprints>& json_record(base::json::For<Voiceprints>);

// The plaintext of "voiceprints.sealed": "system", then "microphone", each only for a track with
// prints; on reading a missing key or null is none.
struct Kept {
  std::optional<Voiceprints> system;
  std::optional<Voiceprints> microphone;
  bool empty() const { return !system && !microphone; }
  friend bool operator==(const Kept&, const Kept&) = default;
};
const base::json::Record<Kept>& json_record(base::json::For<Kept>);

// A diarized speaker matched with a saved speaker.
struct VoiceMatch {
  std::string profile_id;
  std::string profile_name;
  float confidence = 0;  // the best similarity, clamped to 0 to 1
  Decision decision = Decision::absolute;
  friend bool operator==(const VoiceMatch&, const VoiceMatch&) = default;
};

// A track's prints from the `speaker_embeddings` value of the service's reply: none when the
// reply holds no usable print ("model_version" not a string, "dimension" not a whole
// non-negative number, "speakers" not an object, or no speaker's print usable). The reply's
// "recommended_threshold": absent is unstated, a finite number is at it, anything else unusable.
std::optional<Voiceprints> parse_voiceprints(const base::json::Value& reply);

// One speaker's print of the reply: an "embedding" of exactly `dimension` (> 0) finite numbers;
// "quality" and "speech_seconds" kept when finite numbers. None otherwise.
std::optional<Print> parse_print(std::uint64_t dimension, std::string_view label, const base::json::Value& value);

// `Kept` from the plaintext: one value and only white space after it.
base::Result<Kept> parse_kept(std::string_view json);
// The compact JSON form of `Kept`.
base::Result<std::string> write_kept(const Kept& kept);

// The meeting's kept voiceprints. No file: empty, without touching the keyring. A keyring error,
// a missing key ("Their key is missing from the system keyring"), an open or a parse error is
// returned.
base::Result<Kept> read_kept_voiceprints(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                         const std::filesystem::path& data_folder);

// Seals `kept` into the meeting's "voiceprints.sealed" (the key created when missing); an empty
// one deletes the file instead. Callers hold ROSTER_LOCK.
base::Result<void> write_kept_voiceprints(const std::filesystem::path& meeting_folder, std::string_view meeting_id,
                                          const std::filesystem::path& data_folder, const Kept& kept);

// The label of a meeting's "voiceprints.sealed": "meeting:{id}".
std::string voiceprints_label(std::string_view meeting_id);

}  // namespace tavrin::meeting::roster
