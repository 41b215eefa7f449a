#pragma once
// An inline icon: its id, its SVG text (or path fragment) and the size of its view box. Icons are
// drawn through the glyph atlas as coverage masks, so they tint, clip and fade like text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/text/atlas.hpp"

namespace kivra::text::icon {

struct Icon {
  std::string id;
  std::string svg;
  float view_box = 0.0F;
  // Carried by every icon record; 0 in all of the kit's and the themes' icons.
  float reserved = 0.0F;
  friend bool operator==(const Icon&, const Icon&) = default;
};

// The value of `name="…"` in an element's text, where the name follows white space.
std::optional<std::string_view> attribute(std::string_view element, std::string_view name);
// The icon drawn into size × size bytes, rows top to bottom.
std::vector<std::uint8_t> icon_coverage(const Icon& icon, std::uint32_t size);

struct Raster {
  enum class Kind : std::uint8_t { Empty, Placed, Failed };
  Kind kind = Kind::Empty;
  atlas::AtlasGlyph placement;
};
// The atlas's key of the icon at a pixel size: a digest of its id, SVG text and view box, so
// that copies of one definition share a mask and different definitions never do.
atlas::IconKey atlas_key(const Icon& icon, std::uint32_t size);
// The icon's mask with a one-pixel margin, into the atlas.
Raster rasterize_icon(const Icon& icon, std::uint32_t size, atlas::Atlas& atlas);

}  // namespace kivra::text::icon
