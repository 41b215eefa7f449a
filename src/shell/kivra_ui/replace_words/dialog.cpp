#include "kivra_ui/replace_words/dialog.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/list_editor.hpp"
#include "kivra_ui/pieces/modal.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::replace_words {

namespace {

namespace el = kivra::el;
using el::El;

std::string text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

using Press = WindowTxChange;

El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, Press press) {
  return window_button(context, std::move(key), std::move(label), variant, window_press(std::move(press)));
}

void close_dialog(DesktopWindowState& state, el::tx::Tx&) { state.commit_second_list_edit(); }

// The field of a row, found again by the row's key at every edit; a row that went away leaves its
// input editing a scratch text that nothing saves.
El pair_field(const ViewContext& context, const ListRow& row, bool heard) {
  kivra_kit::text_input::TextInput input(heard ? row.first : row.second);
  input.placeholder = text(heard ? "What Tavrin hears" : "What it pastes instead");
  input.width = std::nullopt;
  input.handlers.push_back([key = row.key, heard](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [key, heard](el::handler_kinds::States& states) -> kivra::edit::TextEdit& {
          static thread_local kivra::edit::TextEdit scratch;
          auto& rows = states.get<DesktopWindowState>().replacements.rows;
          const auto found = std::ranges::find(rows, key, &ListRow::key);
          if (found == rows.end()) return scratch = kivra::edit::TextEdit();
          return heard ? found->first : found->second;
        });
    return e;
  });
  return std::move(input).build(context.theme).key(heard ? "heard" : "pasted").grow(1).min_w(0);
}

El pair_row(const ViewContext& context, const ListRow& row) {
  El arrow = el::text("→").key("arrow").font(context.theme.text_body).color(context.theme.text_muted);
  arrow.role = "none";
  return el::group()
      .key(std::to_string(row.key))
      .row()
      .h(36)
      .gap(8)
      .items_center()
      .child(pair_field(context, row, true))
      .child(std::move(arrow))
      .child(pair_field(context, row, false))
      // The same "Remove" as the vocabulary's rows: the close icon, named for screen readers.
      .child(list_editor::remove_button(context, 2, row.key, remove_pair));
}

}  // namespace


std::uint64_t push_empty_pair(DesktopWindowState& state) {
  auto& editor = state.replacements;
  for (auto& row : editor.rows) {
    row.first.set_focused(false);
    row.second.set_focused(false);
  }
  ListRow row{kivra::edit::TextEdit(), kivra::edit::TextEdit(), editor.next_key++, false};
  row.first.set_focused(true);
  editor.rows.push_back(std::move(row));
  return editor.rows.back().key;
}

void add_pair(DesktopWindowState& state, kivra::el::tx::Tx& tx) {
  push_empty_pair(state);
  state.replacements.new_row_requested = true;
  tx.keyed_scrolls.push_back(kivra::el::tx::KeyedScroll{"pair-scroll", true});
}

void remove_pair(DesktopWindowState& state, std::uint64_t key) {
  auto& rows = state.replacements.rows;
  const auto found = std::ranges::find(rows, key, &ListRow::key);
  if (found == rows.end()) return;
  rows.erase(found);
  auto settings = state.collect_settings();
  if (!(settings == state.saved)) state.save_settings(std::move(settings));
}

void open(DesktopWindowState& state) {
  state.open_popup.reset();
  // A sound-set preview stops as a press outside the layers stops it.
  if (state.sound_preview != 254) state.close_layers();
  state.commit_first_list_edit();
  state.replacements.dialog_open = true;
  if (state.replacements.rows.empty()) push_empty_pair(state);
}

std::string pair_count_label(const DesktopWindowState& state) {
  const auto count = state.saved.replacements.size();
  if (count == 0) return text("None");
  if (count == 1) return text("1 pair");
  return desktop::i18n::translate_with("{} pairs", std::to_string(count));
}

float column_height(std::size_t rows) { return std::min(36.0F * static_cast<float>(rows) + 6.0F, 294.0F); }

std::vector<El> dialog(const DesktopWindowState& state, const ViewContext& context) {
  std::vector<El> out;
  const auto& editor = state.replacements;
  if (!editor.dialog_open) return out;
  const auto& kit = context.theme;
  // Room for the Remove button's focus ring (2 points wide, 2.5 out) inside the scrolling column.
  El pairs = el::group().key("pairs").column().px(5).py(1);
  for (const auto& row : editor.rows) pairs = std::move(pairs).child(pair_row(context, row));
  El heading = el::group().key("heading").column().gap(4)
                   .child(el::text(text("Replace words")).key("title").font(kit.text_large_strong).color(kit.text_base))
                   .child(el::text_owned(text("Every dictation pastes your text in place of what Tavrin heard"))
                              .key("description").font(kit.text_small).color(kit.text_muted).wrap())
                   .child(el::text_owned(text("Case doesn't matter, and a longer phrase wins over a shorter one"))
                              .key("matching").font(kit.text_small).color(kit.text_muted).wrap());
  El spacer = el::group().key("spacer").grow(1);
  spacer.role = "none";
  El footer = el::group().key("footer").row().gap(12).items_center()
                  .child(button(context, "add-pair", text("Add replacement"), 0, add_pair))
                  .child(std::move(spacer))
                  .child(button(context, "close-replace-words", text("Done"), 4, close_dialog).default_button());
  // Without a shadow; it fades in and out as the other dialogs do.
  ModalDialog modal{.name = "replace-words", .key = "replace-words", .label = text("Replace words"), .shadow = false};
  modal.content.push_back(std::move(heading));
  modal.content.push_back(el::group().key("pair-column").h(column_height(editor.rows.size())).mx(-5).child(
      pieces::inset_area(context, "pair-scroll", std::move(pairs), false, 0, 0)));
  modal.content.push_back(std::move(footer));
  modal.close = window_press(close_dialog);
  auto layers = modal_dialog(context, std::move(modal));
  out.push_back(std::move(layers.scrim));
  out.push_back(std::move(layers.layer));
  return out;
}

}  // namespace tavrin::kivra_ui::replace_words
