#include "app_settings/recognition_hints.hpp"

#include "base/json_record.hpp"

namespace tavrin::app_settings {

base::json::Result<File> read_recognition_hints(std::string_view bytes) {
  return base::json::read_text<File>(bytes);
}

const base::json::Record<Selection>& json_record(base::json::For<Selection>) {
  static const auto record = base::json::record<Selection>(
      "Selection", base::json::field("recognition_hints", &Selection::recognition_hints));
  return record;
}

const base::json::Record<File>& json_record(base::json::For<File>) {
  using base::json::field;
  static const auto record =
      base::json::record<File>("File", field("transcription", &File::transcription),
                               field("transcription_recents", &File::transcription_recents));
  return record;
}

}  // namespace tavrin::app_settings
