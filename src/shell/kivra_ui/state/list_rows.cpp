#include "kivra_ui/state/list_rows.hpp"

#include <variant>

#include "base/unicode_text.hpp"
#include "dictation/vocabulary.hpp"

namespace tavrin::kivra_ui::inline state {

namespace {

namespace rules = ::tavrin::dictation::vocabulary;

std::string joined(const std::vector<std::string>& spellings) {
  std::string out;
  for (const auto& spelling : spellings) {
    if (!out.empty()) out += ", ";
    out += spelling;
  }
  return out;
}

}  // namespace

std::vector<std::string> split_spellings(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const auto comma = text.find(',');
    auto piece = rules::normalize(text.substr(0, comma));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

TermsFromRows terms_from_rows(const std::vector<ListRow>& rows) {
  TermsFromRows out;
  for (const auto& row : rows) {
    const auto spellings = split_spellings(row.second.text());
    if (rules::add_term(out.terms, row.first.text(), spellings)) out.something_dropped = true;
    // An entry read with an empty spelling list keeps that stored form while nothing joins it.
    if (row.object_form) {
      const auto term = rules::normalize(row.first.text());
      for (auto& entry : out.terms) {
        if (std::holds_alternative<std::string>(entry) && entry.term() == term) {
          entry = app_settings::SavedEntry(app_settings::SavedTerm{term, {}});
        }
      }
    }
  }
  return out;
}

void fill_rows(ListEditor& editor, const app_settings::vocabulary::Vocabulary& terms) {
  editor.rows.clear();
  editor.new_row_requested = false;
  for (const auto& entry : terms) {
    const bool object = std::holds_alternative<app_settings::SavedTerm>(entry);
    editor.rows.push_back(
        ListRow{kivra::edit::TextEdit(entry.term()), kivra::edit::TextEdit(joined(entry.sounds_like())), editor.next_key++, object});
  }
}

ListEditor editor_from_terms(const app_settings::vocabulary::Vocabulary& terms) {
  ListEditor editor;
  fill_rows(editor, terms);
  return editor;
}

std::vector<app_settings::TextReplacement> pairs_from_rows(const std::vector<ListRow>& rows) {
  std::vector<app_settings::TextReplacement> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const auto heard = base::unicode::trim(row.first.text());
    if (!heard.empty()) out.push_back({std::string(heard), std::string(row.second.text())});
  }
  return out;
}

void drop_blank_rows(std::vector<ListRow>& rows) {
  std::erase_if(rows, [](const ListRow& row) {
    return base::unicode::trim(row.first.text()).empty() && base::unicode::trim(row.second.text()).empty();
  });
}

}  // namespace tavrin::kivra_ui::state
