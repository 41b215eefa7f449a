#include "app_settings/replacements.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::app_settings {

bool has_blank_phrase(const TextReplacement& pair) {
  return base::unicode::trim(pair.matched_phrase).empty();
}

}  // namespace tavrin::app_settings
