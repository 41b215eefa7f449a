#pragma once
// The kit's text fields: a single-line `TextInput` and a multi-line `TextArea`, each shown from a
// copy of the editor the view's state holds. The live editor is reached through the binding that
// the caller's handlers attach; a widget is built once per view pass and dropped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/el.hpp"
#include "kivra_kit/kit.hpp"

namespace kivra_kit::text_input {

using Modifiers = std::vector<kivra::el::Modifier>;

// The kit's interaction states a field reads.
inline constexpr std::uint8_t kHovered = 1;
inline constexpr std::uint8_t kFocused = 3;
inline constexpr std::uint8_t kDisabled = 4;

// The fixed line height of a text area, points.
inline constexpr float kAreaLine = 17.5F;

struct TextInput {
  std::optional<kivra::el::El> trailing;
  kivra::edit::TextEdit edit;
  std::optional<kit::Font> font;
  std::string placeholder;
  Modifiers handlers;  // applied only while enabled
  Modifiers modifiers;
  Modifiers action_handlers;  // of the Clear or Copy button
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<float> height;
  std::optional<float> width = 280.0F;
  const kit::Icon* icon = nullptr;
  float icon_size = 16.0F;
  bool tall = false;
  bool bare = false;
  bool copyable = false;
  bool clearable = false;
  // The Clear and Copy buttons' accessible names, in the app's language.
  std::string clear_label = "Clear";
  std::string copy_label = "Copy";
  bool invalid = false;
  std::uint8_t state = 0;

  explicit TextInput(const kivra::edit::TextEdit& editor) : edit(editor) {}
  kivra::el::El build(const kit::Kit& kit) &&;
};

struct TextArea {
  std::optional<std::pair<std::size_t, std::size_t>> grow_rows;  // min and max rows
  kivra::edit::TextEdit edit;
  std::string placeholder;
  Modifiers handlers;
  Modifiers modifiers;
  std::optional<std::string> label;
  std::optional<float> width = 280.0F;
  std::optional<float> max_height;
  std::size_t rows = 3;
  bool invalid = false;
  std::uint8_t state = 0;

  explicit TextArea(const kivra::edit::TextEdit& editor) : edit(editor) {}
  // Grows with its content between `min` (at least 1) and `max` rows.
  TextArea auto_grow(std::size_t min, std::size_t max) &&;
  kivra::el::El build(const kit::Kit& kit) &&;
};

}  // namespace kivra_kit::text_input
