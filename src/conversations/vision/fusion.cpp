#include "vision/fusion.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::vision::fusion {

namespace {

constexpr double kLeast = 1e-12;
constexpr std::uint64_t kLeastVotes = 3;
constexpr float kLeadingShare = 0.7F;
constexpr float kLeadingWeight = 0.85F;

template <class Map>
auto at_or_zero(const Map& map, const typename Map::key_type& key) {
  const auto found = map.find(key);
  return found == map.end() ? typename Map::mapped_type{} : found->second;
}

}  // namespace

double cosine_similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double dot = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += double(a[i]) * double(b[i]);
    aa += double(a[i]) * double(a[i]);
    bb += double(b[i]) * double(b[i]);
  }
  const double norms = std::sqrt(aa) * std::sqrt(bb);
  return norms <= kLeast ? 0.0 : dot / norms;
}

std::vector<FaceRow> score_face_prints(std::span<const float> query, std::span<const FaceEntry> entries) {
  std::vector<FaceRow> rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].model_version != FACE_MODEL) continue;
    std::optional<double> best;
    for (const auto& embedding : entries[i].embeddings) {
      if (embedding.size() != query.size()) continue;
      const double score = cosine_similarity(query, embedding);
      if (!best || score > *best) best = score;
    }
    if (best) rows.push_back({i, *best});
  }
  return rows;
}

std::optional<LeadingName> leading_name(const FaceCluster& cluster) {
  std::uint64_t total = 0;
  const std::pair<const std::string, std::uint64_t>* top = nullptr;
  for (const auto& entry : cluster.names) {
    total += entry.second;
    if (!top || entry.second > top->second) top = &entry;
  }
  if (!top || total < kLeastVotes) return std::nullopt;
  const float share = static_cast<float>(top->second) / static_cast<float>(total);
  if (share < kLeadingShare) return std::nullopt;
  return LeadingName{top->first, share * kLeadingWeight};
}

std::vector<ClusterRow> clusters_leading_with(std::span<const FaceCluster> clusters, const std::set<std::uint64_t>& taken,
                                              std::string_view name) {
  std::vector<ClusterRow> rows;
  for (const auto& cluster : clusters) {
    if (taken.contains(cluster.id)) continue;
    const auto leading = leading_name(cluster);
    if (!leading || leading->name != name) continue;
    rows.push_back({cluster.id, at_or_zero(cluster.names, leading->name)});
  }
  return rows;
}

std::vector<NameVote> name_vote_rows(const std::map<std::string, float>& weight,
                                     const std::map<std::string, std::uint64_t>& count,
                                     const std::map<std::string, float>& score_sum, float total) {
  std::vector<NameVote> rows;
  rows.reserve(weight.size());
  for (const auto& [name, w] : weight) {
    const std::uint64_t n = at_or_zero(count, name);
    rows.push_back({name, n, w / total, at_or_zero(score_sum, name) / static_cast<float>(n)});
  }
  return rows;
}

std::vector<TileVote> tile_vote_rows(const std::map<std::uint32_t, float>& weight,
                                     const std::map<std::uint32_t, std::uint64_t>& count, float total) {
  std::vector<TileVote> rows;
  rows.reserve(weight.size());
  for (const auto& [tile, w] : weight) rows.push_back({tile, w / total, at_or_zero(count, tile)});
  return rows;
}

}  // namespace tavrin::vision::fusion
