#pragma once
// The two records of the editing model that text layout carries: a line's block, which line
// breaking indents, and the rich style that text specs keep for block decorations. They sit here,
// below the text system, because the editing model itself (kivra/edit) builds on the text system.

#include <cstdint>
#include <optional>

#include "kivra/render/color.hpp"

namespace kivra::edit::model {

// One text line's block: its kind and, for list items, its nesting level. Two bytes.
struct Block {
  // The kind tags; their values are stored and compared as bytes.
  enum Kind : std::uint8_t { Paragraph = 0, Bullet = 1, Numbered = 2, Quote = 3, Code = 4 };
  std::uint8_t kind = Paragraph;
  std::uint8_t level = 0;  // list items only

  static constexpr Block paragraph() { return {}; }
  static constexpr Block bullet(std::uint8_t level) { return {Bullet, level}; }
  static constexpr Block numbered(std::uint8_t level) { return {Numbered, level}; }
  static constexpr Block quote() { return {Quote, 0}; }
  static constexpr Block code() { return {Code, 0}; }
  bool is_list() const { return kind == Bullet || kind == Numbered; }

  // The block's indent in points at a font size.
  float indent_pt(float size) const;

  // Only list items compare their levels.
  friend bool operator==(const Block& a, const Block& b) {
    return a.kind == b.kind && (!a.is_list() || a.level == b.level);
  }
};

// How an editor draws its marks and its block decorations.
struct RichStyle {
  std::optional<color::Color> code_color;
  std::optional<color::Color> marker_color;
  color::Color code_background{0.14653283F, 0.16828993F, 0.20715415F, 0.16F};
  color::Color faint_background{0.10863940F, 0.12654620F, 0.15886091F, 0.12F};
  color::Color link_color{0.04412286F, 0.33469918F, 0.92246437F, 1.0F};
  color::Color accent_color{0.16334027F, 0.22241870F, 0.31523275F, 0.45F};
  friend bool operator==(const RichStyle&, const RichStyle&) = default;
};

}  // namespace kivra::edit::model
