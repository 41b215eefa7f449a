// The painted channels and their measures: the Lab signature with which paints are compared
// perceptually over black and over white, the weight of a change by the size of what changed,
// the image vector, the printed values, and the test that picks out the opaque, full-size
// surfaces of a recorded frame.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::motion_gate::check {

namespace paint {

namespace {

constexpr float kUnit = 0.11313708F;

// The Okhsl lightness toe.
float toe(float l) {
  constexpr float k1 = 0.206F;
  constexpr float k3 = 1.1708738F;
  constexpr float four_k2_k3 = 0.14050485F;
  const float x = k3 * l - k1;
  return 0.5F * (x + std::sqrt(std::max(four_k2_k3 * l + x * x, 0.0F)));
}

// One conversion with its lightness toe and its a and b scaled to match.
std::array<float, 3> toed(float r, float g, float b) {
  const std::array<float, 3> lab = kivra_motion::value::linear_to_oklab(r, g, b);
  const float l = toe(lab[0]);
  const float k = lab[0] > 1e-4F ? l / lab[0] : 0.0F;
  return {l, lab[1] * k, lab[2] * k};
}

Measure scalar(float v) { return {v, 0, 0, 0, 0, 0}; }
float clamp0(float v) { return std::max(v, 0.0F); }

Measure m_fill(const Paint& p) { return lab(p.fill); }
Measure m_border(const Paint& p) { return lab(p.border); }
Measure m_text(const Paint& p) { return lab(p.text_color); }
Measure m_shadow(const Paint& p) { return lab(p.shadow); }
Measure m_gradient(const Paint& p) { return gradient_lab(p); }
Measure m_outline(const Paint& p) { return lab(p.outline); }
Measure m_radius(const Paint& p) { return scalar(p.radius / 3.0F); }
Measure m_border_width(const Paint& p) { return scalar(p.border_width); }
Measure m_blur(const Paint& p) { return scalar(p.blur * 0.5F); }
Measure m_backdrop(const Paint& p) { return scalar(p.backdrop_blur * 0.25F); }
Measure m_shadow_blur(const Paint& p) { return scalar(p.shadow_blur * 0.25F); }
Measure m_effect(const Paint& p) {
  if (!p.effect) return {};
  const auto& e = *p.effect;
  return {2 * e[0], 2 * e[1], 2 * e[2], 2 * e[3], 0, 2};
}
Measure m_image(const Paint& p) { return p.image ? image_vector(p.image->first, p.image->second) : Measure{}; }

float w_fill(const Paint&, float w, float h) { return area_weight(clamp0(w) * clamp0(h)); }
float w_border(const Paint& p, float w, float h) {
  return area_weight(6.0F * std::min(2.0F * (w + h) * std::max(p.border_width, 1.0F), w * h));
}
float w_text(const Paint&, float w, float h) { return area_weight(0.4F * clamp0(w) * clamp0(h)); }
float w_shadow(const Paint&, float w, float h) { return area_weight(0.5F * clamp0(w) * clamp0(h)); }
float w_outline(const Paint&, float w, float h) { return area_weight(6.0F * std::min(4.0F * (w + h), w * h)); }
float w_radius(const Paint& p, float, float) {
  const bool shows = p.fill[3] > 0.02F || (p.border_width > 0.0F && p.border[3] > 0.02F) || p.gradient[3] > 0.02F ||
                     p.backdrop_blur > 0.0F;
  return shows ? 1.0F : 0.0F;
}
float w_border_width(const Paint& p, float, float) { return p.border[3] > 0.05F ? 1.0F : 0.0F; }
float w_one(const Paint&, float, float) { return 1.0F; }
float w_shadow_blur(const Paint& p, float, float) { return p.shadow[3] > 0.05F ? 1.0F : 0.0F; }
float w_sized(const Paint&, float w, float h) { return clamp0(w) * clamp0(h) >= 16.0F ? 1.0F : 0.0F; }

// A channel that is not a number (a paint computed from one) reads as 0: casting NaN to an
// integer is undefined.
std::uint8_t byte(float v) {
  if (!(v > 0.0F)) return 0;
  return static_cast<std::uint8_t>(std::min(std::round(v * 255.0F), 255.0F));
}
float encode(float v) { return v <= 0.0031308F ? 12.92F * v : 1.055F * std::pow(v, 1.0F / 2.4F) - 0.055F; }

}  // namespace

Lab lab(const Colour& c) { return lab(std::array<float, 3>{c[0], c[1], c[2]}, c[3]); }

Lab lab(const std::array<float, 3>& rgb, float alpha) {
  const float w = 1.0F - alpha;
  const auto black = toed(rgb[0] * alpha, rgb[1] * alpha, rgb[2] * alpha);
  const auto white = toed(rgb[0] * alpha + w, rgb[1] * alpha + w, rgb[2] * alpha + w);
  return {black[0] / kUnit, black[1] / kUnit, black[2] / kUnit, white[0] / kUnit, white[1] / kUnit, white[2] / kUnit};
}

Lab gradient_lab(const Paint& p) {
  const Lab first = lab(p.gradient);
  const Lab last = lab(p.gradient_end);
  Lab out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (first[i] + last[i]) * 0.5F;
  return out;
}

float area_weight(float area) {
  if (!(area >= 16.0F)) return 0.0F;
  return std::clamp(std::pow(area / 1600.0F, 0.25F), 0.5F, 2.5F);
}

float size_weight(const Rect& rect) {
  const auto side = [](float v) { return std::isnan(v) ? 0.0F : std::max(v, 0.0F); };
  return area_weight(side(rect[2]) * side(rect[3]));
}

Measure image_vector(std::uint64_t i1, std::uint64_t i2) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
  std::uint64_t h = (i2 + 31 * i1) ^ 0x9e3779b97f4a7c15ULL;
  h ^= h >> 33;
  h *= kMul;
  Measure out{};
  for (std::size_t j = 0; j < out.size(); ++j) {
    if (j > 0) {
      std::uint64_t y = h ^ (h >> 29);
      y ^= y >> 33;
      h = y * kMul;
    }
    const float unit = static_cast<float>(h >> 40) * 0x1p-24F;
    out[j] = (unit * 2.0F - 1.0F) / 1.41F;
  }
  return out;
}

