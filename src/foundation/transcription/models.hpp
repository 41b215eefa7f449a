#pragma once
// The one transcription model (the cloud speech service) and the languages it takes.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::transcription::models {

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

// Whether a model whose language list is `languages` serves `language`: "auto" needs automatic
// detection; a list holding "*" serves the LANGUAGES codes, any other list only its own codes.
bool supports_language(std::span<const std::string_view> languages, bool detects_language, std::string_view language);

// The same check without the model.
base::Result<void> check_language(std::string_view language);

// What the model-selection command may refuse: a code ("unknown-model", "invalid-value") and the
// message.
struct ModelSettingError {
  std::string code;
  std::string message;
  friend bool operator==(const ModelSettingError&, const ModelSettingError&) = default;
};

// The language the model command selects: `language`, or the current setting when none is
// given, checked against the model whose identifier must be exactly "tavrin".
std::expected<std::string, ModelSettingError> parse_model_setting(std::string_view current_language,
                                                                  std::string_view model_id,
                                                                  std::optional<std::string_view> language);

// The English name of a language code ("auto" is "Auto"); an unknown code is returned as is.
std::string_view language_name(std::string_view code);

// The dictation language suggested for a keyboard input source: the base code (before the first
// "-" or "_") of the first of its language identifiers that the model takes, else `fallback`.
std::string input_source_language(std::span<const std::string> language_ids, std::string_view fallback);

}  // namespace tavrin::transcription::models
