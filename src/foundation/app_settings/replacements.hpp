#pragma once
// A replace-words pair: dictation puts `output` where the recogniser wrote `matched_phrase`.
// Lists of them are read element by element; one bad element fails the whole list.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tavrin::app_settings {

struct TextReplacement {
  std::string matched_phrase;  // the heard side
  std::string output;          // the pasted side

  friend bool operator==(const TextReplacement&, const TextReplacement&) = default;
};
const base::json::Record<TextReplacement>& json_record(base::json::For<TextReplacement>);

// Whether the heard side is empty once white space is trimmed: such a pair can never match.
bool has_blank_phrase(const TextReplacement& pair);

}  // namespace tavrin::app_settings
