#include "kivra/text/hidden_axes.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "kivra/text/sfnt_read.hpp"

namespace kivra::text::hidden_axes {

namespace {

using sfnt::fixed;
using sfnt::u16;
using sfnt::u32;

struct Candidate {
  float weight = 0;
  std::vector<float> values;
  float off_default = 0;
};

}  // namespace

std::optional<FontAxes> parse_fvar(std::span<const std::uint8_t> t) {
  if (t.size() < 16) return std::nullopt;
  const std::size_t axes_at = u16(t, 4);
  const std::size_t axis_count = u16(t, 8), axis_size = u16(t, 10);
  const std::size_t instance_count = u16(t, 12), instance_size = u16(t, 14);
  if (axis_size < 20 || instance_size < 4 + 4 * axis_count) return std::nullopt;
  const std::size_t instances_at = axes_at + axis_count * axis_size;
  if (instances_at > t.size() || instance_count * instance_size > t.size() - instances_at) return std::nullopt;
  FontAxes out;
  for (std::size_t a = 0; a < axis_count; ++a) {
    const std::size_t at = axes_at + a * axis_size;
    out.axes.push_back({u32(t, at), fixed(t, at + 8), (u16(t, at + 16) & 1U) != 0});
  }
  for (std::size_t i = 0; i < instance_count; ++i) {
    const std::size_t at = instances_at + i * instance_size + 4;
    std::vector<float> coords(axis_count);
    for (std::size_t a = 0; a < axis_count; ++a) coords[a] = fixed(t, at + 4 * a);
    out.instances.push_back(std::move(coords));
  }
  return out;
}

std::vector<engine::Variation> hidden_axes(const FontAxes& font, float weight) {
  const std::uint32_t wght = engine::tag("wght");
  const auto weight_axis = std::find_if(font.axes.begin(), font.axes.end(), [&](const Axis& a) { return a.tag == wght; });
  if (weight_axis == font.axes.end()) return {};
  const auto w_index = static_cast<std::size_t>(weight_axis - font.axes.begin());
  std::vector<std::size_t> hidden;
  for (std::size_t a = 0; a < font.axes.size(); ++a) {
    if (a != w_index && font.axes[a].hidden) hidden.push_back(a);
  }
  if (hidden.empty()) return {};
  auto candidates_of = [&](bool only_plain) {
    std::vector<Candidate> out;
    for (const auto& coords : font.instances) {
      if (coords.size() < font.axes.size()) continue;
      if (only_plain) {
        bool plain = true;
        for (std::size_t a = 0; a < font.axes.size(); ++a) {
          if (a == w_index || font.axes[a].hidden) continue;
          plain = plain && std::abs(coords[a] - font.axes[a].default_value) < 0.001F;
        }
        if (!plain) continue;
      }
      Candidate c;
      c.weight = coords[w_index];
      for (std::size_t a : hidden) {
        c.values.push_back(coords[a]);
        c.off_default += std::abs(coords[a] - font.axes[a].default_value);
      }
      out.push_back(std::move(c));
    }
    return out;
  };
  std::vector<Candidate> candidates = candidates_of(true);
  if (candidates.empty()) candidates = candidates_of(false);
  if (candidates.empty()) return {};
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const auto order = std::strong_order(a.weight, b.weight);
    if (order != 0) return order < 0;
    return a.off_default < b.off_default;
  });
  std::vector<Candidate> kept;
  for (auto& c : candidates) {
    if (kept.empty() || std::strong_order(kept.back().weight, c.weight) != 0) kept.push_back(std::move(c));
  }
  std::vector<float> values;
  if (weight <= kept.front().weight) {
    values = kept.front().values;
  } else if (weight >= kept.back().weight) {
    values = kept.back().values;
  } else {
    std::size_t i = 0;
    while (kept[i].weight < weight) ++i;
    const Candidate& a = kept[i - 1];
    const Candidate& b = kept[i];
    const float t = (weight - a.weight) / (b.weight - a.weight);
    for (std::size_t k = 0; k < std::min(a.values.size(), b.values.size()); ++k) {
      values.push_back(a.values[k] + t * (b.values[k] - a.values[k]));
    }
  }
  std::vector<engine::Variation> out;
  for (std::size_t k = 0; k < hidden.size() && k < values.size(); ++k) {
    const Axis& axis = font.axes[hidden[k]];
    if (std::abs(values[k] - axis.default_value) >= 0.001F) out.push_back({axis.tag, values[k]});
  }
  return out;
}

}  // namespace kivra::text::hidden_axes
