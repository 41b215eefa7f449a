#include "macos_kivra/hud_placement.hpp"

#include <algorithm>
#include <mutex>

#include "kivra/platform/window_helpers.hpp"

namespace tavrin::kivra_hud::placement {

namespace {

constexpr float kHalfWindow = 64;  // half the window's 128 points
constexpr float kPretendNotch = 185;

struct AnchorSlot {
  std::mutex mutex;
  HudAnchor anchor;
};
AnchorSlot& slot() {
  static AnchorSlot s;
  return s;
}

}  // namespace

Outcome place(const ScreenInfo& s, const dot_scope::Tuning& tuning, std::uint8_t preference, bool notch_indicator) {
  const std::uint8_t pref = preference == 1 || preference == 2 ? preference : 0;
  const float usable_top = s.vy + s.vh;
  if (pref == 2) {
    return {std::nullopt, {true, true, s.x + s.w / 2, s.top_edge - (std::min(usable_top, s.y + s.h - s.t) - 6)}};
  }
  float left_area = s.left_area, right_area = s.right_area, t = s.t;
  const float k = s.k > 0 ? s.k : 24;
  const float menu_area = (s.y + s.h) - usable_top;
  const float menu_height = std::max(std::max(t, k), std::min(menu_area, k + 16));
  if (tuning.pretend_notch && (s.w - left_area <= right_area || right_area <= 0 || t <= 0 || left_area <= 0)) {
    left_area = right_area = (s.w - kPretendNotch) / 2;
    t = menu_height;
  }
  const float n = s.w - left_area - right_area;
  const bool notch = left_area > 0 && right_area > 0 && t > 0 && n > 0;

  Placed p;
  float centre = s.x + s.w / 2;
  bool tight = false;
  using Style = dot_scope::Placement;
  if (pref == 0 && notch_indicator && notch) {
    centre = s.x + left_area + n / 2;
    p.top = s.y + s.h;
    p.graphic_offset = t / 2 - kHalfWindow;
    p.notch_width = n, p.notch_height = t;
    p.island_width = std::min(n + 68, 318.0f);
    p.kind = 1;
    p.raised = 1;
  } else if (tuning.placement == Style::below) {
    p.top = pref == 1 ? s.vy + 24 + 13 + kHalfWindow : std::min(usable_top, s.y + s.h - t) - 6 - 13 + kHalfWindow;
    tight = true;
  } else if (tuning.placement == Style::notch && notch) {
    centre = s.x + left_area + n / 2;
    p.top = s.y + s.h;
    p.island_width = std::min(n + 2 * std::max(tuning.island_spread, 0.0f), 318.0f);
    p.notch_width = n, p.notch_height = t;
    p.graphic_offset = t + 7 + 13 - kHalfWindow;
    p.kind = 0;
    p.raised = 1;
  } else {
    p.scale = std::min((menu_height - 6) / 26, 1.0f);
    p.graphic_offset = menu_height / 2 - kHalfWindow;
    p.top = s.y + s.h;
    tight = true;
    p.raised = 1;
    if (notch) {
      centre = s.x + left_area + n + 150;
      p.anchor_offset = -140;
    }
  }
  // X11 keeps no window above the top panel or below the screen's bottom, so the window moves
  // into the screen and the graphic's offset takes the difference: the pill stays where it was.
  const float screen_top = s.y + s.h;
  if (p.top > screen_top) {
    p.graphic_offset -= p.top - screen_top;
    p.top = screen_top;
  }
  if (p.kind == 2 && p.raised == 0 && p.top > usable_top) {
    p.graphic_offset -= p.top - usable_top;
    p.top = usable_top;
  }
  if (p.top - 2 * kHalfWindow < s.vy) {
    p.graphic_offset += s.vy - (p.top - 2 * kHalfWindow);
    p.top = s.vy + 2 * kHalfWindow;
  }
  p.left = centre - 160;

  const float c = p.top - kHalfWindow - p.graphic_offset;
  const float half = 13 * p.scale;
  const float pill_top = c + half;
  const float pill_bottom = c - half - (tight ? 0 : 7);
  const bool upper = (pill_top + pill_bottom) / 2 >= s.y + s.h / 2;
  const float anchor_y = upper ? pill_bottom - 6 : pill_top + 6;
  return {p, {true, upper, centre + p.anchor_offset, s.top_edge - anchor_y}};
}

std::optional<ScreenInfo> screen_under_pointer() {
  namespace wh = kivra::platform::x11;
  const auto screens = wh::screens();
  if (screens.empty()) return std::nullopt;
  const auto pointer = wh::pointer();
  const wh::ScreenInfo* chosen = &screens.front();
  for (const auto& candidate : screens) {
    const auto& b = candidate.bounds;
    if (pointer && pointer->first >= b.x && pointer->first < b.x + b.width && pointer->second >= b.y &&
        pointer->second < b.y + b.height) {
      chosen = &candidate;
      break;
    }
  }
  // Bottom-left coordinates with the primary screen's bottom at 0.
  const double primary_bottom = screens.front().bounds.y + screens.front().bounds.height;
  const auto& b = chosen->bounds;
  const auto& u = chosen->usable;
  ScreenInfo s;
  s.x = static_cast<float>(b.x);
  s.y = static_cast<float>(primary_bottom - (b.y + b.height));
  s.w = static_cast<float>(b.width);
  s.h = static_cast<float>(b.height);
  s.vx = static_cast<float>(u.x);
  s.vy = static_cast<float>(primary_bottom - (u.y + u.height));
  s.vw = static_cast<float>(u.width);
  s.vh = static_cast<float>(u.height);
  // The top panel takes the place of the menu bar; no Linux display has a notch.
  s.k = static_cast<float>(u.y - b.y);
  s.top_edge = static_cast<float>(primary_bottom);
  s.display = chosen->display;
  return s;
}

HudAnchor anchor() {
  const std::lock_guard lock(slot().mutex);
  return slot().anchor;
}

void publish(const HudAnchor& a) {
  const std::lock_guard lock(slot().mutex);
  slot().anchor = a;
}

}  // namespace tavrin::kivra_hud::placement
