#pragma once
// The retired `dictation_processing` section of older settings files: a default dictation mode
// and per-app rules, each with its own replace-words pairs and an optional AI rewrite. Neither
// feature exists any more; the section is read only so that the loader can carry it over once,
// and the settings record must declare it read-only so that it is never written.

#include <optional>
#include <string>
#include <vector>

#include "app_settings/agent.hpp"
#include "app_settings/replacements.hpp"
#include "base/json.hpp"

namespace tavrin::app_settings {

// The retired AI rewrite of every dictation.
struct RetiredRewrite {
  bool enabled = false;
  // What rewrote the dictations: a coding agent's engine name, or anything else for the
  // RozoDedu server.
  std::optional<std::string> engine;
  std::optional<std::string> agent_model;
  std::optional<std::string> agent_effort;

  friend bool operator==(const RetiredRewrite&, const RetiredRewrite&) = default;
};
const base::json::Record<RetiredRewrite>& json_record(base::json::For<RetiredRewrite>);

// The coding agent an engine name stands for ("claude", "codex", "rozodedu_agent", "copilot",
// "cursor"), or none for the RozoDedu server.
std::optional<Agent> engine_agent(const std::optional<std::string>& engine);

struct RetiredMode {
  std::vector<TextReplacement> replacements;
  std::optional<RetiredRewrite> post_processing;

  friend bool operator==(const RetiredMode&, const RetiredMode&) = default;
};
const base::json::Record<RetiredMode>& json_record(base::json::For<RetiredMode>);

struct RetiredProcessing {
  RetiredMode default_mode;
  std::vector<RetiredMode> modes;  // the per-app rules

  friend bool operator==(const RetiredProcessing&, const RetiredProcessing&) = default;
};
const base::json::Record<RetiredProcessing>& json_record(base::json::For<RetiredProcessing>);

namespace dictation_processing {

inline constexpr std::string_view kMigration = "replace-words-in-general";

// The "replace-words-in-general" step, on every load, after the loader has taken the retired
// section and the older "text_replacements" list out of the settings (and after the agent step
// has taken the rewrites). Unless the name is already listed, the default mode's pairs (or,
// when it has none, the older list) are appended to `replacements`, leaving out blank and
// repeated pairs, and the per-app pairs are dropped with one log line; the name is appended to
// `migrations`. Cannot fail.
void migrate_replace_words(RetiredProcessing retired, std::vector<TextReplacement> legacy,
                           std::vector<TextReplacement>& replacements,
                           std::vector<std::string>& migrations);

}  // namespace dictation_processing
}  // namespace tavrin::app_settings
