// The fusion of a meeting's evidence: face clusters and their recognition, shared tile names,
// the active speakers' tiles, the speaker-to-face assignment and the decision per speaker.

#include <algorithm>
#include <cmath>
#include <compare>

#include "base/unicode_text.hpp"
#include "vision/fusion.hpp"

namespace tavrin::vision::fusion {

namespace {

namespace uni = base::unicode;

constexpr double kLeastNorms = 1e-12;
constexpr float kTiny = 1e-6F;
constexpr double kJoin = 0.42;
constexpr double kRecognise = 0.363;
constexpr double kRecogniseMargin = 0.05;
constexpr float kSureName = 0.7F;
constexpr float kActive = 0.05F;
constexpr double kSameFace = 0.25;

float clamp01(float v) { return v < 0 ? 0.0F : (v > 1 ? 1.0F : v); }

// Per frame, the cluster of each face (none for a face left out).
using Assignment = std::vector<std::vector<std::optional<std::size_t>>>;

const TileObservation* tile_of(const FrameObservation& frame, std::uint32_t id) {
  for (const TileObservation& tile : frame.tiles) {
    if (tile.tile_id == id) return &tile;
  }
  return nullptr;
}

// The cleaned name of a tile read surely enough to be counted.
std::optional<std::string> sure_name(const TileObservation& tile) {
  if (!tile.ocr_name || !(tile.ocr_name->confidence >= kSureName)) return std::nullopt;
  return clean_name(tile.ocr_name->text);
}

std::optional<std::string> face_tile_name(const FrameObservation& frame, const FaceObservation& face) {
  if (!face.tile_id) return std::nullopt;
  const TileObservation* tile = tile_of(frame, *face.tile_id);
  return tile ? sure_name(*tile) : std::nullopt;
}

double norm(std::span<const double> v) {
  double sum = 0;
  for (double x : v) sum += x * x;
  return std::sqrt(sum);
}

// Who talks at a time: the turns of each key.
class Talking {
 public:
  explicit Talking(std::span<const SpeakerTurn> turns) {
    for (const SpeakerTurn& t : turns) by_key_[SpeakerKey{t.source, t.speaker}].emplace_back(t.start_ms, t.end_ms);
    for (auto& [key, spans] : by_key_) std::ranges::sort(spans);
  }
  bool at(const SpeakerKey& key, std::uint64_t t) const {
    const auto found = by_key_.find(key);
    if (found == by_key_.end()) return false;
    for (const auto& [start, end] : found->second) {
      if (start > t) break;
      if (t <= end) return true;
    }
    return false;
  }

