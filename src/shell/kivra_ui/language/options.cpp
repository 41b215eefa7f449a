#include "kivra_ui/language/options.hpp"

#include "kivra_ui/language_label.hpp"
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

}  // namespace tavrin::kivra_ui::language
