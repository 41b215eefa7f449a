#pragma once
// `transcription` of "settings.json": the dictation model and language.

#include <cstdint>
#include <string>

#include "base/json.hpp"

namespace tavrin::app_settings {

// There is one dictation model. Any string is read as it (older files named others); it is
// always written as "tavrin".
enum class TranscriptionModel : std::uint8_t { tavrin };
constexpr auto json_words(base::json::For<TranscriptionModel>) {
  return base::json::words<TranscriptionModel>("TranscriptionModel", "tavrin");
}
base::json::Result<TranscriptionModel> json_read(base::json::For<TranscriptionModel>,
                                                 const base::json::Node& node);

struct TranscriptionSelection {
  TranscriptionModel model = TranscriptionModel::tavrin;
  // A language code such as "en", "et" or "auto", held unchanged. "en" is this record's own
  // default for a missing member; the settings' default for a missing section is "et".
  std::string language = "en";

  friend bool operator==(const TranscriptionSelection&, const TranscriptionSelection&) = default;
};

const base::json::Record<TranscriptionSelection>& json_record(base::json::For<TranscriptionSelection>);

}  // namespace tavrin::app_settings
