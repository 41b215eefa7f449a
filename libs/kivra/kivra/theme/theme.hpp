#pragma once
// A theme: the colour tokens of one appearance, loaded from JSON, with an optional rule for
// translucent tokens. A theme that asks for sRGB blending over a base token hands out, while the
// view does not blend in sRGB, each translucent token with the alpha that shows over that base
// what blending the sRGB-encoded values would show.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json_fwd.hpp"
#include "kivra/render/color.hpp"

namespace kivra::theme {

class Theme {
 public:
  // The theme of the "light" or "dark" section, or the message of the first fault.
  static std::expected<Theme, std::string> from_json(std::string_view text, bool dark);
  // The same from a parsed document, so that one parse serves both appearances.
  static std::expected<Theme, std::string> from_value(const base::json::Value& root, bool dark);

  // This theme without its blend rule: every token keeps its stored alpha in either blend mode.
  Theme without_blend() const;

  // The token after the blend rule; none when the theme lacks it.
  std::optional<color::Color> try_color(std::string_view token) const;
  // The token after the blend rule; an unknown token is a programming fault.
  color::Color color(std::string_view token) const;

  const std::string& name() const { return name_; }
  bool dark() const { return dark_; }
  const std::optional<color::Color>& blend_over() const { return blend_over_; }
  std::optional<float> number(std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::string name_ = "theme";
  std::unordered_map<std::string, color::Color, Hash, std::equal_to<>> colours_;
  std::unordered_map<std::string, float, Hash, std::equal_to<>> numbers_;
  std::optional<color::Color> blend_over_;
  bool dark_ = false;
};

// `c` with the alpha that gives over `base`, in linear light, the luminance that blending the
// sRGB-encoded values would give; opaque and transparent colours come back unchanged.
color::Color srgb_equivalent(const color::Color& c, const color::Color& base);
// `c` unchanged while the view blends in sRGB, else its sRGB equivalent over `base`.
color::Color for_blend(const color::Color& c, const color::Color& base);

}  // namespace kivra::theme

namespace kivra::tok {

// The framework's neutral design tokens, in slot order.
struct Tokens {
  color::Color background, surface, hairline, text, text_muted, border, fill, fill_strong, knob, on_accent, hover,
      pressed, shadow_soft, shadow_ring, shadow_edge, shadow_deep;
};

Tokens theme(bool dark);
// One of six accent colours; the index wraps.
color::Color accent(unsigned index, bool dark);

}  // namespace kivra::tok
