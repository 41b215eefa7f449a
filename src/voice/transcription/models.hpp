#pragma once
// The one transcription model (the cloud speech service) and the languages it takes.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_settings/models.hpp"
#include "base/report.hpp"

namespace tavrin::transcription::models {

// The model and its languages are the settings' own; they are named here as well, where the
// rest of the app looks for them.
using app_settings::models::kModel;
using app_settings::models::kModelId;
using app_settings::models::Language;
using app_settings::models::LANGUAGES;
using app_settings::models::Model;
using app_settings::models::model_for_language;
using app_settings::models::check_language;

// Whether a model whose language list is `languages` serves `language`: "auto" needs automatic
// detection; a list holding "*" serves the LANGUAGES codes, any other list only its own codes.
bool supports_language(std::span<const std::string_view> languages, bool detects_language, std::string_view language);

// The language a model is asked for: `language` when the model serves it (as above, or listed
// exactly), else "en". The second form is the app's one model, which serves every LANGUAGES code
// and detects the language.
std::string supported_or_english(std::span<const std::string_view> languages, bool detects_language,
                                 std::string_view language);
std::string supported_or_english(std::string_view language);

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
