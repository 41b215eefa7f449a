#include "kivra_ui/screenshot_thumbnail/editor/keys.hpp"

#include "base/unicode_text.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

namespace {

using Kind = EditorKey::Kind;

// The last Unicode scalar of `text`, which holds UTF-8.
void drop_last_scalar(std::string& text) {
  if (text.empty()) return;
  text.erase(base::unicode::floor_char_boundary(text, text.size() - 1));
}

}  // namespace

KeyOutcome keys(EditorState& state, const EditorKey& key) {
  KeyOutcome out;
  if (!state.open) return out;
  const bool chord = key.kind == Kind::Command;
  if (chord && key.text == "z") {
    undo(state);
    out.used = true;
    return out;
  }
  if (chord && key.text == "s") {
    out.start_export = ExportTarget::File;
    out.used = true;
    return out;
  }
  if (!state.draft_text) {
    if (chord && key.text == "c") {
      out.start_export = ExportTarget::Clipboard;
      out.used = true;
    } else if (key.kind == Kind::Escape) {
      out.closing = request_close(state);
      out.used = true;
    }
    return out;
  }
  switch (key.kind) {
    case Kind::Enter:
    case Kind::Escape:
      commit_draft_text(state);
      out.used = true;
      break;
    case Kind::Backspace:
      drop_last_scalar(state.draft_text->text);
      out.used = true;
      break;
    case Kind::Text:
      if (!key.command) {
        state.draft_text->text += key.text;
        out.used = true;
      }
      break;
    default:
      break;
  }
  return out;
}

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
