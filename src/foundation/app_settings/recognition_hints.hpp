#pragma once
// The recognition hints of older settings files (`transcription` › `recognition_hints` and the
// same member of each entry of `transcription_recents`), read straight from the file's bytes so
// that the loader can move them into the vocabulary.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace tavrin::app_settings {

// An older transcription record, of which only the hints are read.
struct Selection {
  std::string recognition_hints;
};

struct File {
  Selection transcription;
  std::vector<Selection> transcription_recents;
};

const base::json::Record<Selection>& json_record(base::json::For<Selection>);
const base::json::Record<File>& json_record(base::json::For<File>);

// The whole of `bytes` must be one JSON value (white space after it only); other members are
// skipped. The loader treats a failure as having no older texts.
base::json::Result<File> read_recognition_hints(std::string_view bytes);

}  // namespace tavrin::app_settings
