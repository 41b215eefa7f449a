#include "app_settings/transcription_selection.hpp"

#include "base/json_record.hpp"

namespace tavrin::app_settings {

base::json::Result<TranscriptionModel> json_read(base::json::For<TranscriptionModel>,
                                                 const base::json::Node& node) {
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  return TranscriptionModel::tavrin;
}

const base::json::Record<TranscriptionSelection>& json_record(
    base::json::For<TranscriptionSelection>) {
  using base::json::field;
  using T = TranscriptionSelection;
  static const auto record = base::json::record<T>(
      "TranscriptionSelection", field("model", &T::model), field("language", &T::language));
  return record;
}

}  // namespace tavrin::app_settings
