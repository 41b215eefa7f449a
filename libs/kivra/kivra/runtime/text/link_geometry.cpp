// Where the links and marks of a text stand in the window, which link a point is over, the states
// a text's links show, running a link's handlers (for a press or the keyboard's activation of the
// focused link), and the rectangle of named marks.

#include <algorithm>
#include <cmath>

#include "kivra/flight/selects.hpp"
#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/runtime/nodes/turn.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

namespace {

// Every line box of each span, from layout pixels to window points at `rect`.
template <class Span>
std::vector<links::Box> span_boxes(const std::vector<Span>& spans, const text::Layout& layout, const links::Elided& elision,
                                   std::size_t source_len, links::Point at, float pixel_scale, float zoom) {
  std::vector<links::Box> out;
  const std::size_t len = links::layout_len(elision, source_len);
  const float per = pixel_scale / std::max(zoom, 0.0001F);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto [start, end] = links::drawn(elision, spans[i].start, spans[i].end);
    for (const text::cursor::RangeBox& b : links::boxes(layout, len, start, end)) {
      out.emplace_back(i, Rect{static_cast<float>(b.x0) / per + at.x, static_cast<float>(b.top) / per + at.y,
                               static_cast<float>(b.x1) / per + at.x, static_cast<float>(b.bottom) / per + at.y});
    }
  }
  return out;
}

// The boxes of `spans` in node `n`'s laid-out text, drawn in `rect` at `zoom`.
template <class Spans>
std::vector<links::Box> boxes_in_node(const RuntimeCore& r, std::uint32_t n, const Spans& spans, const Rect& rect, float zoom) {
  const el::text_spec::TextSpec& spec = *r.arena().nodes[n].text;
  const text::Layout& layout = *r.layout().text_layouts[n];
  const float s = r.window().pixel_scale > 0.0F ? r.window().pixel_scale : 1.0F;
  const auto inset = [&](int i) { return n < r.layout().layouts.size() ? r.layout().layouts[n].insets[i] : 0.0F; };
  const float padding[3] = {inset(0), inset(1), inset(2)};
  const links::Elided elision = n < r.layout().text_elisions.size() ? r.layout().text_elisions[n] : std::nullopt;
  return span_boxes(spans, layout, elision, spec.source_text().size(), links::origin(spec, padding, layout.width(), rect, s, zoom),
                    s, zoom);
}

}  // namespace

std::vector<links::Box> RuntimeCore::link_boxes(std::uint32_t n, const Rect& rect) const {
  if (!arena_.nodes[n].text || arena_.nodes[n].text->links.empty() || n >= layout_.text_layouts.size() || !layout_.text_layouts[n]) return {};
  return boxes_in_node(*this, n, arena_.nodes[n].text->links, rect, TextSteps::node_zoom(*this, n));
}

float TextSteps::node_zoom(const RuntimeCore& rt, std::uint32_t n) {
  const float zoom = n < rt.arena_.inherited.size() ? rt.arena_.inherited[n].zoom : 1.0F;
  return std::isfinite(zoom) && zoom > 0.0F ? zoom : 1.0F;
}

Rect TextSteps::visible_part(const RuntimeCore& rt, std::uint32_t n, const Rect& rect) {
  Rect out = rect;
  if (rt.arena_.nodes[n].parented() && rt.arena_.nodes[n].parent < rt.arena_.inherited.size()) {
    out = types::input_part(rect, rt.arena_.inherited[rt.arena_.nodes[n].parent], rt.window_.pixel_scale);
  }
  out.x1 = std::fmax(out.x1, out.x0);
  out.y1 = std::fmax(out.y1, out.y0);
  return out;
}

std::vector<links::Box> TextSteps::highlight_boxes(const RuntimeCore& rt, std::uint32_t n, const Rect& rect, float zoom) {
  if (!rt.arena_.nodes[n].text || !rt.arena_.nodes[n].text->extras || n >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[n]) return {};
  return boxes_in_node(rt, n, rt.arena_.nodes[n].text->extras->highlights, rect, zoom);
}

std::pair<Rect, action::Point> TextSteps::point_in_node(const RuntimeCore& rt, std::uint32_t n, float x, float y) {
  // Inside a turned layer the node was drawn unturned into the layer, so its own box and the
  // point taken back through the turn meet where the user sees them.
  const std::uint32_t ref = n < rt.arena_.inherited.size() ? rt.arena_.inherited[n].turn : 0;
  if (ref != 0 && ref <= rt.paint_.paint_scratch.turns.size() && n < rt.paint_.paint_scratch.unturned.size()) {
    const float k = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
    const auto [lx, ly] = rt.paint_.paint_scratch.turns[ref - 1].unturned(x * k, y * k);
    return {rt.paint_.paint_scratch.unturned[n], action::Point{lx / k, ly / k}};
  }
  return {rt.drawn_rect(n), action::Point{x, y}};
}

std::optional<std::size_t> TextSteps::link_at(const RuntimeCore& rt, std::uint32_t n, float x, float y) {
  if (!rt.arena_.nodes[n].text || rt.arena_.nodes[n].text->links.empty()) return std::nullopt;
  const auto [rect, at] = TextSteps::point_in_node(rt, n, x, y);
  for (const auto& [index, box] : rt.link_boxes(n, rect)) {
    if (box.x0 <= at.x && at.x < box.x1 && box.y0 <= at.y && at.y < box.y1) return index;
  }
  return std::nullopt;
}

