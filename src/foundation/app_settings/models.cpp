#include "app_settings/models.hpp"

#include <string>

namespace tavrin::app_settings::models {

base::Result<const Model*> model_for_language(std::string_view language) {
  for (const Language& known : LANGUAGES) {
    if (known.code == language) return &kModel;
  }
  return std::unexpected(
      base::Report("unsupported transcription language: " + std::string(language)));
}

base::Result<void> check_language(std::string_view language) {
  auto model = model_for_language(language);
  if (!model) return std::unexpected(std::move(model).error());
  return {};
}

}  // namespace tavrin::app_settings::models
