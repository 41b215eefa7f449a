#include "kivra_ui/language/options.hpp"

#include "kivra_ui/state/language_label.hpp"
#include "transcription/models.hpp"

namespace tavrin::kivra_ui::language {

std::vector<LanguageOption> language_options() {
  std::vector<LanguageOption> options;
  options.reserve(app_settings::models::LANGUAGES.size());
  for (const auto& language : app_settings::models::LANGUAGES) {
    options.push_back({std::string(language.code), language_label(language.code)});
  }
  return options;
}

ModelLanguages system_model() {
  static constexpr std::string_view kEvery[] = {"*"};
  return {app_settings::models::kModel.display_name, kEvery, true};
}

std::vector<std::string> language_options(std::span<const std::string_view> codes, const ModelLanguages& model) {
  std::vector<std::string> accepted;
  for (const auto code : codes) {
    if (transcription::models::supports_language(model.languages, model.detects_language, code)) {
      accepted.emplace_back(code);
    }
  }
  return accepted;
}

std::vector<std::string_view> table_codes() {
  std::vector<std::string_view> codes;
  for (const auto& language : app_settings::models::LANGUAGES) codes.push_back(language.code);
  return codes;
}

}  // namespace tavrin::kivra_ui::language