links::LinkStates TextSteps::link_states(const RuntimeCore& rt, std::uint32_t n) {
  links::LinkStates out;
  const Rc<const std::string>& path = rt.arena_.nodes[n].path;
  if (!path) return out;
  // The hover target is kept for elements with hover handlers alone, so a text with links under
  // the pointer counts as hovered while the target is it, one of its ancestors, or nothing. The
  // hit list is not asked: paint, which asks here, refills it.
  if (rt.pointer_.pointer && (!rt.hover_.hover_target || hover::holds(*rt.hover_.hover_target, *path))) out.hovered = TextSteps::link_at(rt, n, rt.pointer_.pointer->x, rt.pointer_.pointer->y);
  if (out.hovered && rt.pointer_.press && rt.pointer_.press->key == *path && rt.pointer_.pressed_link && rt.pointer_.pressed_link->first == *path && rt.pointer_.pointer_inside &&
      rt.pointer_.pressed_link->second == *out.hovered) {
    out.pressed = out.hovered;
  }
  if (rt.focus_.focused_link && rt.focus_.focus_visible && rt.focus_.focused_path == *path) out.focused = *rt.focus_.focused_link;
  return out;
}

bool TextSteps::activate_focused_link(RuntimeCore& rt, std::uint32_t n, el::tx::Tx& tx) {
  if (!rt.focus_.focused_link || !rt.arena_.nodes[n].text || *rt.focus_.focused_link >= rt.arena_.nodes[n].text->links.size() || !rt.arena_.nodes[n].path) return false;
  const std::string key = *rt.arena_.nodes[n].path;
  TextSteps::activate_link(rt, key, *rt.focus_.focused_link, tx);
  return true;
}

bool TextSteps::node_mark_rect(const RuntimeCore& rt, std::uint32_t n, std::string_view selector, std::optional<std::string_view> scope,
                                 std::optional<Rect>& rect) {
  const types::Node& node = rt.arena_.nodes[n];
  if (!node.text || !node.text->extras || node.text->extras->highlights.empty() || !node.path) return false;
  // A flattened node carries its owner's path, so the owner decides the scope.
  if (!flatten::in_scope(*node.path, scope)) return false;
  const auto& highlights = node.text->extras->highlights;
  std::vector<std::uint8_t> picked(highlights.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < highlights.size(); ++i) {
    if (highlights[i].name && flight::selects_under(selector, *node.path, *highlights[i].name)) {
      picked[i] = 1;
      any = true;
    }
  }
  if (!any) return false;
  for (const auto& [index, box] : TextSteps::highlight_boxes(rt, n, node.box, 1.0F)) {
    if (picked[index] == 0) continue;
    rect = rect ? Rect{std::min(rect->x0, box.x0), std::min(rect->y0, box.y0), std::max(rect->x1, box.x1),
                       std::max(rect->y1, box.y1)}
                : box;
  }
  return true;
}

std::optional<std::pair<std::uint32_t, Rect>> TextSteps::mark_rect(const RuntimeCore& rt, std::string_view selector,
                                                                     std::optional<std::string_view> scope) {
  // The frame's key index, while it describes this arena, names the candidates in arena order;
  // without it every node is asked.
  std::optional<std::uint32_t> first;
  std::optional<Rect> rect;
  if (rt.arena_.keys.valid_for(rt.arena_.nodes, rt.arena_.arena_generation)) {
    for (const std::uint32_t n : rt.arena_.keys.marked(selector)) {
      if (n < rt.arena_.nodes.size() && TextSteps::node_mark_rect(rt, n, selector, scope, rect) && !first) first = n;
    }
  } else {
    for (std::uint32_t n = 0; n < rt.arena_.nodes.size(); ++n) {
      if (TextSteps::node_mark_rect(rt, n, selector, scope, rect) && !first) first = n;
    }
  }
  if (!first || !rect) return std::nullopt;
  return std::pair{*first, *rect};
}

bool TextSteps::activate_link(RuntimeCore& rt, std::string_view key, std::size_t index, el::tx::Tx& tx) {
  const std::optional<std::uint32_t> n = rt.find_keyed(key);
  if (!n || !rt.arena_.nodes[*n].text || !rt.arena_.nodes[*n].text->on_link || index >= rt.arena_.nodes[*n].text->links.size()) return false;
  const auto handler = rt.arena_.nodes[*n].text->on_link;
  const std::string target = rt.arena_.nodes[*n].text->links[index].target;
  if (rt.logging() || rt.tooling_.tracker) rt.log_event("link " + std::string(key) + " " + target);
  (*handler)(rt.states(), target, tx);
  return true;
}

bool TextSteps::activate_link_secondary(RuntimeCore& rt, std::string_view key, std::size_t index, el::tx::Tx& tx, float x, float y) {
  const std::optional<std::uint32_t> n = rt.find_keyed(key);
  if (!n || !rt.arena_.nodes[*n].text || !rt.arena_.nodes[*n].text->extras || !rt.arena_.nodes[*n].text->extras->on_link_secondary) return false;
  if (index >= rt.arena_.nodes[*n].text->links.size()) return false;
  const auto handler = rt.arena_.nodes[*n].text->extras->on_link_secondary;
  const std::string target = rt.arena_.nodes[*n].text->links[index].target;
  if (rt.logging() || rt.tooling_.tracker) rt.log_event("link secondary " + std::string(key) + " " + target);
  (*handler)(rt.states(), target, tx, x, y);
  return true;
}

}  // namespace kivra::runtime