const std::array<Channel, 13> CHANNELS{{
    {"fill", &m_fill, &w_fill},
    {"border", &m_border, &w_border},
    {"text-color", &m_text, &w_text},
    {"shadow", &m_shadow, &w_shadow},
    {"gradient", &m_gradient, &w_fill},
    {"outline", &m_outline, &w_outline},
    {"radius", &m_radius, &w_radius},
    {"border-width", &m_border_width, &w_border_width},
    {"blur", &m_blur, &w_one},
    {"backdrop-blur", &m_backdrop, &w_one},
    {"shadow-blur", &m_shadow_blur, &w_shadow_blur},
    {"effect", &m_effect, &w_sized},
    {"image", &m_image, &w_sized},
}};

std::string colour_text(const Colour& c) {
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", byte(encode(c[0])), byte(encode(c[1])), byte(encode(c[2])), byte(c[3]));
}

std::string value(const Paint& p, std::string_view channel) {
  if (channel == "fill") return colour_text(p.fill);
  if (channel == "border") return colour_text(p.border);
  if (channel == "text-color") return colour_text(p.text_color);
  if (channel == "shadow") return colour_text(p.shadow);
  if (channel == "gradient") return colour_text(p.gradient);
  if (channel == "outline") return colour_text(p.outline);
  if (channel == "radius") return fmt::format("{:.1f}", p.radius);
  if (channel == "border-width") return fmt::format("{:.1f}", p.border_width);
  if (channel == "blur") return fmt::format("{:.1f}", p.blur);
  if (channel == "backdrop-blur") return fmt::format("{:.1f}", p.backdrop_blur);
  if (channel == "shadow-blur") return fmt::format("{:.1f}", p.shadow_blur);
  if (channel == "effect") {
    if (!p.effect) return "none";
    const auto& e = *p.effect;
    return fmt::format("[{:.2f} {:.2f} {:.2f} {:.2f}]", e[0], e[1], e[2], e[3]);
  }
  if (channel == "image") return p.image ? fmt::format("#{}.{}", p.image->first, p.image->second) : "none";
  if (channel == "z-order") return fmt::format("{}", p.z_order);
  return {};
}

std::uint16_t at_once(bool flag, std::optional<bool> choice) {
  const bool o = choice.value_or(flag);
  if (flag) return o ? 0x57b : 0x47b;
  return o ? 0x100 : 0;
}

}  // namespace paint

namespace painted {

std::optional<SolidSurface> solid_surface(const Recording& recording, std::uint64_t frame, std::uint64_t track_index,
                                          const Track& track) {
  const std::optional<std::size_t> at = sample_index(track, frame);
  if (!at) return std::nullopt;
  return solid_surface_of(recording, *at, track_index, track);
}

std::optional<SolidSurface> solid_surface_of(const Recording& recording, std::size_t at, std::uint64_t track_index,
                                             const Track& track) {
  if (at >= track.paints.size() || !track.paints[at]) return std::nullopt;
  const paint::Paint& p = *track.paints[at];
  const Snap& s = track.snaps[at].second;
  const float o = s.opacity;
  if (!(o > 0.02F)) return std::nullopt;
  if (visible_area(s, recording.view_w, recording.view_h) < 1.0F) return std::nullopt;
  static const float faint = limit("faint");
  if (o < faint || o < 0.5F) return std::nullopt;
  if ((s.flags & (kExiting | kCarried | kIntent)) != 0) return std::nullopt;
  if (!(p.fill[3] > 0.6F || p.gradient[3] > 0.6F || p.image)) return std::nullopt;
  const Rect& v = s.visible;
  if (std::max(v[2], 0.0F) * std::max(v[3], 0.0F) < 64.0F) return std::nullopt;
  return SolidSurface{track_index, p.z_order, v};
}

}  // namespace painted

namespace raster {}

}  // namespace kivra::motion_gate::check
