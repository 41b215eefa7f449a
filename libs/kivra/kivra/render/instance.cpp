#include "kivra/render/instance.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

namespace kivra::render {

static_assert(offsetof(Instance, rect) == 0 && offsetof(Instance, radii) == 16 && offsetof(Instance, fill) == 32 &&
              offsetof(Instance, border) == 48 && offsetof(Instance, params) == 64 && offsetof(Instance, uv) == 80 &&
              offsetof(Instance, clip) == 96 && offsetof(Instance, fade) == 112);

std::uint16_t half_bits(float value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000U;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFU;
  if (magnitude > 0x7F800000U) return static_cast<std::uint16_t>(sign | 0x7E00U);  // NaN
  if (magnitude >= 0x477FF000U) return static_cast<std::uint16_t>(sign | 0x7C00U);  // rounds past 65504
  if (magnitude < 0x38800000U) {
    // Subnormal halves: shift the full mantissa down, rounding to nearest even.
    if (magnitude < 0x33000000U) return static_cast<std::uint16_t>(sign);
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x7FFFFFU) | 0x800000U;
    const std::uint32_t shift = 126 - exponent;  // to units of 2^-24, the smallest half
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1U << shift) - 1);
    const std::uint32_t midpoint = 1U << (shift - 1);
    if (rest > midpoint || (rest == midpoint && (half & 1U) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = ((magnitude - 0x38000000U) >> 13);
  const std::uint32_t rest = magnitude & 0x1FFFU;
  if (rest > 0x1000U || (rest == 0x1000U && (half & 1U) != 0)) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

std::uint32_t pack_clip_radii(const Vec4& clip, const Vec4& radii) {
  const float half = std::max(std::min(clip[2] - clip[0], clip[3] - clip[1]) * 0.5F, 0.0F);
  constexpr float kLargest = 3.6893486e19F;  // the largest float whose bits 29 and 30 are not both set
  std::array<float, 4> r{};
  std::array<float, 4> signed_r{};
  bool any_negative = false;
  for (std::size_t i = 0; i < 4; ++i) {
    r[i] = std::isnan(radii[i]) ? half : std::min(std::fabs(radii[i]), half);
    r[i] = std::min(r[i], kLargest);
    const bool negative = radii[i] < 0 && r[i] > 0;
    signed_r[i] = negative ? -r[i] : r[i];
    any_negative = any_negative || negative;
  }
  if (signed_r[0] == signed_r[1] && signed_r[1] == signed_r[2] && signed_r[2] == signed_r[3]) {
    return r[0] == 0.0F ? 0U : std::bit_cast<std::uint32_t>(signed_r[0]);
  }
  const float largest = *std::max_element(r.begin(), r.end());
  const bool coarse = largest > 63.5F;
  const float unit = coarse ? 2.0F : 0.5F;
  std::uint32_t word = (1U << 29) | (1U << 30);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto count = static_cast<std::uint32_t>(std::min(std::round(r[i] / unit), 127.0F));
    word |= count << (7 * i);
  }
  if (coarse) word |= 1U << 28;
  if (any_negative) word |= 1U << 31;
  return word;
}

std::array<std::uint32_t, 4> pack_fade(const Vec4& widths, const Vec4& ramp, const Vec4& clip) {
  const std::array<float, 4> inside{clip[0] - ramp[0], clip[1] - ramp[1], ramp[2] - clip[2], ramp[3] - clip[3]};
  std::uint32_t fractions = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const float w = widths[i];
    if (w == 0.0F || std::isnan(w)) continue;
    const float d = inside[i] / std::fabs(w);
    const std::uint32_t byte = std::isnan(d) ? 0U : static_cast<std::uint32_t>(std::floor(std::clamp(d, 0.0F, 1.0F) * 255.0F + 0.5F));
    fractions |= byte << (8 * i);
  }
  auto h = [&](std::size_t i) -> std::uint32_t { return half_bits(std::clamp(widths[i], -65504.0F, 65504.0F)); };
  return {h(0) | (h(1) << 16), h(2) | (h(3) << 16), fractions, 0U};
}

Instance Instance::begin_layer(const Vec4& rect, const Vec4& clip, const LayerStyle& style) {
  Instance out;
  out.rect = rect;
  out.fill = {0, 0, 0, std::clamp(style.opacity, 0.0F, 1.0F)};
  if (!(style.opacity > 0.0F)) out.fill[3] = 0.0F;
  out.params = {style.additive ? 1.0F : 0.0F, 8.0F, std::clamp(style.blur, 0.0F, 64.0F), 0.0F};
  out.clip = clip;
  const float c = style.corner_radius;
  out.fade = {0, 0, 0, pack_clip_radii(clip, {c, c, c, c})};
  return out;
}

void Instance::round_clip_corners(Instance& record, const Vec4& radii) {
  record.fade[3] = pack_clip_radii(record.clip, radii);
}

Instance end_layer() {
  Instance out;
  out.params[1] = 9.0F;
  return out;
}

namespace {
bool unclipped(const Vec4& clip, const std::array<std::uint32_t, 4>& fade) {
  return clip == kNoClip && fade == std::array<std::uint32_t, 4>{};
}
}  // namespace

void end_layer(std::vector<Instance>& records, std::span<ScopeEffect> effects, std::vector<std::uint32_t>& ids,
               std::size_t begin, std::size_t first_effect) {
  const std::size_t children = records.size() - begin - 1;
  const std::size_t opened = effects.size() > first_effect ? effects.size() - first_effect : 0;
  auto keep = [&] {
    records.push_back(end_layer());
    if (ids.size() > begin) ids.push_back(ids[begin]);
  };
  const Instance& scope = records[begin];
  const float opacity = scope.fill[3];
  const std::size_t total = children + opened;
  bool fold = total < 2 && scope.params[0] == 0.0F && scope.params[2] == 0.0F && scope.params[3] == 0.0F;
  if (fold && total == 1 && scope.border[1] != 0.0F) fold = false;
  if (fold && children == 1 && records[begin + 1].params[1] == 12.0F && opacity != 1.0F) fold = false;
  bool takes_clip = false;
  if (fold) {
    const bool child_unclipped =
        total == 0 || (children == 1 ? unclipped(records[begin + 1].clip, records[begin + 1].fade)
                                     : unclipped(effects[first_effect].clip, effects[first_effect].fade));
    takes_clip = child_unclipped && scope.fade[3] == 0;
    fold = takes_clip || unclipped(scope.clip, scope.fade);
  }
  if (!fold) {
    keep();
    return;
  }
  if (children == 1) {
    Instance& child = records[begin + 1];
    if (takes_clip) {
      child.clip = scope.clip;
      child.fade = scope.fade;
    }
    for (float& c : child.fill) c *= opacity;
    for (float& c : child.border) c *= opacity;
    if (child.params[1] == 4.0F) {
      for (float& c : child.uv) c *= opacity;
    }
  } else if (opened == 1) {
    ScopeEffect& effect = effects[first_effect];
    if (takes_clip) {
      effect.clip = scope.clip;
      effect.fade = scope.fade;
    }
    effect.opacity *= opacity;
    if (effect.depth > 0) --effect.depth;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(begin));
  if (ids.size() > begin) ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(begin));
}

}  // namespace kivra::render
