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

namespace tavrin::vision::fusion {

// The only face model whose prints are compared.
inline constexpr std::string_view FACE_MODEL = "sface-2021dec";

// The cosine similarity of two vectors over their common length, accumulated in 64-bit floats;
// 0 when the product of the norms is at most 1e-12 (a zero vector, or no common length).
double cosine_similarity(std::span<const float> a, std::span<const float> b);

// A saved speaker's face prints of one model.
struct FaceEntry {
  std::string model_version;
  std::vector<std::vector<float>> embeddings;
};
// An entry that can match, with its best similarity to the query.
struct FaceRow {
  std::size_t entry = 0;  // index in the entries given
  double score = 0;
  friend bool operator==(const FaceRow&, const FaceRow&) = default;
};
// One row per entry of FACE_MODEL holding an embedding of the query's length, in entry order,
// scored with its best such embedding. Other models and other lengths never score.
std::vector<FaceRow> score_face_prints(std::span<const float> query, std::span<const FaceEntry> entries);

// A face cluster as the fusion keeps it: the names read in the tiles its faces lay in, counted.
struct FaceCluster {
  std::uint64_t id = 0;
  std::map<std::string, std::uint64_t> names;
};
struct LeadingName {
  std::string name;
  float confidence = 0;  // the name's share of the votes × 0.85
  friend bool operator==(const LeadingName&, const LeadingName&) = default;
};
// The name with the most votes, when the cluster has more than 2 votes and the name holds at
// least 70 % of them.
std::optional<LeadingName> leading_name(const FaceCluster& cluster);

struct ClusterRow {
  std::uint64_t cluster = 0;
  std::uint64_t count = 0;  // the cluster's votes for the name
  friend bool operator==(const ClusterRow&, const ClusterRow&) = default;
};
// The clusters not taken that lead with exactly `name`, in the order given.
std::vector<ClusterRow> clusters_leading_with(std::span<const FaceCluster> clusters, const std::set<std::uint64_t>& taken,
                                              std::string_view name);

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

struct TileVote {
  std::uint32_t tile = 0;
  float share = 0;
  std::uint64_t count = 0;
  friend bool operator==(const TileVote&, const TileVote&) = default;
};
// One row per tile id of `weight`, in ascending id order. The two maps hold the same ids.
std::vector<TileVote> tile_vote_rows(const std::map<std::uint32_t, float>& weight,
                                     const std::map<std::uint32_t, std::uint64_t>& count, float total);

}  // namespace tavrin::vision::fusion
