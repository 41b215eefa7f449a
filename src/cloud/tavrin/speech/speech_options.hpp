#pragma once
// What one transcription asks of the service, filled by each caller; the speech-to-text request
// and the recognition upload read it alike.

#include <optional>
#include <string>
#include <vector>

#include "app_settings/vocabulary.hpp"

namespace tavrin::tavrin::speech {

struct SpeechOptions {
  // When present, the service is made to hold it as a dictionary and the request names it.
  std::optional<std::vector<app_settings::vocabulary::VocabularyTerm>> vocabulary;
  std::string language;  // a code or "auto"; white space around it ignored, empty is "auto"
  bool diarize = false;
  bool word_times = false;
  bool background = false;         // wait for a background turn of the cloud gate first
  bool keep_speaker_data = false;  // meeting tracks: keep the job result's speaker data
};

}  // namespace tavrin::tavrin::speech
