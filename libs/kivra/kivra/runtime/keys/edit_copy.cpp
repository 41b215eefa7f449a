// What an edit of a field copies or cuts: the markup of its selection, and the clipboard write the
// turn queues for it.

#include <utility>

#include "kivra/clipboard/content.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/keys/steps.hpp"

namespace kivra::runtime {

std::optional<SecretString> KeySteps::selection_markup(const el::InputSpec& input, const edit::TextEdit& editor) {
  if (input.secure || editor.secure() || editor.anchor() == editor.focus()) return std::nullopt;
  return SecretString::take_from(editor.selected_html());
}

void KeySteps::queue_copy(el::tx::Tx& tx, std::string_view text, std::optional<SecretString> markup) {
  const bool rich_pending = tx.clipboard_write && (tx.clipboard_write->content.html || tx.clipboard_write->content.rtf);
  if (!markup || markup->empty() || rich_pending) {
    tx.copy_text(text);
    return;
  }
  clipboard::ClipboardContent content = clipboard::ClipboardContent::from_text(text);
  content.html = std::move(*markup);
  tx.copy_rich(std::move(content));
}

}  // namespace kivra::runtime
