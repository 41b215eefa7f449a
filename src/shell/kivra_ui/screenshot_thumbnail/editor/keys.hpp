#pragma once
// The editor's keys: Command+Z undoes, Command+C copies, Command+S saves and Escape closes, while
// a text being typed takes Enter, Escape, Backspace and typed text first. On Linux Kivra reports
// Control as Command, so these are Ctrl+Z, Ctrl+C and Ctrl+S.

#include <cstdint>
#include <optional>
#include <string>

#include "kivra_ui/screenshot_thumbnail/editor/export.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

// A key as the editor reads Kivra's key events.
struct EditorKey {
  enum class Kind : std::uint8_t { Command, Enter, Backspace, Escape, Text, Other };
  Kind kind = Kind::Other;
  std::string text;  // the lower-cased character of a Command chord, or the typed text
  bool command = false;  // typed text: Command was held
};

struct KeyOutcome {
  bool used = false;
  std::optional<ExportTarget> start_export;  // the caller starts it (it commits the draft text)
  bool closing = false;  // the close was asked: wake in 300 ms to finish it
};

KeyOutcome keys(EditorState& state, const EditorKey& key);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
