#include "kivra_kit/scroll_bar.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kivra_kit::scroll_bar {

namespace {

// max and min that ignore a NaN operand.
float fmax(float a, float b) { return std::fmax(a, b); }
float fmin(float a, float b) { return std::fmin(a, b); }

using Registry = std::map<std::pair<std::uint64_t, std::string>, std::shared_ptr<Bar>>;
thread_local Registry registry;

}  // namespace

ScrollBarStyle ScrollBarStyle::neutral(bool dark) { return of(kit::Kit::neutral(dark)); }
ScrollBarStyle ScrollBarStyle::of(const kit::Kit& kit) { return {kit.border_base, kit.border_strong, 6, 10}; }

Geometry geometry(const kivra::el::layout_watch::ScrollPos& scroll, const ScrollBarStyle& style) {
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

float dragged_offset(const kivra::el::layout_watch::ScrollPos& scroll, const ScrollBarStyle& style, float y,
                     float grab) {
  const Geometry g = geometry(scroll, style);
  const float room = g.travel - g.thumb_length;
  if (!(room > 0)) return scroll.y;
  return std::clamp(scroll.max_y * (y - grab) / room, 0.0F, scroll.max_y);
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
  const std::shared_ptr<Bar> state = bar(0, key);
  state->style = ScrollBarStyle::of(kit);
  const ScrollBarStyle& style = *state->style;
  const Geometry g = geometry(state->scroll, style);
  const bool wide = state->hovered || state->dragging;
  const float current = wide ? style.hover_width : style.width;
  std::move(content).key(content_key);
  kivra::el::El thumb = kivra::el::group()
                            .key("thumb")
                            .absolute(g.w - current, 0)
                            .size(current, g.thumb_length)
                            .radius(g.w / 2)
                            .bg(wide ? style.hover_color : style.color);
  kivra::el::El slot = kivra::el::group()
                           .key("thumb-slot")
                           .absolute(g.slot - 2 - g.w, g.thumb_offset)
                           .size(g.w, g.thumb_length)
                           .child(std::move(thumb));
  kivra::el::El track = kivra::el::group()
                            .key("scroll-bar")
                            .absolute(state->scroll.viewport_width - g.slot, 2)
                            .size(g.slot, g.scrollable ? g.track : 0)
                            .decorative()
                            .child(std::move(slot));
  return kivra::el::group().key(key).child(std::move(content)).child(std::move(track));
}

}  // namespace kivra_kit::scroll_bar
