#include "app_settings/replacements.hpp"

#include "base/json_record.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::app_settings {

bool has_blank_phrase(const TextReplacement& pair) {
  return base::unicode::trim(pair.matched_phrase).empty();
}

const base::json::Record<TextReplacement>& json_record(base::json::For<TextReplacement>) {
  using base::json::field;
  static const auto record = base::json::record<TextReplacement>(
      "TextReplacement", field("matched_phrase", &TextReplacement::matched_phrase),
      field("output", &TextReplacement::output));
  return record;
}

}  // namespace tavrin::app_settings
