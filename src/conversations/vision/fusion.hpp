#pragma once
// The building blocks the fusion of visual and voice evidence ranks: a face print scored against
// the saved faces, the name a face cluster leads with, the clusters that lead with a name, and the
// vote rows of the names and tiles seen while a speaker talked. Pure functions over records in
// memory; the ranking, thresholds and decisions are the fusion's.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vision/observations.hpp"

namespace tavrin::vision::fusion {

// The only face model whose prints are compared.
inline constexpr std::string_view FACE_MODEL = "sface-2021dec";

// The cosine similarity of two vectors over their common length, accumulated in 64-bit floats;
// 0 when the product of the norms is at most 1e-12 (a zero vector, or no common length).
double cosine_similarity(std::span<const float> a, std::span<const float> b);

// A saved speaker's face prints of one model (the library's face sets).
struct FaceEntry {
  std::string model_version;
  std::vector<std::vector<float>> embeddings;
  std::string id;    // the saved speaker's id
  std::string name;  // and name
};
using SavedFaceSet = FaceEntry;
// An entry that can match, with its best similarity to the query.
struct FaceRow {
  std::size_t entry = 0;  // index in the entries given
  double score = 0;
  friend bool operator==(const FaceRow&, const FaceRow&) = default;
};
// One row per entry of FACE_MODEL holding an embedding of the query's length, in entry order,
// scored with its best such embedding. Other models and other lengths never score.
std::vector<FaceRow> score_face_prints(std::span<const float> query, std::span<const FaceEntry> entries);

// The highest similarity of `centroid` with the set's prints of its length, or none when the set
// is of another model or holds no print of that length.
std::optional<double> face_set_similarity(std::span<const float> centroid, const SavedFaceSet& set);
// `score_face_prints` under the name the recognition of clusters uses.
inline std::vector<FaceRow> face_set_candidates(std::span<const SavedFaceSet> sets, std::span<const float> centroid) {
  return score_face_prints(centroid, sets);
}

// The saved speaker a face cluster was recognised as.
struct RecognisedFace {
  std::string id;
  std::string name;
  float confidence = 0;
  friend bool operator==(const RecognisedFace&, const RecognisedFace&) = default;
};

// A meeting's face cluster: one person as far as the face prints tell, with the names read in the
// tiles its faces lay in, counted.
struct FaceCluster {
  std::uint64_t id = 0;                        // its index in the meeting's cluster list
  std::map<std::string, std::uint64_t> names;  // name votes
  std::vector<float> centroid;                 // unit-length direction of its faces
  std::uint64_t faces = 0;                     // faces merged into it, the first one included
  std::optional<RecognisedFace> recognised;
  friend bool operator==(const FaceCluster&, const FaceCluster&) = default;
};
struct LeadingName {
  std::string name;
  float confidence = 0;  // the name's share of the votes × 0.85
  friend bool operator==(const LeadingName&, const LeadingName&) = default;
};
// The name with the most votes, when the cluster has more than 2 votes and the name holds at
// least 70 % of them.
std::optional<LeadingName> leading_name(const FaceCluster& cluster);
// The cluster's majority tile name: `leading_name`.
inline std::optional<LeadingName> cluster_tile_name(const FaceCluster& cluster) { return leading_name(cluster); }

struct ClusterRow {
  std::uint64_t cluster = 0;
  std::uint64_t count = 0;  // the cluster's votes for the name
  friend bool operator==(const ClusterRow&, const ClusterRow&) = default;
};
// The clusters not taken that lead with exactly `name`, in the order given.
std::vector<ClusterRow> clusters_leading_with(std::span<const FaceCluster> clusters, const std::set<std::uint64_t>& taken,
                                              std::string_view name);
inline std::vector<ClusterRow> named_cluster_candidates(std::span<const FaceCluster> clusters,
                                                        const std::set<std::uint64_t>& taken, std::string_view name) {
  return clusters_leading_with(clusters, taken, name);
}

struct NameVote {
  std::string name;
  std::uint64_t count = 0;
  float share = 0;  // the name's weight over the total weight
  float mean = 0;   // the name's score sum over its count
  friend bool operator==(const NameVote&, const NameVote&) = default;
};
// One row per name of `weight`, in ascending name order. The three maps hold the same names.
std::vector<NameVote> name_vote_rows(const std::map<std::string, float>& weight,
                                     const std::map<std::string, std::uint64_t>& count,
                                     const std::map<std::string, float>& score_sum, float total);
// The screen-name candidates of one speaker: activity per name, counts, the total and the
// recognition confidences summed per name.
inline std::vector<NameVote> screen_name_candidates(const std::map<std::string, float>& activity,
                                                    const std::map<std::string, std::uint64_t>& count, float total,
                                                    const std::map<std::string, float>& confidence_sum) {
  return name_vote_rows(activity, count, confidence_sum, total);
}

struct TileVote {
  std::uint32_t tile = 0;
  float share = 0;
  std::uint64_t count = 0;
  friend bool operator==(const TileVote&, const TileVote&) = default;
};
// One row per tile id of `weight`, in ascending id order. The two maps hold the same ids.
std::vector<TileVote> tile_vote_rows(const std::map<std::uint32_t, float>& weight,
                                     const std::map<std::uint32_t, std::uint64_t>& count, float total);
inline std::vector<TileVote> tile_candidates(const std::map<std::uint32_t, float>& activity, float total,
                                             const std::map<std::uint32_t, std::uint64_t>& count) {
  return tile_vote_rows(activity, count, total);
}

// ---- Speakers and names --------------------------------------------------------------------

// The track a diarized speaker was heard on; system first.
enum class Source : std::uint8_t { system = 0, microphone = 1 };

// A diarized speaker of one track. Ordered by source, then by the label's bytes: every walk over
// speakers goes in this order, and ties go to the earlier key.
struct SpeakerKey {
  Source source = Source::system;
  std::string speaker;
  friend auto operator<=>(const SpeakerKey&, const SpeakerKey&) = default;
};

// A stretch in which a speaker talked; both ends included.
struct SpeakerTurn {
  std::string speaker;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  Source source = Source::system;
  friend bool operator==(const SpeakerTurn&, const SpeakerTurn&) = default;
};

// The maximal runs of Unicode letters and numbers, lower-cased.
std::vector<std::string> name_tokens(std::string_view text);
// Whether two names can denote the same person: the same tokens in order, or every token of the
// shorter name (the first one's on a tie) among the other's. "Ilo" matches "Ilo Varm"; "Ilo Varm"
// does not match "Ilona Varm"; no tokens never match.
bool names_match(std::string_view a, std::string_view b);
// The text's words joined with single spaces, when that has at least 2 characters.
std::optional<std::string> clean_name(std::string_view text);

// ---- Fusion ----------------------------------------------------------------------------------

// What recognised a speaker; the roster writes these as "voice" … "all_three".
enum class Evidence : std::uint8_t {
  voice,
  face,
  screen_name,
  voice_and_face,
  voice_and_screen_name,
  face_and_screen_name,
  all_three
};

// A speaker's voiceprint match, as the fusion reads it.
struct VoiceEvidence {
  std::string profile_id;
  std::string name;
  float confidence = 0;
};

// The names that disagreeing kinds of evidence gave.
struct Conflict {
  std::optional<std::string> voice_name;
  std::optional<std::string> face_name;
  std::optional<std::string> screen_name;
  friend bool operator==(const Conflict&, const Conflict&) = default;
};

struct FusedSpeaker {
  std::optional<std::size_t> face_cluster;  // index into the outcome's clusters
  std::string speaker;
  Source source = Source::system;
  std::optional<std::string> name;
  std::optional<std::string> profile_id;  // none for a decision on a screen name alone
  std::optional<std::string> shared_tile_name;
  std::optional<Conflict> conflict;
  float confidence = 0;
  std::optional<Evidence> evidence;
  friend bool operator==(const FusedSpeaker&, const FusedSpeaker&) = default;
};

struct FusionOutcome {
  std::vector<FaceCluster> clusters;
  std::map<SpeakerKey, FusedSpeaker> speakers;
  std::set<std::string> shared_tile_names;
};

// 1 − (1 − a)(1 − b) over confidences limited to 0 to 1.
float combined_confidence(float a, float b);

// One decision per speaker (of the turns and of the voice matches) from its voice match, the face
// it was seen talking as and the names read on the tiles while it talked. Frames in time order.
FusionOutcome fuse(std::span<const SpeakerTurn> turns, const std::map<SpeakerKey, VoiceEvidence>& voice,
                   std::span<const FrameObservation> frames, std::span<const SavedFaceSet> face_sets);

}  // namespace tavrin::vision::fusion
