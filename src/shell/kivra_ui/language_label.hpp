#pragma once
// How a language code is named to people in the settings views: in the interface language.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::kivra_ui {

// "auto" as the translated "Auto"; a known code by its Estonian or Russian name under those
// interface languages, else its English name; any other code as itself.
std::string language_label(std::string_view code);

}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui::language {

// One choice of the language pickers: its code and its label in the interface language.
struct LanguageOption {
  std::string code;
  std::string label;
};
// The transcription languages, "auto" ("Auto") first, then "en" ("English").
std::vector<LanguageOption> language_options();

}  // namespace tavrin::kivra_ui::language
