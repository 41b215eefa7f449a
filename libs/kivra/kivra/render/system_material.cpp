#include "kivra/render/system_material.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/unicode_text.hpp"

namespace kivra::system_material {

Mode mode_of(std::optional<std::string_view> value) {
  if (!value) return Mode::standard;
  const std::string_view word = base::unicode::trim(*value);
  if (word == "legacy") return Mode::legacy;
  if (word == "unsynced") return Mode::unsynced;
  if (word == "0" || word == "off") return Mode::off;
  return Mode::standard;
}

Mode mode_from_env() {
  const char* value = std::getenv("KIVRA_SYSTEM_MATERIAL");
  return mode_of(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
}

float clamp_radius(std::array<float, 4> radii, float width, float height) {
  float largest = 0.0F;
  // std::max keeps its first argument for a NaN radius, so a NaN never wins.
  for (const float r : radii) largest = std::max(largest, r);
  const float cap = std::max(0.0F, std::min(width, height) * 0.5F);
  return std::clamp(largest, 0.0F, cap);
}

std::vector<std::optional<std::size_t>> match_views(std::span<const ExistingView> existing,
                                                    std::span<const WantedRegion> wanted) {
  std::vector<std::optional<std::size_t>> matched(wanted.size());
  std::vector<bool> taken(existing.size(), false);
  const auto take = [&](std::size_t region, auto&& fits) {
    for (std::size_t v = 0; v < existing.size(); ++v) {
      if (!taken[v] && existing[v].kind == wanted[region].kind && fits(existing[v])) {
        taken[v] = true;
        matched[region] = v;
        return;
      }
    }
  };
  for (std::size_t r = 0; r < wanted.size(); ++r) {
    take(r, [&](const ExistingView& view) { return view.owned && view.element == wanted[r].element; });
  }
  for (std::size_t r = 0; r < wanted.size(); ++r) {
    if (!matched[r]) take(r, [](const ExistingView&) { return true; });
  }
  return matched;
}

}  // namespace kivra::system_material
