#include "kivra_kit/scroll_bar.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/platform/scroll_bars.hpp"
#include "kivra/runtime/scroll/scroll_watch.hpp"

namespace kivra_kit::scroll_bar {

namespace {

using kivra::el::layout_watch::ScrollPos;
using namespace std::chrono_literals;

// max and min that ignore a NaN operand.
float fmax(float a, float b) { return std::fmax(a, b); }
float fmin(float a, float b) { return std::fmin(a, b); }

constexpr double kHeld = std::numeric_limits<double>::infinity();
// The overlay bar's fade, and how long after it starts a later report may fade it again.
constexpr auto kFade = 750ms;
constexpr double kFadeRecent = 1.1;
// How long a content-size change keeps animating the thumb.
constexpr double kSettle = 0.5;
// A held track click pages again after the first delay, then after the second.
constexpr kivra::el::tx::Duration kFirstRepeat{0, 300'000'000};
constexpr kivra::el::tx::Duration kNextRepeat{0, 60'000'000};

using Registry = std::map<std::pair<std::uint64_t, std::string>, std::shared_ptr<Bar>>;
thread_local Registry registry;

// The rectangles the three frame sources take for a report and a style.
Rect track_rect(const ScrollPos& s, const Geometry& g) {
  return {s.viewport_width - g.slot, 2, g.slot, g.scrollable ? g.track : 0};
}
Rect slot_rect(const Geometry& g) { return {g.slot - 2 - g.w, g.thumb_offset, g.w, g.thumb_length}; }
Rect thumb_rect(const Geometry& g, float current, float length) { return {g.w - current, 0, current, length}; }

}  // namespace

ScrollBarStyle ScrollBarStyle::neutral(bool dark) { return of(kit::Kit::neutral(dark)); }
ScrollBarStyle ScrollBarStyle::of(const kit::Kit& kit) { return {kit.border_base, kit.border_strong, 6, 10}; }

Geometry geometry(const ScrollPos& scroll, const ScrollBarStyle& style) {
  Geometry g;
  const float viewport = scroll.viewport_height;
  const float overflow = scroll.max_y;
  g.track = viewport - 4;
  g.travel = fmax(g.track, 0);
  g.scrollable = overflow > 0.5F && g.track >= 24;
  if (g.scrollable) {
    g.thumb_length = fmin(fmax(g.travel * viewport / fmax(overflow + viewport, 1), 24), g.travel);
    g.thumb_offset = overflow > 0 ? (g.travel - g.thumb_length) * std::clamp(scroll.y / overflow, 0.0F, 1.0F) : 0;
  }
  g.w = fmax(style.width, style.hover_width);
  g.slot = fmax(g.w + 4, 14);
  return g;
}

float dragged_offset(const ScrollPos& scroll, const ScrollBarStyle& style, float y, float grab) {
  const Geometry g = geometry(scroll, style);
  const float room = g.travel - g.thumb_length;
  if (!(room > 0)) return scroll.y;
  return std::clamp(scroll.max_y * (y - grab) / room, 0.0F, scroll.max_y);
}

ScrollBarStyle Bar::style_or_neutral() const { return style ? *style : ScrollBarStyle::neutral(true); }

float Bar::held_thumb_length() const {
  return kivra::live::decode_lanes(thumb_source.source()->value.load(std::memory_order_acquire))[3];
}

void Bar::use_style(const ScrollBarStyle& next) {
  const bool known = style.has_value();
  const std::optional<ScrollBarStyle> before = std::exchange(style, next);
  if (known && *before == next) return;
  const Geometry g = geometry(scroll, next);
  const bool wide = hovered || dragging;
  color_source.snap(wide ? next.hover_color : next.color);
  track_source.snap(track_rect(scroll, g));
  slot_source.snap(slot_rect(g));
  thumb_source.snap(thumb_rect(g, wide ? next.hover_width : next.width, g.thumb_length));
}

void Bar::fade() {
  opacity_source.animate(1.0F, 0.0F, kFade);
  hide_at = now + kFadeRecent;
}

void Bar::restyle() {
  const ScrollBarStyle s = style_or_neutral();
  const Geometry g = geometry(scroll, s);
  const bool wide = hovered || dragging;
  thumb_source.set(thumb_rect(g, wide ? s.hover_width : s.width, held_thumb_length()));
  color_source.set(wide ? s.hover_color : s.color);
}

void Bar::report(const ScrollPos& pos, bool overlay, const Frame& frame) {
  // 1. The report, with the viewport over the content size.
  const float old_overflow = scroll.max_y;
  const float old_viewport = scroll.viewport_height;
  scroll = pos;
  scroll.content_width = pos.viewport_width;
  scroll.content_height = pos.viewport_height;
  now = frame.now;
  const ScrollBarStyle s = style_or_neutral();
  const Geometry g = geometry(scroll, s);
  // 2. The track.
  track_source.set(track_rect(scroll, g));
  // 3. How the thumb moves: with the content it jumps; an unprompted change of the content's size
  // animates it for a while.
  const float dv = std::abs(old_viewport - scroll.viewport_height);
  const float dc = std::abs(old_overflow - scroll.max_y);
  bool animate = false;
  if (!(dv > 0.5F) && !frame.moved && !frame.busy && g.scrollable && mode >= 2 &&
      (dc > 0.5F || now < settle_until)) {
    animate = true;
    if (dc > 0.5F) settle_until = now + kSettle;
  }
  bool force = false;
  if (!animate && now < settle_until) {
    settle_until = -1;
    force = true;
  }
  // 4. The slot, then the thumb when its length changed.
  const auto write = [animate](const kivra::live::Live<Rect>& source, const Rect& r) {
    return animate ? source.set(r) : source.snap(r);
  };
  write(slot_source, slot_rect(g));
  if (force || held_thumb_length() != g.thumb_length) {
    write(thumb_source, thumb_rect(g, hovered || dragging ? s.hover_width : s.width, g.thumb_length));
  }
  // 5. Visibility.
  const std::uint8_t previous = mode;
  if (!g.scrollable) {
    if (!(mode == 1 && hide_at < 0)) {
      opacity_source.snap(1.0F);
      hide_at = -1;
      mode = 1;
    }
    return;
  }
  if (!overlay) {
    if (previous == 3 && !frame.busy) {
      opacity_source.set(1.0F);
    } else if (previous != 2) {
      opacity_source.snap(1.0F);
    }
    hide_at = -1;
    mode = 2;
    return;
  }
  mode = 3;
  if (dragging || near) {
    opacity_source.set(1.0F);
    hide_at = kHeld;
    return;
  }
  const auto recent_fade = [this] {
    if (now < hide_at) fade();
  };
  const bool moved = frame.moved;
  const bool busy = frame.busy;
  if (previous == 3) {
    if (moved) {
      busy ? recent_fade() : fade();
    } else if (busy && (dc > 0.5F || dv > 0.5F)) {
      recent_fade();
    }
  } else if (previous == 2) {
    if (moved && !busy) {
      fade();
    } else {
      busy ? opacity_source.snap(0.0F) : opacity_source.set(0.0F);
      hide_at = -1;
    }
  } else if (moved && !busy) {
    fade();
  } else {
    opacity_source.snap(0.0F);
    hide_at = -1;
  }
}

void Bar::pointer(std::optional<kivra::el::PointerEvent> at) {
  const ScrollBarStyle s = style_or_neutral();
  const Geometry g = geometry(scroll, s);
  const float width = scroll.viewport_width;
  const bool now_near = g.scrollable && at && 2 <= at->y && at->y <= g.track + 2 &&
                        width - fmax(g.w + 4, 20) <= at->x && at->x <= width;
  const bool now_hovered = now_near && at->x >= width - g.slot;
  if (now_hovered != hovered) {
    hovered = now_hovered;
    restyle();
  }
  if (near && !now_near && mode == 3 && !dragging) fade();
  if (!near && now_near && mode == 3) {
    opacity_source.set(1.0F);
    hide_at = kHeld;
  }
  near = now_near;
}

void Bar::drag(const std::string& path, bool jumps, kivra::el::Drag& event, kivra::el::tx::Tx& tx) {
  tx.local_only = true;
  const ScrollBarStyle s = style_or_neutral();
  const Geometry g = geometry(scroll, s);
  const bool was_dragging = dragging;
  if (!g.scrollable) {
    page_dir = 0;
    dragging = false;
    if (was_dragging) restyle();
    return;
  }
  // A held press comes back as a repeat without a position: it pages from where the pointer was.
  const bool repeat = tx.hold_tick;
  if (!repeat) pointer_y_ = event.y;
  const float y = pointer_y_;
  if (!repeat && event.phase == kivra::el::Drag::Up) {
    page_dir = 0;
    dragging = false;
    if (was_dragging) {
      restyle();
      if (mode == 3 && !near) fade();
    }
    return;
  }
  if (!repeat && event.phase == kivra::el::Drag::Down) {
    dragging = true;
    if (mode == 3) {
      opacity_source.set(1.0F);
      hide_at = kHeld;
    }
    restyle();
    page_dir = 0;
    if (g.thumb_offset <= y && y <= g.thumb_offset + g.thumb_length) {
      event.carry = y - g.thumb_offset;
    } else if (jumps != (tx.alternate_click || tx.modifiers.option)) {
      event.carry = g.thumb_length / 2;
    } else {
      page_dir = y < g.thumb_offset ? -1 : 1;
      tx.pages.push_back({path, page_dir});
      tx.hold_request = kFirstRepeat;
      return;
    }
  }
  if (page_dir != 0) {
    if (!repeat) return;
    tx.hold_request = kNextRepeat;
    const bool beyond = page_dir < 0 ? y < g.thumb_offset : y > g.thumb_offset + g.thumb_length;
    if (beyond) tx.pages.push_back({path, page_dir});
    return;
  }
  if (repeat) return;
  kivra::el::tx::ScrollRequest request;
  request.key = path;
  request.x = scroll.x;
  request.y = dragged_offset(scroll, s, y, event.carry);
  tx.scrolls.push_back(std::move(request));
}

std::shared_ptr<Bar> bar(std::uint64_t runtime, const std::string& key) {
  auto id = std::make_pair(runtime, key);
  if (const auto found = registry.find(id); found != registry.end()) return found->second;
  if (registry.size() > 255) registry.clear();
  auto fresh = std::make_shared<Bar>();
  registry.emplace(std::move(id), fresh);
  return fresh;
}

std::size_t registry_size() { return registry.size(); }

kivra::el::El scroll_bar(const kit::Kit& kit, const std::string& key, const std::string& content_key,
                         kivra::el::El content) {
  namespace prefs = kivra::platform::scroll_bars;
  using prefs::ShowScrollBars;
  // 1. The desktop's settings: "always" and "while scrolling" decide the overlay by themselves.
  const ShowScrollBars show = prefs::system_scroll_bars();
  const bool jumps = prefs::system_scroller_jumps();
  const bool overlay = show == ShowScrollBars::WhenScrolling ? true
                       : show == ShowScrollBars::Always      ? false
                                                             : prefs::system_scroller_overlay();
  // 2. and 3. The bar of this runtime and key, with the kit's style.
  const std::shared_ptr<Bar> state = bar(prefs::current_runtime_id(), key);
  state->use_style(ScrollBarStyle::of(kit));
  const Geometry g = geometry(state->scroll, *state->style);
  // 4. The scroll target.
  std::string path = key + "/" + content_key;
  // 5. The handlers.
  using namespace kivra::el::handler_kinds;
  std::move(content).key(content_key);
  auto watch = [state, overlay, earlier = content.handlers && content.handlers->rare
                                             ? content.handlers->rare->on_scroll
                                             : nullptr](const ScrollPos& pos) {
    if (earlier) (*earlier)(pos);
    const auto frame = kivra::runtime::scroll_watch::scroll_watch_state();
    // Moved is any offset change since the bar's last report, whoever made it (the watch's own
    // flag counts only the user's scrolling).
    const bool moved =
        frame.user || std::abs(pos.y - state->scroll.y) > 0.01F || std::abs(pos.x - state->scroll.x) > 0.01F;
    state->report(pos, overlay, Frame{moved, frame.frame, frame.time});
  };
  std::move(content).watch_scroll(std::make_shared<const std::function<void(const ScrollPos&)>>(std::move(watch)));
  // 6. The elements, bound to the bar's sources; the layout they get here is only where the
  // sources stood when the view was built.
  const auto bound = [](const kivra::Rc<kivra::live::Source>& source, kivra::live::Target target,
                        std::optional<std::pair<float, float>> transition,
                        std::optional<std::pair<float, float>> curve = std::nullopt) {
    return kivra::live::Bound{std::nullopt, source, transition, curve, target};
  };
  const std::pair<float, float> quick{0.12F, 0.0F};
  const Rect thumb_at = kivra::live::decode_lanes(state->thumb_source.source()->value.load());
  const Rect slot_at = kivra::live::decode_lanes(state->slot_source.source()->value.load());
  const Rect track_at = kivra::live::decode_lanes(state->track_source.source()->value.load());
  kivra::el::El thumb = kivra::el::group()
                            .key("thumb")
                            .absolute(thumb_at[0], thumb_at[1])
                            .size(thumb_at[2], thumb_at[3])
                            .radius(g.w / 2)
                            .bg(state->hovered || state->dragging ? state->style->hover_color : state->style->color)
                            .bind_live(bound(state->thumb_source.source(), kivra::live::Target::Frame, quick))
                            .bind_live(bound(state->color_source.source(), kivra::live::Target::Fill, quick));
  kivra::el::El slot = kivra::el::group()
                           .key("thumb-slot")
                           .absolute(slot_at[0], slot_at[1])
                           .size(slot_at[2], slot_at[3])
                           .bind_live(bound(state->slot_source.source(), kivra::live::Target::Frame, quick))
                           .child(std::move(thumb));
  kivra::el::El track =
      kivra::el::group()
          .key("scroll-bar")
          .absolute(track_at[0], track_at[1])
          .size(track_at[2], track_at[3])
          .bind_live(bound(state->track_source.source(), kivra::live::Target::Frame, std::nullopt))
          .bind_live(bound(state->opacity_source.source(), kivra::live::Target::Opacity, std::pair{0.14F, 0.0F},
                           std::pair{0.28F, 0.0F}))
          .on_drag(handler<void(States&, kivra::el::Drag&, Tx&)>(
              [state, path, jumps](States&, kivra::el::Drag& d, Tx& tx) { state->drag(path, jumps, d, tx); }))
          .decorative()
          .child(std::move(slot));
  // The pointer is followed on every move over the wrapper: a hover handler would hear only the
  // moves that make the wrapper the hover target, not those over its content's buttons and rows.
  return kivra::el::group()
      .key(key)
      .on_pointer_move_local(handler<void(States&, kivra::el::PointerEvent, Tx&)>(
          [state](States&, kivra::el::PointerEvent at, Tx& tx) {
            tx.local_only = true;
            state->pointer(at);
          }))
      .on_hover_change(handler<void(States&, bool, Tx&)>([state](States&, bool inside, Tx& tx) {
        tx.local_only = true;
        if (!inside) state->pointer(std::nullopt);
      }))
      .child(std::move(content))
      .child(std::move(track));
}

}  // namespace kivra_kit::scroll_bar