 private:
  std::map<SpeakerKey, std::vector<std::pair<std::uint64_t, std::uint64_t>>> by_key_;
};

struct Clustering {
  std::vector<FaceCluster> clusters;
  Assignment assignment;
};

Clustering cluster_faces(std::span<const FrameObservation> frames) {
  Clustering out;
  std::vector<std::vector<double>> sums;
  out.assignment.reserve(frames.size());
  for (const FrameObservation& frame : frames) {
    auto& row = out.assignment.emplace_back(frame.faces.size());
    for (std::size_t f = 0; f < frame.faces.size(); ++f) {
      const FaceObservation& face = frame.faces[f];
      if (face.embedding.empty()) continue;
      if (face.tile_id) {
        const TileObservation* tile = tile_of(frame, *face.tile_id);
        if (tile && !tile->camera_on) continue;
      }
      std::optional<std::size_t> best;
      double best_score = 0;
      for (std::size_t c = 0; c < out.clusters.size(); ++c) {
        if (out.clusters[c].centroid.size() != face.embedding.size()) continue;
        const double score = cosine_similarity(face.embedding, out.clusters[c].centroid);
        if (!best || score >= best_score) {
          best = c;
          best_score = score;
        }
      }
      std::size_t index = 0;
      if (best && best_score >= kJoin) {
        index = *best;
        FaceCluster& cluster = out.clusters[index];
        std::vector<double>& sum = sums[index];
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += double(face.embedding[i]);
        cluster.faces += 1;
        const double n = norm(sum);
        if (n > kLeastNorms) {
          for (std::size_t i = 0; i < sum.size(); ++i) cluster.centroid[i] = static_cast<float>(sum[i] / n);
        }
      } else {
        index = out.clusters.size();
        FaceCluster& cluster = out.clusters.emplace_back();
        cluster.id = index;
        cluster.faces = 1;
        cluster.centroid = face.embedding;
        double squares = 0;
        for (float x : face.embedding) squares += double(x) * double(x);
        const double n = std::sqrt(squares);
        if (n > kLeastNorms) {
          for (float& x : cluster.centroid) x = static_cast<float>(double(x) / n);
        }
        sums.emplace_back(cluster.centroid.begin(), cluster.centroid.end());
      }
      if (auto name = face_tile_name(frame, face)) out.clusters[index].names[*name] += 1;
      row[f] = index;
    }
  }
  return out;
}

void recognise(std::vector<FaceCluster>& clusters, std::span<const SavedFaceSet> sets) {
  for (FaceCluster& cluster : clusters) {
    std::vector<FaceRow> rows = face_set_candidates(sets, cluster.centroid);
    if (rows.empty()) continue;
    std::ranges::stable_sort(rows, [](const FaceRow& a, const FaceRow& b) {
      return std::strong_order(a.score, b.score) > 0;
    });
    const double best = rows[0].score;
    if (best < kRecognise) continue;
    if (rows.size() >= 2 && best - rows[1].score < kRecogniseMargin) continue;
    const SavedFaceSet& set = sets[rows[0].entry];
    cluster.recognised = RecognisedFace{set.id, set.name, static_cast<float>(std::min(best, 1.0))};
  }
}

// Rules A and B: a tile with several faces under one name, and one name on clearly different faces.
void shared_from_faces(std::span<const FrameObservation> frames, const Clustering& clustering,
                       std::set<std::string>& shared) {
  std::map<std::string, std::uint64_t> seen;
  std::map<std::string, std::uint64_t> multi;
  for (std::size_t fr = 0; fr < frames.size(); ++fr) {
    const FrameObservation& frame = frames[fr];
    std::map<std::string, std::set<std::size_t>> under;
    for (std::size_t f = 0; f < frame.faces.size(); ++f) {
      const auto& cluster = clustering.assignment[fr][f];
      if (!cluster) continue;
      if (auto name = face_tile_name(frame, frame.faces[f])) under[*name].insert(*cluster);
    }
    for (const auto& [name, set] : under) {
      seen[name] += 1;
      if (set.size() >= 2) multi[name] += 1;
    }
  }
  for (const auto& [name, m] : multi) {
    const std::uint64_t s = seen[name];
    if ((m >= 1 && s < 10) || (m >= 2 && s >= 10)) shared.insert(name);
  }

  std::map<std::string, std::vector<std::pair<std::size_t, std::uint64_t>>> candidates;
  for (std::size_t c = 0; c < clustering.clusters.size(); ++c) {
    for (const auto& [name, count] : clustering.clusters[c].names) {
      if (count >= 2) candidates[name].emplace_back(c, count);
    }
  }
  for (auto& [name, list] : candidates) {
    if (shared.contains(name) || list.size() < 2) continue;
    std::ranges::stable_sort(list, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::uint64_t total = 0;
    for (const auto& entry : list) total += entry.second;
    const std::uint64_t need = total < 20 ? 2 : 15 * total / 100;
    const std::vector<float>& reference = clustering.clusters[list[0].first].centroid;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (list[i].second < need) continue;
      const std::vector<float>& other = clustering.clusters[list[i].first].centroid;
      const std::size_t n = std::min(reference.size(), other.size());
      double dot = 0, aa = 0, bb = 0;
      for (std::size_t k = 0; k < n; ++k) {
        dot += double(reference[k]) * double(other[k]);
        aa += double(reference[k]) * double(reference[k]);
        bb += double(other[k]) * double(other[k]);
      }
      const double norms = std::sqrt(aa) * std::sqrt(bb);
      if (n == 0 || norms <= kLeastNorms || dot / norms < kSameFace) {
        shared.insert(name);
        break;
      }
    }
  }
}

struct ScreenName {
  std::string name;
  float confidence = 0;
};

struct ActiveEvidence {
  std::optional<ScreenName> screen;
  std::optional<std::uint32_t> tile;
};

ActiveEvidence active_evidence(const SpeakerKey& key, const Talking& talking, std::span<const FrameObservation> frames) {
  std::map<std::string, float> activity;
  std::map<std::string, std::uint64_t> count;
  std::map<std::string, float> confidence;
  float total = 0;
  std::map<std::uint32_t, float> tile_activity;
  std::map<std::uint32_t, std::uint64_t> tile_count;
  float tile_total = 0;
  for (const FrameObservation& frame : frames) {
    if (!talking.at(key, frame.t_ms)) continue;
    for (const TileObservation& tile : frame.tiles) {
      const float a = clamp01(tile.active_score);
      if (a <= kActive) continue;
      tile_activity[tile.tile_id] += a;
      tile_count[tile.tile_id] += 1;
      tile_total += a;
      auto name = sure_name(tile);
      if (!name) continue;
      activity[*name] += a;
      count[*name] += 1;
      confidence[*name] += tile.ocr_name->confidence;
      total += a;
    }
  }
  const auto by_share = [](const auto& a, const auto& b) { return std::strong_order(a.share, b.share) > 0; };
  ActiveEvidence out;
  if (total > kTiny) {
    std::vector<NameVote> rows = screen_name_candidates(activity, count, total, confidence);
    std::ranges::stable_sort(rows, by_share);
    const NameVote& first = rows[0];
    const bool clear = rows.size() < 2 || first.share - rows[1].share >= 0.2F;
    if (first.count >= 3 && first.share >= 0.55F && clear) {
      out.screen = ScreenName{first.name, clamp01(first.share * first.mean)};
    }
  }
  if (tile_total > kTiny) {
    std::vector<TileVote> rows = tile_candidates(tile_activity, tile_total, tile_count);
    std::ranges::stable_sort(rows, by_share);
    const TileVote& first = rows[0];
    const bool clear = rows.size() < 2 || first.share - rows[1].share >= 0.2F;
    if (first.share >= 0.55F && first.count >= 3 && clear) out.tile = first.tile;
  }
  return out;
}

struct FaceChoice {
  std::size_t cluster = 0;
  float confidence = 0;
};

struct Proposal {
  SpeakerKey key;
  std::size_t cluster = 0;
  float confidence = 0;
};

std::optional<Proposal> propose(const SpeakerKey& key, const ActiveEvidence& evidence, const Talking& talking,
                                std::span<const FrameObservation> frames, const Clustering& clustering,
                                const std::map<std::uint32_t, std::set<std::size_t>>& tile_clusters) {
  const std::size_t n = clustering.clusters.size();
  std::vector<char> allowed(n, 1);
  if (evidence.screen) {
    for (std::size_t c = 0; c < n; ++c) {
      const auto& names = clustering.clusters[c].names;
      const auto found = names.find(evidence.screen->name);
      allowed[c] = found != names.end() && found->second > 0;
    }
  } else if (evidence.tile) {
    const auto found = tile_clusters.find(*evidence.tile);
    for (std::size_t c = 0; c < n; ++c) allowed[c] = found != tile_clusters.end() && found->second.contains(c);
  }
  if ((evidence.screen || evidence.tile) && std::ranges::none_of(allowed, [](char a) { return a != 0; })) {
    return std::nullopt;
  }
  struct Sums {
    double talk = 0, quiet = 0;
    std::uint64_t talk_n = 0, quiet_n = 0;
  };
  std::vector<Sums> sums(n);
  for (std::size_t fr = 0; fr < frames.size(); ++fr) {
    const bool talks = talking.at(key, frames[fr].t_ms);
    for (std::size_t f = 0; f < frames[fr].faces.size(); ++f) {
      const auto& cluster = clustering.assignment[fr][f];
      if (!cluster || !allowed[*cluster]) continue;
      float m = frames[fr].faces[f].lip_motion;
      if (!(m >= 0)) m = 0;
      Sums& s = sums[*cluster];
      if (talks) {
        s.talk += m;
        s.talk_n += 1;
      } else {
        s.quiet += m;
        s.quiet_n += 1;
      }
    }
  }
  struct Kept {
    std::size_t cluster;
    double score;
    double confidence;
    double share = 0;
  };
  std::vector<Kept> kept;
  double total = 0;
  for (std::size_t c = 0; c < n; ++c) {
    const Sums& s = sums[c];
    if (s.talk_n < 3 || s.talk <= 1e-6) continue;
    const double mean_talk = s.talk / double(s.talk_n);
    double score = 0, confidence = 0;
    if (s.quiet_n >= 3) {
      const double contrast = std::max(0.0, mean_talk - s.quiet / double(s.quiet_n));
      score = contrast;
      confidence = 0.4 + 0.6 * contrast / (mean_talk + 1e-6);
    } else {
      score = mean_talk;
      confidence = 0.75;
    }
    if (score > 1e-6) {
      kept.push_back({c, score, confidence});
      total += score;
    }
  }
  if (total <= 1e-6) return std::nullopt;
  for (Kept& k : kept) {
    k.share = k.score / total;
    k.confidence *= k.share;
  }
  std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) { return std::strong_order(a.share, b.share) > 0; });
  if (kept[0].share < 0.45 || (kept.size() >= 2 && kept[0].share - kept[1].share < 0.15)) return std::nullopt;
  return Proposal{key, kept[0].cluster, static_cast<float>(kept[0].confidence)};
}

}  // namespace

