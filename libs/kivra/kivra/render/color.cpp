#include "kivra/render/color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kivra_motion/value.hpp"

namespace kivra::color {

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

float linear(int byte) { return kivra_motion::value::srgb_decode(static_cast<float>(byte) / 255.0F); }

std::uint8_t to_byte(float v) {
  const float scaled = std::round(v * 255.0F);  // halves away from zero
  if (!(scaled > 0.0F)) return 0;               // negative and NaN
  return scaled >= 255.0F ? 255 : static_cast<std::uint8_t>(scaled);
}

float unit(float v) { return std::clamp(v, 0.0F, 1.0F); }

}  // namespace

std::string Color::hex() const {
  namespace mv = kivra_motion::value;
  static constexpr char DIGITS[] = "0123456789abcdef";
  const std::uint8_t bytes[4] = {to_byte(mv::srgb_encode(r)), to_byte(mv::srgb_encode(g)), to_byte(mv::srgb_encode(b)),
                                 to_byte(a)};
  std::string out = "#";
  for (const std::uint8_t byte : bytes) {
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 15];
  }
  return out;
}

std::optional<Color> hex(std::string_view text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  const std::size_t n = text.size();
  if (n != 4 && n != 7 && n != 9) return std::nullopt;
  int values[8] = {};
  for (std::size_t i = 1; i < n; ++i) {
    // A byte of a multi-byte character is no digit either, so such text is refused here.
    values[i - 1] = digit(text[i]);
    if (values[i - 1] < 0) return std::nullopt;
  }
  if (n == 4) return Color{linear(values[0] * 17), linear(values[1] * 17), linear(values[2] * 17), 1.0F};
  const auto pair = [&](int i) { return values[2 * i] * 16 + values[2 * i + 1]; };
  const float alpha = n == 9 ? static_cast<float>(pair(3)) / 255.0F : 1.0F;
  return Color{linear(pair(0)), linear(pair(1)), linear(pair(2)), alpha};
}

Color oklcha(float lightness, float chroma, float hue, float alpha) {
  const float radians = hue * 0.017453292F;
  const auto rgb =
      kivra_motion::value::oklab_to_linear(lightness, chroma * std::cos(radians), chroma * std::sin(radians));
  return {unit(rgb[0]), unit(rgb[1]), unit(rgb[2]), unit(alpha)};
}

Color oklch(float lightness, float chroma, float hue) { return oklcha(lightness, chroma, hue, 1.0F); }

}  // namespace kivra::color

namespace kivra_motion::value {

void Animatable<kivra::color::Color>::write_lanes(const kivra::color::Color& c, std::span<float> out) {
  require_lanes(out.size(), 4, false);
  const auto lab = linear_to_oklab(c.r, c.g, c.b);
  out[0] = lab[0] * c.a;
  out[1] = lab[1] * c.a;
  out[2] = lab[2] * c.a;
  out[3] = c.a;
}

kivra::color::Color Animatable<kivra::color::Color>::read_lanes(std::span<const float> in) {
  require_lanes(in.size(), 4, true);
  const float alpha = std::clamp(in[3], 0.0F, 1.0F);
  if (alpha <= 0.000001F) return {};
  const auto rgb = oklab_to_linear(in[0] / alpha, in[1] / alpha, in[2] / alpha);
  return {std::clamp(rgb[0], 0.0F, 1.0F), std::clamp(rgb[1], 0.0F, 1.0F), std::clamp(rgb[2], 0.0F, 1.0F), alpha};
}

}  // namespace kivra_motion::value
