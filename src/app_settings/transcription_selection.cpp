#include "app_settings/transcription_selection.hpp"

namespace tavrin::app_settings {

base::json::Result<TranscriptionModel> json_read(base::json::For<TranscriptionModel>,
                                                 const base::json::Node& node) {
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  return TranscriptionModel::tavrin;
}

}  // namespace tavrin::app_settings