std::optional<double> face_set_similarity(std::span<const float> centroid, const SavedFaceSet& set) {
  const std::vector<FaceRow> rows = score_face_prints(centroid, std::span<const SavedFaceSet>(&set, 1));
  if (rows.empty()) return std::nullopt;
  return rows[0].score;
}

std::vector<std::string> name_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string run;
  const auto finish = [&] {
    if (!run.empty()) tokens.push_back(uni::to_lower(run));
    run.clear();
  };
  for (const uni::Char& ch : uni::chars(text)) {
    if (ch.valid && uni::is_alphanumeric(ch.c)) {
      run += text.substr(ch.offset, ch.length);
    } else {
      finish();
    }
  }
  finish();
  return tokens;
}

bool names_match(std::string_view a, std::string_view b) {
  const std::vector<std::string> x = name_tokens(a);
  const std::vector<std::string> y = name_tokens(b);
  if (x.empty() || y.empty()) return false;
  if (x == y) return true;
  const std::vector<std::string>& fewer = y.size() < x.size() ? y : x;
  const std::vector<std::string>& more = y.size() < x.size() ? x : y;
  return std::ranges::all_of(fewer, [&](const std::string& t) { return std::ranges::find(more, t) != more.end(); });
}

std::optional<std::string> clean_name(std::string_view text) {
  std::string out;
  for (std::string_view word : uni::split_white_space(text)) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  if (uni::char_count(out) < 2) return std::nullopt;
  return out;
}

