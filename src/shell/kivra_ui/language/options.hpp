#pragma once
// The choices of the language pickers.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::kivra_ui::language {

// One choice: its code and its label in the interface language.
struct LanguageOption {
  std::string code;
  std::string label;
};
// The transcription languages, "auto" ("Auto") first, then "en" ("English").
std::vector<LanguageOption> language_options();

// A transcription model as the language pickers see it: its name, the codes it takes ("*" for
// every code of the language table) and whether it detects the language itself.
struct ModelLanguages {
  std::string_view name;
  std::span<const std::string_view> languages;
  bool detects_language = false;
};
// The system's one model: every code of the table, with detection.
ModelLanguages system_model();
// The codes the model accepts, in the given order: "auto" only with detection, a table code when
// the model takes "*", and any code its list names exactly.
std::vector<std::string> language_options(std::span<const std::string_view> codes, const ModelLanguages& model);
// The 25 codes of the language table, "auto" first.
std::vector<std::string_view> table_codes();

}  // namespace tavrin::kivra_ui::language
