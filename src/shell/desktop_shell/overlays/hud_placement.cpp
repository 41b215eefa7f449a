#include "desktop_shell/overlays/hud_placement.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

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

std::atomic<bool> g_suppressed{false};

struct LiveTextSlot {
  std::mutex mutex;
  std::optional<LiveTextLine> line;
  std::function<void(const std::optional<LiveTextLine>&)> wake;
};
LiveTextSlot& live_slot() {
  static LiveTextSlot s;
  return s;
}

bool shape_input_differs(const Placed& a, const Placed& b) {
  return a.kind != b.kind || a.notch_width != b.notch_width || a.notch_height != b.notch_height ||
         a.island_width != b.island_width;
}

}  // namespace

Outcome placement_on(const ScreenInfo& s, const dot_scope::Tuning& tuning, std::uint8_t preference, bool notch_indicator) {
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
  return screen_of(wh::screens(), wh::pointer());
}

std::optional<ScreenInfo> screen_of(const std::vector<kivra::platform::x11::ScreenInfo>& screens,
                                    std::optional<std::pair<double, double>> pointer) {
  namespace wh = kivra::platform::x11;
  if (screens.empty()) return std::nullopt;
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
  // No Linux display has a notch or a status bar the HUD fits into: t, L, R and k stay 0, so
  // the menu bar's 24-point fallback applies.
  s.top_edge = static_cast<float>(primary_bottom);
  s.display = chosen->display;
  return s;
}

bool place(HudWindow& window, bool& shown, const PlaceInput& input, kivra::overlay::OverlayHandleBase& overlay) {
  const std::uint8_t position = input.indicator_position;
  window.preference = position == 1 || position == 2 ? position : 0;
  bool reshaped = false;
  if (window.preference == 2) {
    set_live_text_suppressed(false);
    if (input.main_thread && input.screen) {
      publish(placement_on(*input.screen, input.tuning, 2, input.notch_indicator).anchor);
    }
    Placed off = window.placed.value_or(Placed{});
    off.raised = 2;
    window.placed = off;
    if (shown) {
      shown = false;
      overlay.hide();
    }
    return false;
  }
  if (input.main_thread && input.screen) {
    const ScreenInfo& screen = *input.screen;
    const Outcome out = placement_on(screen, input.tuning, window.preference, input.notch_indicator);
    publish(out.anchor);
    const Placed& p = *out.placed;
    if (window.placed != p) {
      if (!window.placed || window.placed->raised != p.raised) overlay.set_level(25 + p.raised);
      reshaped = !window.placed || shape_input_differs(*window.placed, p);
      window.placed = p;
    }
    // The overlay's spot is its window's top-left corner on the screen under the pointer; above
    // the screen's top edge when the pill sits just under it.
    overlay.place(kivra::overlay::placement::At{p.left - screen.x, screen.y + screen.h - p.top, 320, 128});
  }
  set_live_text_suppressed(!window.placed || window.placed->kind != 1);
  if (!shown) {
    shown = true;
    overlay.show();
  }
  return reshaped;
}

bool live_text_suppressed() { return g_suppressed.load(std::memory_order_acquire); }
void set_live_text_suppressed(bool suppressed) { g_suppressed.store(suppressed, std::memory_order_release); }

void live_text_line(const std::optional<LiveTextLine>& line) {
  std::optional<LiveTextLine> next = live_text_suppressed() ? std::nullopt : line;
  std::function<void(const std::optional<LiveTextLine>&)> wake;
  {
    auto& s = live_slot();
    const std::lock_guard lock(s.mutex);
    const bool none_after_none = !next && !s.line;
    s.line = next;
    if (none_after_none) return;
    wake = s.wake;
  }
  // Woken outside the lock: the overlay may read the slot from its wake.
  if (wake) wake(next);
}

std::optional<LiveTextLine> published_live_text() {
  auto& s = live_slot();
  const std::lock_guard lock(s.mutex);
  return s.line;
}

void set_live_text_wake(std::function<void(const std::optional<LiveTextLine>&)> wake) {
  auto& s = live_slot();
  const std::lock_guard lock(s.mutex);
  s.wake = std::move(wake);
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
