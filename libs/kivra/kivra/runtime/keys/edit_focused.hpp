#pragma once
// A key applied to the focused text input, with the copy of its text that tells whether the key
// changed it. The copy's string type is a parameter so that a test can hand its blocks to a
// recording allocator; the runtime keeps it in a `SecretString`, which wipes them as they go.

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/keys/steps.hpp"

namespace kivra::runtime {

template <class Kept>
bool RuntimeCore::edit_focused_keeping(const edit::keys::KeyEvent& key, el::tx::Tx& tx) {
  const el::InputSpec* input = focused_input();
  if (input == nullptr || !input->edit) return false;
  // The key is kept: a release of focus below clears `focused_path` before the submit is logged.
  const std::string path = *focus_.focused_path;
  pointer_.clear_click_tracking();
  edit::TextEdit& editor = (*input->edit)(states());
  if (input->secure && !editor.secure()) editor.set_secure(true);
  // The text before the key, kept only while a change handler listens.
  std::optional<Kept> before;
  if (input->on_change) before.emplace(editor.text());
  // The field's layout from the last frame serves the visual-line moves while it still shows
  // the editor's text; keys that came in since then fall back to logical lines.
  const text::engine::Paragraph* layout = nullptr;
  if (const std::optional<std::uint32_t> n = find_keyed(path);
      n && *n < layout_.text_layouts.size() && layout_.text_layouts[*n] && layout_.text_layouts[*n]->text() == editor.display().text.view()) {
    layout = layout_.text_layouts[*n].get();
  }
  std::optional<SecretString> markup = KeySteps::selection_markup(*input, editor);
  const std::size_t caret_before = editor.focus();
  const std::size_t size_before = editor.text().size();
  const edit::input::InputOutcome outcome = editor.key(key, layout);
  // A key that moved the caret or changed the text keeps the caret in sight in a scroll view.
  if (editor.focus() != caret_before || editor.text().size() != size_before) frame_.caret_reveal = true;
  if (before && editor.text() != before->view()) {
    (*input->on_change)(states(), tx);
    tx.changed = true;
  }
  if (outcome.copy) KeySteps::queue_copy(tx, *outcome.copy, std::move(markup));
  if (outcome.blur) set_focus(std::nullopt, focus_.focus_visible);
  if (outcome.submit) {
    if (input->on_submit) {
      if (tooling_.event_logging) log_event("submit " + path);
      (*input->on_submit)(states(), tx);
    } else {
      KeySteps::press_default_button(*this, tx);
    }
  }
  return true;
}

}  // namespace kivra::runtime
