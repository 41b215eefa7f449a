#pragma once
// The Replace words dialog: the pairs of what Tavrin heard and what it pastes instead, edited in
// the window's replacements editor and saved to "settings.json" when the dialog closes.

#include <cstdint>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/state/list_rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::replace_words {

// Appends an empty row whose heard field asks for the focus (no other field keeps asking); its key.
std::uint64_t push_empty_pair(DesktopWindowState& state);
// "Add replacement": a new empty row, marked new, and the list scrolled to its end.
void add_pair(DesktopWindowState& state, kivra::el::tx::Tx& tx);
// Removes the row with `key` (nothing when none has it), then saves what changed.
void remove_pair(DesktopWindowState& state, std::uint64_t key);
// Opens the dialog over the window: closes the other layers and commits the vocabulary first; a
// dialog without rows opens on one empty row.
void open(DesktopWindowState& state);
// "None", "1 pair" or "{} pairs" for the saved pairs, translated.
std::string pair_count_label(const DesktopWindowState& state);
// The pairs' column: 36 points a row and 6 more, at most 294, after which it scrolls.
float column_height(std::size_t rows);

// The scrim and the dialog while it is open; nothing otherwise.
std::vector<kivra::el::El> dialog(const DesktopWindowState& state, const ViewContext& context);

}  // namespace tavrin::kivra_ui::replace_words
