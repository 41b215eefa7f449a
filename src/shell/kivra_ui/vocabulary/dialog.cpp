#include "kivra_ui/vocabulary/dialog.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "desktop/i18n.hpp"
#include "dictation/vocabulary.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_motion/transition.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/list_editor.hpp"
#include "kivra_ui/pieces/modal.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::vocabulary {

namespace {

namespace el = kivra::el;
using el::El;
namespace rules = dictation::vocabulary;

// The dictionary the account receives the vocabulary as; a name, never translated.
constexpr std::string_view kDictionaryName = "Tavrin Desktop";

const kivra::text::icon::Icon kBook{
    "tavrin-row-book",
    R"(<path d="M4.75 4.75h5.5a1.75 1.75 0 0 1 1.75 1.75v13a1.5 1.5 0 0 0-1.5-1.5H4.75ZM19.25 4.75h-5.5A1.75 1.75 0 0 0 12 6.5v13a1.5 1.5 0 0 1 1.5-1.5h5.75Z" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/><path d="M6.75 10.25l1.5-2 1.5 2" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/>)",
    24};

std::string text(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

using Press = WindowTxChange;

El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, Press press,
          const kivra_kit::kit::Icon* icon = nullptr) {
  return window_button(context, std::move(key), std::move(label), variant, window_press(std::move(press)), icon);
}

void close_dialog(DesktopWindowState& state, el::tx::Tx&) { state.commit_first_list_edit(); }

// The field of a row, found again by the row's id at every edit; once the row is gone the input
// edits the editor's spare text, which nothing saves.
El term_field(const ViewContext& context, const ListRow& row, bool term) {
  kivra_kit::text_input::TextInput input(term ? row.first : row.second);
  input.placeholder = text(term ? "Term (e.g. cappuccino)" : "Sounds like (e.g. capuchin, cap a chino)");
  input.width = term ? std::optional<float>(200.0F) : std::nullopt;
  input.handlers.push_back([id = row.key, term](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [id, term](el::handler_kinds::States& states) -> kivra::edit::TextEdit& {
          auto& editor = states.get<DesktopWindowState>().vocabulary;
          const auto found = std::ranges::find(editor.rows, id, &ListRow::key);
          if (found == editor.rows.end()) return editor.spare = kivra::edit::TextEdit();
          return term ? found->first : found->second;
        });
    return e;
  });
  El field = std::move(input).build(context.theme).key(term ? "term" : "sounds-like");
  return term ? std::move(field) : std::move(field).grow(1).shrink().min_w(0);
}

kivra_motion::transition::Transition entry_motion() {
  kivra_motion::transition::Transition t;
  t.enter = {0.3F, 0.0F};
  t.exit = {0.24F, 0.0F};
  t.enter_pose.opacity = 0;
  t.enter_pose.offset = {0, 8};
  t.exit_pose = t.enter_pose;
  return t;
}

}  // namespace

std::string term_count_label(const DesktopWindowState& state) {
  const auto count = state.saved.vocabulary.size();
  if (count == 0) return text("None");
  if (count == 1) return text("1 term");
  return desktop::i18n::translate_with("{} terms", std::to_string(count));
}

El settings_row(const DesktopWindowState& state, const ViewContext& context) {
  const std::string count = term_count_label(state);
  // Named by the setting and its value, as the Dictation page's value buttons are.
  El control = button(context, "vocabulary-control", count, 0,
                      [](DesktopWindowState& s, el::tx::Tx&) { open_dialog(s); }, context.theme.icon_caret_right)
                   .label(text("Vocabulary") + ": " + count);
  return described_row(context, "vocabulary", std::make_shared<const kivra::text::icon::Icon>(kBook), text("Vocabulary"),
                       text("Names and terms the final transcript spells right"), std::move(control));
}

void open_dialog(DesktopWindowState& state) {
  // The dialog goes over everything else: a prompt of the host's is withdrawn first, then the
  // pop-up layer closes (with its cue) and a playing sound-set preview stops.
  if (state.host_prompt_pending) {
    state.send_host_request(host::ShellRequest(host::ShellRequest::Kind::withdraw_host_prompt));
    state.host_prompt_pending = false;
  }
  state.reset_pop_up();
  state.sound_sets_open = false;
  state.explainer_shown = false;
  state.commit_second_list_edit();
  state.vocabulary.dialog_open = true;
  if (state.vocabulary.rows.empty()) push_empty_row(state);
}

std::uint64_t push_empty_row(DesktopWindowState& state) {
  auto& editor = state.vocabulary;
  for (auto& row : editor.rows) {
    row.first.set_focused(false);
    row.second.set_focused(false);
  }
  ListRow row{kivra::edit::TextEdit(), kivra::edit::TextEdit(), editor.next_key++, false};
  row.first.set_focused(true);
  editor.rows.push_back(std::move(row));
  return editor.rows.back().key;
}

