#pragma once
// The selection as handlers, copy formatters and the transaction see it: the selected pieces in
// document order, their plain text, and which way it was made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra/render/rc.hpp"

namespace kivra::runtime::selectable::text_selection {

struct SelectedText {
  std::string key;  // the element's key path; relative when collected for a formatter
  std::string text;  // the copied text of the range, uncopied parts left out
  std::optional<std::string> own_key;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t len = 0;  // of the whole text
  bool whole = false;     // the range covers the text's whole copyable part
  friend bool operator==(const SelectedText&, const SelectedText&) = default;
};

struct TextSelection {
  std::vector<SelectedText> pieces;
  std::string text;
  bool backward = false;  // the focus lies before the anchor
};

struct SelectionChange {
  Rc<const TextSelection> selection;  // none: the element holds none of the selection now
  bool had_selection = false;
  bool selecting = false;
};

}  // namespace kivra::runtime::selectable::text_selection

namespace kivra::runtime {

// What a handler asks of the window's selection: the byte range of a keyed text, everything
// inside a keyed element, or nothing. A silent request tells no selection-change handler.
struct SelectionRequest {
  enum class Kind : std::uint8_t { Range, All, Clear };
  Kind kind = Kind::Clear;
  std::string key;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool silent = false;
  static SelectionRequest range(std::string key, std::uint64_t start, std::uint64_t end) {
    return {Kind::Range, std::move(key), start, end, false};
  }
  static SelectionRequest all(std::string key) { return {Kind::All, std::move(key), 0, 0, false}; }
  static SelectionRequest clear() { return {}; }
};

}  // namespace kivra::runtime
