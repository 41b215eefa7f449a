#include "app_settings/vocabulary_entry.hpp"

#include "base/json_record.hpp"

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

const base::json::Record<SavedTerm>& json_record(base::json::For<SavedTerm>) {
  using base::json::field;
  static const auto record =
      base::json::record<SavedTerm>("Entry", field("term", &SavedTerm::term).required(),
                                    field("sounds_like", &SavedTerm::sounds_like).skip_if_empty());
  return record;
}

const base::json::Union<SavedEntry>& json_union(base::json::For<SavedEntry>) {
  static const auto union_ = base::json::untagged<SavedEntry>("SavedEntry");
  return union_;
}

}  // namespace tavrin::app_settings
