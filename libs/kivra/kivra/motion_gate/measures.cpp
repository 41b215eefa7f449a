#include <algorithm>
#include <cmath>

#include "kivra/motion_gate/check.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::motion_gate::check {

std::optional<float> Recording::threshold(std::string_view name) const {
  const auto found = std::ranges::find(thresholds, name, &Threshold::name);
  if (found == thresholds.end()) return std::nullopt;
  return found->value;
}

namespace paint {

namespace {

constexpr float kUnit = 0.11313708F;

// The Okhsl lightness toe.
float toe(float l) {
  constexpr float k1 = 0.206F;
  constexpr float k3 = 1.1708738F;
  constexpr float four_k2_k3 = 0.14050485F;
  const float x = k3 * l - k1;
  return 0.5F * (x + std::sqrt(std::max(x * x + four_k2_k3 * l, 0.0F)));
}

// One conversion with its lightness toe and its a and b scaled to match.
std::array<float, 3> toed(float r, float g, float b) {
  const std::array<float, 3> lab = kivra_motion::value::linear_to_oklab(r, g, b);
  const float l = toe(lab[0]);
  const float k = lab[0] > 1e-4F ? l / lab[0] : 0.0F;
  return {l, lab[1] * k, lab[2] * k};
}

}  // namespace

Lab lab(const std::array<float, 3>& rgb, float alpha) {
  const float w = 1.0F - alpha;
  const auto black = toed(rgb[0] * alpha, rgb[1] * alpha, rgb[2] * alpha);
  const auto white = toed(rgb[0] * alpha + w, rgb[1] * alpha + w, rgb[2] * alpha + w);
  return {black[0] / kUnit, black[1] / kUnit, black[2] / kUnit, white[0] / kUnit, white[1] / kUnit, white[2] / kUnit};
}

Lab gradient_lab(const Paint& p) {
  const Lab first = lab(p.gradient_first, p.gradient_first_alpha);
  const Lab last = lab(p.gradient_last, p.gradient_last_alpha);
  Lab out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (first[i] + last[i]) * 0.5F;
  return out;
}

float size_weight(const Rect& rect) {
  const auto side = [](float v) { return std::isnan(v) ? 0.0F : std::max(v, 0.0F); };
  const float area = side(rect[2]) * side(rect[3]);
  if (area < 16.0F) return 0.0F;
  return std::clamp(std::pow(area / 1600.0F, 0.25F), 0.5F, 2.5F);
}

}  // namespace paint

namespace raster {

void pack_oklab(std::span<const std::array<float, 4>> colours, std::vector<PackedLab>& out) {
  const auto word = [](float v) {
    return static_cast<std::int16_t>(std::clamp(std::round(v * 8192.0F), -32767.0F, 32767.0F));
  };
  for (const std::array<float, 4>& c : colours) {
    const std::array<float, 3> lab = kivra_motion::value::linear_to_oklab(c[0], c[1], c[2]);
    out.push_back(PackedLab{word(lab[0]), word(lab[1]), word(lab[2])});
  }
}

}  // namespace raster

namespace painted {

std::optional<SolidSurface> solid_surface(const Recording& recording, std::uint64_t frame, std::uint64_t position,
                                          const Track& track) {
  const auto sample = std::ranges::lower_bound(track.samples, frame, {}, &std::pair<std::uint64_t, Snap>::first);
  if (sample == track.samples.end() || sample->first != frame) return std::nullopt;
  const auto at = static_cast<std::size_t>(sample - track.samples.begin());
  if (at >= track.paints.size() || !track.paints[at]) return std::nullopt;
  const paint::Paint& p = *track.paints[at];
  const Snap& s = sample->second;
  const float o = s.opacity;
  if (!(o > 0.02F)) return std::nullopt;
  const Rect& r = s.rect;
  const float left = std::max(r[0], 0.0F);
  const float top = std::max(r[1], 0.0F);
  const float right = std::min(r[0] + r[2], recording.width);
  const float bottom = std::min(r[1] + r[3], recording.height);
  if (std::max(right - left, 0.0F) * std::max(bottom - top, 0.0F) < 1.0F) return std::nullopt;
  const std::optional<float> faint = recording.threshold("faint");
  if (!faint || o < *faint || o < 0.5F) return std::nullopt;
  if ((s.flags & 0b1101U) != 0) return std::nullopt;
  if (!(p.fill_alpha > 0.6F || p.gradient_first_alpha > 0.6F || p.image)) return std::nullopt;
  if (std::max(r[2], 0.0F) * std::max(r[3], 0.0F) < 64.0F) return std::nullopt;
  return SolidSurface{position, p.node, r};
}

}  // namespace painted

}  // namespace kivra::motion_gate::check