float combined_confidence(float a, float b) { return clamp01(1 - (1 - clamp01(a)) * (1 - clamp01(b))); }

FusionOutcome fuse(std::span<const SpeakerTurn> turns, const std::map<SpeakerKey, VoiceEvidence>& voice,
                   std::span<const FrameObservation> frames, std::span<const SavedFaceSet> face_sets) {
  std::set<SpeakerKey> keys;
  for (const SpeakerTurn& t : turns) keys.insert(SpeakerKey{t.source, t.speaker});
  for (const auto& entry : voice) keys.insert(entry.first);
  const Talking talking(turns);

  Clustering clustering = cluster_faces(frames);
  recognise(clustering.clusters, face_sets);
  FusionOutcome outcome;
  std::set<std::string>& shared = outcome.shared_tile_names;
  shared_from_faces(frames, clustering, shared);

  std::map<SpeakerKey, ActiveEvidence> active;
  std::map<std::string, std::size_t> screen_uses;
  for (const SpeakerKey& key : keys) {
    ActiveEvidence evidence = frames.empty() ? ActiveEvidence{} : active_evidence(key, talking, frames);
    if (evidence.screen) screen_uses[evidence.screen->name] += 1;
    active.emplace(key, std::move(evidence));
  }
  for (const auto& [name, uses] : screen_uses) {
    if (uses >= 2) shared.insert(name);  // one screen name for several speakers
  }

  // Speaker-to-face assignment: by lip motion, then by the names the clusters were seen under.
  std::map<SpeakerKey, FaceChoice> faces;
  std::set<std::uint64_t> taken;
  if (!clustering.clusters.empty()) {
    std::map<std::uint32_t, std::set<std::size_t>> tile_clusters;
    for (std::size_t fr = 0; fr < frames.size(); ++fr) {
      for (std::size_t f = 0; f < frames[fr].faces.size(); ++f) {
        const auto& cluster = clustering.assignment[fr][f];
        if (cluster && frames[fr].faces[f].tile_id) tile_clusters[*frames[fr].faces[f].tile_id].insert(*cluster);
      }
    }
    std::vector<Proposal> proposals;
    for (const SpeakerKey& key : keys) {
      if (auto p = propose(key, active[key], talking, frames, clustering, tile_clusters)) proposals.push_back(*p);
    }
    std::ranges::stable_sort(proposals, [](const Proposal& a, const Proposal& b) {
      return std::strong_order(a.confidence, b.confidence) > 0;
    });
    for (const Proposal& p : proposals) {
      if (faces.contains(p.key) || taken.contains(p.cluster)) continue;
      faces.emplace(p.key, FaceChoice{p.cluster, p.confidence});
      taken.insert(p.cluster);
    }
    for (const SpeakerKey& key : keys) {
      const ActiveEvidence& evidence = active[key];
      if (!evidence.screen || faces.contains(key) || shared.contains(evidence.screen->name)) continue;
      std::vector<ClusterRow> rows = named_cluster_candidates(clustering.clusters, taken, evidence.screen->name);
      std::ranges::stable_sort(rows, [](const ClusterRow& a, const ClusterRow& b) { return a.count > b.count; });
      std::uint64_t total = 0;
      for (const ClusterRow& r : rows) total += r.count;
      if (total > 0 && rows[0].count * 100 >= total * 60) {
        taken.insert(rows[0].cluster);
        faces.emplace(key, FaceChoice{static_cast<std::size_t>(rows[0].cluster), 0.85F * evidence.screen->confidence});
      }
    }
  }

  // Tile-name claims: the screen name, or the assigned cluster's majority tile name.
  std::map<SpeakerKey, ScreenName> claims;
  std::map<std::string, std::size_t> claim_uses;
  for (const SpeakerKey& key : keys) {
    const ActiveEvidence& evidence = active[key];
    std::optional<ScreenName> claim = evidence.screen;
    if (!claim) {
      if (const auto face = faces.find(key); face != faces.end()) {
        if (auto leading = cluster_tile_name(clustering.clusters[face->second.cluster])) {
          claim = ScreenName{leading->name, leading->confidence};
        }
      }
    }
    if (claim) {
      claim_uses[claim->name] += 1;
      claims.emplace(key, std::move(*claim));
    }
  }
  for (const auto& [name, uses] : claim_uses) {
    if (uses >= 2) shared.insert(name);
  }

  for (const SpeakerKey& key : keys) {
    FusedSpeaker fused;
    fused.speaker = key.speaker;
    fused.source = key.source;
    const auto v_found = voice.find(key);
    const VoiceEvidence* v = v_found == voice.end() ? nullptr : &v_found->second;
    const RecognisedFace* f = nullptr;
    if (const auto face = faces.find(key); face != faces.end()) {
      fused.face_cluster = face->second.cluster;
      const auto& recognised = clustering.clusters[face->second.cluster].recognised;
      if (recognised) f = &*recognised;
    }
    const ScreenName* s = nullptr;
    if (const auto claim = claims.find(key); claim != claims.end()) {
      if (shared.contains(claim->second.name)) {
        fused.shared_tile_name = claim->second.name;
      } else {
        s = &claim->second;
      }
    }
    const auto decide = [&](const std::string& name, std::optional<std::string> id, float confidence, Evidence evidence) {
      fused.name = name;
      fused.profile_id = std::move(id);
      fused.confidence = confidence;
      fused.evidence = evidence;
    };
    const auto conflict = [&](std::optional<std::string> voice_name, std::optional<std::string> face_name) {
      fused.conflict = Conflict{std::move(voice_name), std::move(face_name),
                                s ? std::optional<std::string>(s->name) : std::nullopt};
    };
    if (v && f) {
      if (v->profile_id == f->id || names_match(v->name, f->name)) {
        const bool all = s && names_match(v->name, s->name);
        decide(v->name, v->profile_id, combined_confidence(v->confidence, f->confidence),
               all ? Evidence::all_three : Evidence::voice_and_face);
      } else {
        conflict(v->name, f->name);
      }
    } else if (v) {
      if (!s) {
        decide(v->name, v->profile_id, v->confidence, Evidence::voice);
      } else if (names_match(v->name, s->name)) {
        decide(v->name, v->profile_id, combined_confidence(s->confidence, v->confidence), Evidence::voice_and_screen_name);
      } else {
        conflict(v->name, std::nullopt);
      }
    } else if (f) {
      if (!s) {
        decide(f->name, f->id, f->confidence, Evidence::face);
      } else if (names_match(f->name, s->name)) {
        decide(f->name, f->id, combined_confidence(s->confidence, f->confidence), Evidence::face_and_screen_name);
      } else {
        conflict(std::nullopt, f->name);
      }
    } else if (s) {
      decide(s->name, std::nullopt, s->confidence, Evidence::screen_name);
    }
    outcome.speakers.emplace(key, std::move(fused));
  }
  outcome.clusters = std::move(clustering.clusters);
  return outcome;
}

}  // namespace tavrin::vision::fusion