void add_term_row(DesktopWindowState& state, el::tx::Tx& tx) {
  state.vocabulary.new_row_key = push_empty_row(state);
  state.vocabulary.new_row_requested = true;
  tx.keyed_scrolls.push_back(el::tx::KeyedScroll{"term-scroll", true});
}

void remove_term_row(DesktopWindowState& state, std::uint64_t id) {
  auto& rows = state.vocabulary.rows;
  const auto found = std::ranges::find(rows, id, &ListRow::key);
  if (found == rows.end()) return;
  rows.erase(found);
  auto settings = state.collect_settings();
  if (!(settings == state.saved)) state.save_settings(std::move(settings));
}

float column_height(std::size_t rows) { return std::min(36.0F * static_cast<float>(rows) + 6.0F, 294.0F); }

std::vector<El> term_rows(const ListEditor& editor, const ViewContext& context) {
  std::vector<El> out;
  out.reserve(editor.rows.size());
  for (const auto& row : editor.rows) {
    El e = el::group()
               .key("term" + std::to_string(row.key))
               .row()
               .h(36)
               .gap(8)
               .items_center()
               .child(term_field(context, row, true))
               .child(term_field(context, row, false))
               .child(list_editor::remove_button(context, 2, row.key, remove_term_row));
    if (editor.new_row_requested && editor.new_row_key == row.key) e = std::move(e).transition(entry_motion());
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::pair<El, El>> dialog(const DesktopWindowState& state, const ViewContext& context) {
  const auto& editor = state.vocabulary;
  if (!editor.dialog_open) return std::nullopt;
  const auto& kit = context.theme;
  const auto detail = [&](std::string key, std::string line) {
    return el::text_owned(std::move(line)).key(std::move(key)).font(kit.text_small).color(kit.text_muted).wrap();
  };
  El heading = el::group()
                   .key("heading")
                   .column()
                   .gap(4)
                   .child(el::text_owned(text("Vocabulary")).key("title").font(kit.text_large_strong).color(kit.text_base))
                   .child(detail("description", text("The final transcript and meeting notes spell them right, and search finds them when misheard")))
                   .child(detail("phrases", text("Terms with spaces match only when said in full")));
  if (!state.saved.vocabulary.empty()) {
    heading = std::move(heading).child(detail(
        "account", desktop::i18n::translate_with("Sent to your Tavrin account as the dictionary “{}” when a meeting is transcribed",
                                                 std::string(kDictionaryName))));
  }

  El terms = el::group().key("terms").column().px(2).children(term_rows(editor, context));
  El column = el::group().key("term-column").h(column_height(editor.rows.size())).mx(-2).child(
      pieces::inset_area(context, "term-scroll", std::move(terms), false, 0, 6));

  El spacer = el::group().key("spacer").grow(1);
  spacer.role = "none";
  El footer = el::group()
                  .key("footer")
                  .row()
                  .gap(12)
                  .items_center()
                  .child(button(context, "add-term", text("Add term"), 0, add_term_row))
                  .child(std::move(spacer))
                  .child(button(context, "close-vocabulary", text("Done"), 4, close_dialog).default_button());

  ModalDialog modal{.name = "vocabulary", .key = "vocabulary", .label = text("Vocabulary")};
  modal.content.push_back(std::move(heading));
  modal.content.push_back(std::move(column));
  if (terms_from_rows(editor.rows).something_dropped) {
    modal.content.push_back(
        body_copy("limits", text("Up to 16 spellings per term are saved, and 64 characters per term or spelling."), kit.danger.fg)
            .mx(-16));
  }
  modal.content.push_back(std::move(footer));
  modal.close = window_press(close_dialog);
  auto layers = modal_dialog(context, std::move(modal));
  return std::pair(std::move(layers.scrim), std::move(layers.layer));
}

void open_with_demo(DesktopWindowState& state, bool with_samples) {
  state.preview_meetings = true;
  state.meetings_view = true;
  app_settings::vocabulary::Vocabulary terms;
  if (with_samples) {
    const std::pair<const char*, const char*> samples[] = {{"cappuccino", "capuchin, cap a chino"},
                                                           {"RozoDedu", "rozo dedu"},
                                                           {"Kivra", "keevra"},
                                                           {"Parakeet", ""},
                                                           {"Marta", "Martha, Marrta"}};
    for (const auto& [term, spellings] : samples) rules::add_term(terms, term, split_spellings(spellings));
  }
  state.saved.vocabulary = terms;
  state.edit.vocabulary = terms;
  state.vocabulary = editor_from_terms(terms);
  open_dialog(state);
  if (state.vocabulary.rows.empty()) push_empty_row(state);
  state.vocabulary.rows.back().first.set_focused(false);
}

}  // namespace tavrin::kivra_ui::vocabulary
