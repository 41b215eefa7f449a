#include "transcription/models.hpp"

#include <string>

namespace tavrin::transcription::models {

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

std::string input_source_language(std::span<const std::string> language_ids, std::string_view fallback) {
  for (const std::string& id : language_ids) {
    const std::string_view base = std::string_view(id).substr(0, id.find_first_of("-_"));
    if (check_language(base)) return std::string(base);
  }
  return std::string(fallback);
}

}  // namespace tavrin::transcription::models
