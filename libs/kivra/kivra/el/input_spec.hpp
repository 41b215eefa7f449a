#pragma once
// What a text input binds: the editor it edits in the state, and its submit, change and paste
// handlers; and the input record the element carries (its editor copy and how it shows).

#include <cstdint>
#include <optional>
#include <string>

#include "kivra/text/box.hpp"
#include "kivra/render/color.hpp"
#include "kivra/edit/model.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/handler_kinds.hpp"

namespace kivra::el {

struct InputSpec {
  handler_kinds::EditBinding edit;
  handler_kinds::Action on_submit;
  handler_kinds::Action on_change;
  handler_kinds::Paste on_paste;
  bool rich = false;
  bool secure = false;
  bool quiet = false;  // edits leave the transaction's first change flag clear
  std::uint8_t origin = 0;
  std::uint8_t mode = 2;  // 2: none
  bool select_on_focus = false;
  bool submit_on_blur = false;
  bool tab_inserts = false;
};

struct InputRecord {
  Box<edit::TextEdit> editor;
  std::string placeholder;
  std::optional<color::Color> placeholder_color;
  std::optional<color::Color> caret_color;
  std::optional<color::Color> selection_color;
  edit::model::RichStyle rich_style;
  std::optional<bool> reveal;
  bool single_line = false;
  bool live = false;
  bool scrolled_by_parent = false;  // a scroll container around the input scrolls it
};

}  // namespace kivra::el
