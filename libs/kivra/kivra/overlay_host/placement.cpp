#include "kivra/overlay_host/placement.hpp"

#include <cmath>
#include <variant>

#include "base/panic.hpp"

namespace kivra::overlay::placement {

namespace {

// Halves away from zero, to a signed 32-bit integer.
std::int32_t round_px(double v) { return static_cast<std::int32_t>(std::lround(v)); }

float at_least_one(float v) { return std::isnan(v) ? 1.0F : std::max(v, 1.0F); }

}  // namespace

std::optional<std::size_t> monitor(const std::vector<window::Monitor>& monitors, std::optional<std::size_t> primary,
                                   const Placement& placement) {
  if (monitors.empty()) return std::nullopt;
  std::optional<std::size_t> target;
  for (std::size_t i = 0; i < monitors.size() && !target; ++i) {
    if (const auto* m = std::get_if<Monitor>(&placement.screen); m && monitors[i].id == m->display) target = i;
    if (const auto* d = std::get_if<Display>(&placement.screen); d && !d->unmatched && monitors[i].id == d->id) {
      target = i;
    }
  }
  if (target) return target;
  if (primary && *primary < monitors.size()) return primary;
  return 0;
}

std::optional<std::pair<std::int32_t, std::int32_t>> position(const std::vector<window::Monitor>& monitors,
                                                              std::optional<std::size_t> primary,
                                                              const Layout& layout, const Placement& placement) {
  const auto index = monitor(monitors, primary, placement);
  if (!index) return std::nullopt;
  const window::Monitor& m = monitors[*index];
  const double s = m.scale;
  if (!std::isnormal(s) || s <= 0) base::fatal("an overlay's monitor has an invalid scale factor");
  // The window library reports monitors in pixels already: the origin needs no scaling.
  const std::int32_t ox = m.x;
  const std::int32_t oy = m.y;
  const auto W = static_cast<std::int32_t>(m.width);
  const auto H = static_cast<std::int32_t>(m.height);
  if (!placement.mode) {
    const std::int32_t w = round_px(s * layout.width);
    const std::int32_t h = round_px(s * layout.height);
    const std::int32_t ih = round_px(s * layout.horizontal_inset);
    const std::int32_t iv = round_px(s * layout.vertical_inset);
    std::int32_t x = 0;
    if (layout.align == 0) {
      x = ox + ih;
    } else if (layout.align == 1) {
      x = ox + (W - w) / 2;
    } else {
      x = ox + W - (w + ih);
    }
    const std::int32_t y = layout.bottom ? oy + H - (h + iv) : oy + iv;
    return std::pair{x, y};
  }
  float X = 0.0F;
  float Y = 0.0F;
  if (const auto* a = std::get_if<Anchored>(&*placement.mode)) {
    const auto Wp = static_cast<float>(m.width / s);
    const auto Hp = static_cast<float>(m.height / s);
    const float ew = at_least_one(layout.width);
    const float eh = at_least_one(layout.height);
    X = a->align == 0 ? a->horizontal : a->align == 1 ? (Wp - ew) * 0.5F : (Wp - ew) - a->horizontal;
    Y = a->bottom ? (Hp - eh) - a->vertical : a->vertical;
  } else if (const auto* at = std::get_if<At>(&*placement.mode)) {
    X = at->x;
    Y = at->y;
  }
  return std::pair{round_px(s * X) + ox, round_px(s * Y) + oy};
}

std::optional<std::pair<float, float>> resolved_size(const std::vector<window::Monitor>& monitors,
                                                     std::optional<std::size_t> primary, const Placement& placement,
                                                     std::pair<float, float> configured) {
  const auto index = monitor(monitors, primary, placement);
  if (!index) return std::nullopt;
  const window::Monitor& m = monitors[*index];
  if (placement.mode) {
    if (const auto* at = std::get_if<At>(&*placement.mode)) return std::pair{at_least_one(at->width), at_least_one(at->height)};
    if (std::holds_alternative<Fill>(*placement.mode)) {
      return std::pair{static_cast<float>(m.width / m.scale), static_cast<float>(m.height / m.scale)};
    }
  }
  return std::pair{at_least_one(configured.first), at_least_one(configured.second)};
}

}  // namespace kivra::overlay::placement
