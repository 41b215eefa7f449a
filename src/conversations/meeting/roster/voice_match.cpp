#include "meeting/roster/voice_match.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "vision/fusion.hpp"

namespace tavrin::meeting::roster {

namespace {

constexpr double kAmbiguousMargin = 0.05;
constexpr double kRelativeFloor = 0.616;
constexpr double kRelativeLead = 0.2;

struct Scored {
  std::size_t candidate;  // index into the candidates
  double score;
};

}  // namespace

double default_voice_threshold(std::string_view model_version) { return model_version == RELATIVE_MODEL ? 0.85 : 0.45; }

std::map<std::string, VoiceMatch> match_voices(const Voiceprints& prints,
                                               std::span<const speaker_id::library::Profile> profiles) {
  std::map<std::string, VoiceMatch> matches;
  std::vector<const speaker_id::library::Profile*> candidates;
  for (const auto& profile : profiles) {
    if (profile.model_version == prints.model_version && profile.embedding.size() == prints.dimension) {
      candidates.push_back(&profile);
    }
  }
  if (candidates.empty() || prints.threshold.is_unusable()) return matches;
  const double threshold = prints.threshold.is_at() ? prints.threshold.value() : default_voice_threshold(prints.model_version);
  const bool relative_allowed = prints.model_version == RELATIVE_MODEL;

  // Every scored label's candidates, best first (library order among equal scores).
  std::vector<std::pair<const std::string*, std::vector<Scored>>> scored;
  for (const auto& [label, print] : prints.speakers) {
    if (print.embedding.empty()) continue;
    std::vector<Scored> list;
    list.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) list.push_back({i, ::tavrin::vision::fusion::cosine_similarity(print.embedding, candidates[i]->embedding)});
    std::ranges::stable_sort(list, [](const Scored& a, const Scored& b) {
      return std::strong_order(a.score, b.score) == std::strong_ordering::greater;
    });
    scored.emplace_back(&label, std::move(list));
  }

  for (std::size_t at = 0; at < scored.size(); ++at) {
    const auto& [label, list] = scored[at];
    const Scored best = list.front();
    if (list.size() >= 2 && best.score - list[1].score < kAmbiguousMargin) continue;
    Decision decision = Decision::absolute;
    if (best.score < threshold) {
      if (!relative_allowed || best.score < kRelativeFloor) continue;
      // The closest any other speaker of the track comes to the same profile.
      const std::string& id = candidates[best.candidate]->id;
      std::optional<double> other;
      for (std::size_t j = 0; j < scored.size(); ++j) {
        if (j == at) continue;
        for (const Scored& s : scored[j].second) {
          if (candidates[s.candidate]->id != id) continue;
          if (!other || std::strong_order(s.score, *other) == std::strong_ordering::greater) other = s.score;
        }
      }
      if (!other || best.score - *other < kRelativeLead) continue;
      decision = Decision::relative;
    }
    const auto* profile = candidates[best.candidate];
    matches.emplace(*label, VoiceMatch{profile->id, profile->name, static_cast<float>(std::clamp(best.score, 0.0, 1.0)),
                                        decision});
  }
  return matches;
}

}  // namespace tavrin::meeting::roster
