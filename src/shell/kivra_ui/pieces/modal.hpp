#pragma once
// The main window's modal dialog: a card with its title, content and footer over a scrim that
// dims the window, in a full-window layer that centres the card and closes the dialog when it is
// dismissed. The vocabulary, Replace words, Sounds and shortcut-mode dialogs are each one.

#include <source_location>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/handler_kinds.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::inline pieces {

// What a dialog's caller chooses; the rest (padding, corner, surface, border) is every dialog's.
struct ModalDialog {
  // The scrim is keyed "{name}-scrim" and the layer "{name}-layer"; the card is keyed `key`.
  std::string name{};
  std::string key{};
  // The card's accessible label, the dialog's title.
  std::string label{};
  float width = 620;
  // The card keeps its width in a window narrower than it (the shortcut-mode dialog, whose
  // width follows its diagrams).
  bool keeps_width = false;
  // Between the card's children.
  float gap = 12;
  // The card's children in order, its title first and its footer last.
  std::vector<kivra::el::El> content{};
  // What a press on the scrim and a dismiss of the layer run: the dialog's close.
  kivra::el::handler_kinds::Action close{};
  // Whether a press outside the card also dismisses the layer.
  bool outside_press = false;
  // What a press inside the card runs, so that it stays in the card rather than reaching the
  // scrim; none: nothing but marking the window changed.
  kivra::el::handler_kinds::Action inside{};
  // The scrim and the card answer a click (its release) rather than a press.
  bool answers_clicks = false;
  // The card's overlay shadow.
  bool shadow = true;
  // The scrim fades in and out, and the layer with it, from 96 % of its size.
  bool motion = true;
  // The layer's role for assistive technology: by default none, so that the dialog is met first.
  const char* layer_role = "none";
};

struct ModalLayers {
  kivra::el::El scrim;
  kivra::el::El layer;
};

// The scrim, and the layer with the card; the window's root stacks them in that order. The keys
// are noted at `where`, the caller's line.
ModalLayers modal_dialog(const ViewContext& context, ModalDialog dialog,
                         std::source_location where = std::source_location::current());

}  // namespace tavrin::kivra_ui::pieces
