#pragma once
// The vocabulary dialog: the terms the final transcript spells right, each with the spellings it
// is often misheard as, edited as rows of the window's vocabulary editor and saved to
// "settings.json" when the dialog closes or a row is removed. The settings row that counts the
// saved terms opens it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_settings/vocabulary.hpp"
#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/state/list_rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::vocabulary {

// The settings row keyed "vocabulary": its control "vocabulary-control" reads "None", "1 term"
// or "{} terms" for the saved terms and opens the dialog.
kivra::el::El settings_row(const DesktopWindowState& state, const ViewContext& context);
// "None", "1 term" or "{} terms" for the saved terms, translated.
std::string term_count_label(const DesktopWindowState& state);

// Opens the dialog over every other layer: withdraws a pending host prompt, closes the pop-up
// layer (with its closing sound), commits the replacements dialog, and opens on one empty row
// when the editor has none.
void open_dialog(DesktopWindowState& state);
// Appends an empty row whose term field alone asks for the focus; its id.
std::uint64_t push_empty_row(DesktopWindowState& state);
// "Add term": a new row, marked new so that it slides in, and the list scrolled to it.
void add_term_row(DesktopWindowState& state, kivra::el::tx::Tx& tx);
// "Remove": drops the row `id` (nothing when none has it), then saves what changed at once.
void remove_term_row(DesktopWindowState& state, std::uint64_t id);


// The term column's height: 36 a row and 6 more, at most 294 (eight rows), after which it scrolls.
float column_height(std::size_t rows);
// The scrim and the dialog's layer while the dialog is open.
std::optional<std::pair<kivra::el::El, kivra::el::El>> dialog(const DesktopWindowState& state,
                                                              const ViewContext& context);
// One row element per editor row.
std::vector<kivra::el::El> term_rows(const ListEditor& editor, const ViewContext& context);

// The stories' entry: the saved vocabulary becomes five sample terms (or none), the dialog opens
// on them, and no field is focused.
void open_with_demo(DesktopWindowState& state, bool with_samples);

}  // namespace tavrin::kivra_ui::vocabulary
