#include "app_settings/dictation_processing.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "base/json_record.hpp"
#include "base/log.hpp"

namespace tavrin::app_settings {

std::optional<Agent> engine_agent(const std::optional<std::string>& engine) {
  if (!engine) return std::nullopt;
  static constexpr std::pair<std::string_view, Agent> kEngines[] = {
      {"claude", Agent::claude},
      {"codex", Agent::codex},
      {"rozodedu_agent", Agent::rozodedu},
      {"copilot", Agent::copilot},
      {"cursor", Agent::cursor},
  };
  for (const auto& [name, agent] : kEngines) {
    if (*engine == name) return agent;
  }
  return std::nullopt;
}

namespace dictation_processing {

void migrate_replace_words(RetiredProcessing retired, std::vector<TextReplacement> legacy,
                           std::vector<TextReplacement>& replacements,
                           std::vector<std::string>& migrations) {
  if (std::find(migrations.begin(), migrations.end(), kMigration) != migrations.end()) return;
  migrations.emplace_back(kMigration);

  auto& source = retired.default_mode.replacements.empty() ? legacy
                                                           : retired.default_mode.replacements;
  for (auto& pair : source) {
    if (has_blank_phrase(pair)) continue;
    if (std::find(replacements.begin(), replacements.end(), pair) != replacements.end()) continue;
    replacements.push_back(std::move(pair));
  }

  std::size_t rules = 0;
  std::size_t pairs = 0;
  for (const RetiredMode& mode : retired.modes) {
    auto kept = std::count_if(mode.replacements.begin(), mode.replacements.end(),
                              [](const TextReplacement& p) { return !has_blank_phrase(p); });
    if (kept > 0) {
      ++rules;
      pairs += static_cast<std::size_t>(kept);
    }
  }
  if (rules > 0) {
    BASE_INFO("tavrin::app_settings::dictation_processing",
              "app rules are gone: their own Replace words pairs were dropped", {"rules", rules},
              {"pairs", pairs});
  }
}

}  // namespace dictation_processing

const base::json::Record<RetiredRewrite>& json_record(base::json::For<RetiredRewrite>) {
  using base::json::field;
  static const auto record = base::json::record<RetiredRewrite>(
      "RetiredRewrite", field("enabled", &RetiredRewrite::enabled),
      field("engine", &RetiredRewrite::engine), field("agent_model", &RetiredRewrite::agent_model),
      field("agent_effort", &RetiredRewrite::agent_effort));
  return record;
}

const base::json::Record<RetiredMode>& json_record(base::json::For<RetiredMode>) {
  using base::json::field;
  static const auto record = base::json::record<RetiredMode>(
      "RetiredMode", field("replacements", &RetiredMode::replacements),
      field("post_processing", &RetiredMode::post_processing));
  return record;
}

const base::json::Record<RetiredProcessing>& json_record(base::json::For<RetiredProcessing>) {
  using base::json::field;
  static const auto record = base::json::record<RetiredProcessing>(
      "RetiredProcessing", field("default_mode", &RetiredProcessing::default_mode),
      field("modes", &RetiredProcessing::modes));
  return record;
}

}  // namespace tavrin::app_settings
