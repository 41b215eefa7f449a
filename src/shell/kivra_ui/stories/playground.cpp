#include "kivra_ui/stories/playground.hpp"

#include <string>

#include "base/unicode_text.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra_ui/stories/scenes.hpp"

namespace tavrin::kivra_ui::playground {

namespace {

constexpr std::string_view kPages[] = {"General",  "Transcription picker", "Shortcut explainer", "Modes",
                                       "Commands", "Meetings",             "History",            "Marvex",
                                       "Voice Filter", "HUD Lab",          "Activity",           "Onboarding",
                                       "HUD",      "Capture capsule"};

std::optional<std::string_view> alias(std::string_view key) {
  for (const auto& story : scenes::STORY_ORDER) {
    if (story.id == key) return story.title;
  }
  return std::nullopt;
}

// The rest of `name` after `prefix`, compared without regard to ASCII case.
std::optional<std::string_view> after(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size() || !base::unicode::equals_ignoring_ascii_case(name.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  return name.substr(prefix.size());
}

}  // namespace

std::optional<std::string_view> resolve_story(std::string_view name) {
  if (auto path = alias(name)) return path;
  for (const std::string_view page : kPages) {
    for (const std::string& prefix : {std::string(page) + "/", kivra::playground::open::slug(page) + "-"}) {
      if (auto rest = after(name, prefix)) {
        if (auto path = alias(*rest)) return path;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tavrin::kivra_ui::playground
