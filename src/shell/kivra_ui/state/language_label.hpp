#pragma once
// How a language code is named to people in the settings views: in the interface language.

#include <string>
#include <string_view>

namespace tavrin::kivra_ui::inline state {

// "auto" as the translated "Auto"; a known code by its Estonian or Russian name under those
// interface languages, else its English name; any other code as itself.
std::string language_label(std::string_view code);

// How a language is named in the spoken-language warning ("Sounds like Deutsch"): by its own
// name, which the speaker reads whatever the interface language; a code the table does not hold
// by its English name.
std::string language_display_name(std::string_view code);

}  // namespace tavrin::kivra_ui::state

