#pragma once
// The rare visual part of an element, shared and read-only once built; a node without one reads
// a shared default whose optional members are absent.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kivra/render/color.hpp"
#include "kivra/el/shadow.hpp"
#include "kivra/render/rc.hpp"

namespace kivra::shape {
struct Shape;
}
namespace kivra::pixels {
class Pixels;
}
namespace kivra::native_surface {
class NativeSurface;
}
namespace kivra::text::icon {
struct Icon;
}


namespace kivra::el::visual {

using color::Color;

struct HoverGroupOpacity {
  float rest = 1.0F;
  float hover = 1.0F;
  friend bool operator==(const HoverGroupOpacity&, const HoverGroupOpacity&) = default;
};
struct Clip {
  bool children = false;
  std::optional<std::array<float, 4>> radii;
  friend bool operator==(const Clip&, const Clip&) = default;
};
struct Gradient {
  enum class Kind : std::uint8_t { Angled, Radial };
  Kind kind = Kind::Angled;
  float angle = 0.0F;  // radians
  std::vector<Color> stops;  // up to eight
  friend bool operator==(const Gradient&, const Gradient&) = default;
};
struct Outline {
  Color color;
  float width = 0.0F;
  float offset = 0.0F;
  friend bool operator==(const Outline&, const Outline&) = default;
};
struct Effect {
  std::uint32_t kind = 0;  // kinds 1 and 2 do not stop caching of their root
  friend bool operator==(const Effect&, const Effect&) = default;
};

struct BorderGradient {
  Color first;
  Color second;
  float width = 0.0F;
  friend bool operator==(const BorderGradient&, const BorderGradient&) = default;
};

struct VisualCold {
  std::optional<HoverGroupOpacity> group_opacity;
  Clip clip;
  float soft_clip = 0.0F;  // the soft edge of a rounded clip, in points
  std::optional<BorderGradient> border_gradient;
  std::optional<std::array<float, 4>> edge_fade;  // left, top, right, bottom
  std::vector<Shadow> shadows;
  std::optional<std::pair<Color, Color>> vertical_gradient;
  std::optional<Gradient> gradient;
  std::optional<Outline> outline;
  std::vector<Effect> effects;
  float backdrop_blur = 0.0F;
  std::uint8_t material = 2;  // 2: none
  float material_alpha = 0.0F;
  bool dashed = false;
  float dash = 0.0F;
  float dash_gap = 0.0F;
  Rc<const shape::Shape> shape;
  Rc<native_surface::NativeSurface> video_surface;
  Rc<const text::icon::Icon> icon;
  Color icon_color{1, 1, 1, 1};
  float icon_rotation = 0.0F;
  Rc<const pixels::Pixels> pixels;
  // The image's pixels::Fit: its mode (2: stretch), natural size and alignments (1: centre).
  std::uint8_t fit = 2;
  bool fit_natural = false;
  std::uint8_t align_x = 1;
  std::uint8_t align_y = 1;
  std::optional<Color> tint;
  std::optional<Color> group_color;
  std::optional<std::uint64_t> cache_key;  // part of the cache layer's hash
  friend bool operator==(const VisualCold&, const VisualCold&) = default;
};

// The shared default that elements without a part read.
const VisualCold& default_cold();

}  // namespace kivra::el::visual
