#pragma once
// The live text overlay's view: a small plate with a coloured dot and "Sounds like {language}"
// while the spoken-language hint names a language, else the empty root alone.

#include <optional>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

// What the live text overlay shows: the language the hint heard, by its code.
struct LiveTextState {
  std::optional<std::string> language;
};

// The root "live-text" (full size, children centred), holding the plate "plate" with its row
// "language-warning" of a dot and the text "language-warning-text" when a language is heard.
kivra::el::El live_language_plate(const LiveTextState& state, const ViewContext& context);

}  // namespace tavrin::kivra_ui::pieces
