#pragma once
// `SavedEntry`: one element of `vocabulary` in "settings.json", kept in the form it was read in.

#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace tavrin::app_settings {

// A term with the other spellings under which it may be heard.
struct SavedTerm {
  std::string term;
  std::vector<std::string> sounds_like;
  friend bool operator==(const SavedTerm&, const SavedTerm&) = default;
};

// A plain term (a JSON string) or a term with its spellings (an object).
struct SavedEntry : std::variant<std::string, SavedTerm> {
  using Entry = SavedTerm;
  using variant::variant;

  const std::string& term() const;
  // None for a plain term.
  const std::vector<std::string>& sounds_like() const;
};

const base::json::Record<SavedTerm>& json_record(base::json::For<SavedTerm>);
const base::json::Union<SavedEntry>& json_union(base::json::For<SavedEntry>);

}  // namespace tavrin::app_settings
