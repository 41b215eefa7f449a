#pragma once
// Records of the rich-text model that the element's text part keeps.

#include <cstdint>
#include <optional>

#include "kivra/render/color.hpp"

namespace kivra::edit::model {

// One text line's block: its kind (paragraph, heading, list item ...) and level.
struct Block {
  // The kind tags; their values are stored and compared as bytes.
  enum Kind : std::uint8_t { Paragraph = 0, Bullet = 1, Numbered = 2, Quote = 3, Code = 4 };
  std::uint8_t kind = Paragraph;
  std::uint8_t level = 0;
  friend bool operator==(const Block&, const Block&) = default;
};

// How an editor draws its marks.
struct RichStyle {
  std::optional<color::Color> marker_color;
  std::optional<color::Color> accent_color;
  std::optional<color::Color> faint_background;
  friend bool operator==(const RichStyle&, const RichStyle&) = default;
};

}  // namespace kivra::edit::model

namespace kivra::edit {
using model::RichStyle;
}
