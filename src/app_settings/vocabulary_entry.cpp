#include "app_settings/vocabulary_entry.hpp"

namespace tavrin::app_settings {

const std::string& SavedEntry::term() const {
  if (const auto* plain = std::get_if<std::string>(this)) return *plain;
  return std::get<SavedTerm>(*this).term;
}

const std::vector<std::string>& SavedEntry::sounds_like() const {
  static const std::vector<std::string> kNone;
  if (const auto* entry = std::get_if<SavedTerm>(this)) return entry->sounds_like;
  return kNone;
}

}  // namespace tavrin::app_settings
