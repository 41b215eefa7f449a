#pragma once
// How a language code is named to people in the settings views: in the interface language.

#include <string>
#include <string_view>

namespace tavrin::kivra_ui {

// "auto" as the translated "Auto"; a known code by its Estonian or Russian name under those
// interface languages, else its English name; any other code as itself.
std::string language_label(std::string_view code);

}  // namespace tavrin::kivra_ui

