#pragma once
// The list editors' rows and the settings they stand for: the vocabulary's terms with their
// spellings and the replacement pairs, read from the rows and written into them. The window's
// state commits its editors through these; the dialogs that edit the rows use them too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/settings.hpp"
#include "app_settings/vocabulary.hpp"
#include "kivra/edit/text_edit.hpp"

namespace tavrin::kivra_ui::inline state {

// One row of a two-field list editor (the vocabulary or the replacements).
struct ListRow {
  kivra::edit::TextEdit first;
  kivra::edit::TextEdit second;
  std::uint64_t key = 0;
  // A vocabulary row read from an entry with spellings keeps that form when it is saved again.
  bool object_form = false;
};

struct ListEditor {
  std::vector<ListRow> rows;
  bool dialog_open = false;
  // While set, the row `new_row_key` plays its entry motion.
  bool new_row_requested = false;
  std::uint64_t new_row_key = 0;
  std::uint64_t next_key = 0;
  // What an input edits once its row is gone; emptied each time it is handed out.
  kivra::edit::TextEdit spare;
};

// The vocabulary the rows give under the vocabulary's rules (terms cut to 64 characters, at most
// 16 spellings, terms equal but for case merged), and whether the rules left something out.
struct TermsFromRows {
  app_settings::vocabulary::Vocabulary terms;
  bool something_dropped = false;
};
TermsFromRows terms_from_rows(const std::vector<ListRow>& rows);
// The spellings of a sounds-like text: its comma-separated pieces normalised, blanks dropped.
std::vector<std::string> split_spellings(std::string_view text);
// A closed editor holding one row per entry, ids from 0; `fill_rows` refills an editor so.
ListEditor editor_from_terms(const app_settings::vocabulary::Vocabulary& terms);
void fill_rows(ListEditor& editor, const app_settings::vocabulary::Vocabulary& terms);

// The replacement pairs of the editor's rows, in order: a row whose heard text is blank replaces
// nothing and is skipped; the heard text is trimmed, the pasted text kept exactly as typed.
std::vector<app_settings::TextReplacement> pairs_from_rows(const std::vector<ListRow>& rows);

// Keeps, in order, the rows with some text in either field once blanks are trimmed.
void drop_blank_rows(std::vector<ListRow>& rows);

}  // namespace tavrin::kivra_ui::state
