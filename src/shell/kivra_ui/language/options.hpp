#pragma once
// The choices of the language pickers.

#include <string>
#include <vector>

namespace tavrin::kivra_ui::language {

// One choice: its code and its label in the interface language.
struct LanguageOption {
  std::string code;
  std::string label;
};
// The transcription languages, "auto" ("Auto") first, then "en" ("English").
std::vector<LanguageOption> language_options();

}  // namespace tavrin::kivra_ui::language
