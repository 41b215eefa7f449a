#pragma once
// The one transcription model (the cloud speech service) and the languages it takes, as the
// settings check `transcription.language` against them.

#include <array>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::app_settings::models {

struct Model {
  std::string_view display_name;  // "Tavrin"
  // The session is told the chosen language rather than "auto".
  bool explicit_language;
};

inline constexpr Model kModel{"Tavrin", true};
inline constexpr std::string_view kModelId = "tavrin";

struct Language {
  std::string_view code;
  std::string_view name;
};

// The transcription languages, "auto" first.
inline constexpr std::array<Language, 25> LANGUAGES{{
    {"auto", "Auto"},     {"en", "English"},    {"es", "Spanish"},    {"fr", "French"},
    {"de", "German"},     {"pt", "Portuguese"}, {"it", "Italian"},    {"ru", "Russian"},
    {"uk", "Ukrainian"},  {"nl", "Dutch"},      {"pl", "Polish"},     {"sv", "Swedish"},
    {"da", "Danish"},     {"fi", "Finnish"},    {"cs", "Czech"},      {"el", "Greek"},
    {"ro", "Romanian"},   {"hu", "Hungarian"},  {"bg", "Bulgarian"},  {"hr", "Croatian"},
    {"et", "Estonian"},   {"lv", "Latvian"},    {"lt", "Lithuanian"}, {"sk", "Slovak"},
    {"sl", "Slovenian"},
}};

// The model that serves `language` (a code of LANGUAGES, compared byte for byte), or
// "unsupported transcription language: {}".
base::Result<const Model*> model_for_language(std::string_view language);

// The same check without the model.
base::Result<void> check_language(std::string_view language);

}  // namespace tavrin::app_settings::models
