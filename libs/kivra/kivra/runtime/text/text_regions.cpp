// The parts of texts that tooling names as regions of their own: the sources of text flights, the
// links and the marks (highlights) of the texts on screen. Pure reads of the last frame.

#include <algorithm>

#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

namespace {

// The union of the boxes of span `index`; none when it has none.
std::optional<Rect> union_of(const std::vector<links::Box>& boxes, std::size_t index) {
  std::optional<Rect> out;
  for (const auto& [i, box] : boxes) {
    if (i != index) continue;
    out = out ? Rect{std::min(out->x0, box.x0), std::min(out->y0, box.y0), std::max(out->x1, box.x1), std::max(out->y1, box.y1)}
              : box;
  }
  return out;
}

Rect clipped(const Rect& rect, const Rect& visible) {
  Rect out{std::max(rect.x0, visible.x0), std::max(rect.y0, visible.y0), std::min(rect.x1, visible.x1),
           std::min(rect.y1, visible.y1)};
  out.x1 = std::max(out.x1, out.x0);
  out.y1 = std::max(out.y1, out.y0);
  return out;
}

// None for a concealed text.
std::optional<std::string> slice(const el::text_spec::TextSpec& spec, std::uint32_t start, std::uint32_t end) {
  const std::optional<std::string_view> text = spec.source_slice(start, end);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

std::vector<TextRegion> RuntimeCore::text_regions() const {
  std::vector<TextRegion> out;
  for (const flight::TextFlight& flight : flight_.text_flights) {
    TextRegion region;
    region.id = "flight-source/" + flight.departure;
    region.role = "text";
    region.rect = Rect{flight.from.x, flight.from.y, flight.from.x + flight.from.width, flight.from.y + flight.from.height};
    region.layout_rect = region.rect;
    region.visible_rect =
        clipped(region.rect, Rect{flight.from_clip.min_x, flight.from_clip.min_y, flight.from_clip.max_x, flight.from_clip.max_y});
    out.push_back(std::move(region));
  }
  for (std::uint32_t n = 0; n < arena_.nodes.size(); ++n) {
    const types::Node& node = arena_.nodes[n];
    if (!node.text || node.text->links.empty() || !node.path) continue;
    const Rect drawn = drawn_rect(n);
    const std::vector<links::Box> drawn_boxes = link_boxes(n, drawn);
    const std::vector<links::Box> layout_boxes = link_boxes(n, node.box);
    const Rect visible = TextSteps::visible_part(*this, n, drawn);
    const links::LinkStates states = TextSteps::link_states(*this, n);
    const bool holds_focus = focus_.focused_path && *focus_.focused_path == *node.path;
    for (std::size_t i = 0; i < node.text->links.size(); ++i) {
      const std::optional<Rect> rect = union_of(drawn_boxes, i);
      if (!rect) continue;
      const text::span::Link& link = node.text->links[i];
      TextRegion region;
      region.node = n;
      region.id = *node.path + "#link-" + std::to_string(i);
      region.name = link.target;
      region.text = slice(*node.text, link.start, link.end);
      region.label = link.label ? link.label : region.text;
      region.note = link.note;
      region.role = std::string(link.role);
      region.rect = *rect;
      region.layout_rect = union_of(layout_boxes, i).value_or(*rect);
      region.visible_rect = clipped(*rect, visible);
      region.hover = states.hovered == i ? 1.0F : 0.0F;
      region.press = states.pressed == i ? 1.0F : 0.0F;
      region.focused = holds_focus && focus_.focused_link == i;
      region.focus_visible = region.focused && focus_.focus_visible;
      out.push_back(std::move(region));
    }
  }
  for (std::uint32_t n = 0; n < arena_.nodes.size(); ++n) {
    const types::Node& node = arena_.nodes[n];
    if (!node.text || !node.text->extras || node.text->extras->highlights.empty() || !node.path) continue;
    const Rect drawn = drawn_rect(n);
    const float zoom = TextSteps::node_zoom(*this, n);
    const std::vector<links::Box> drawn_boxes = TextSteps::highlight_boxes(*this, n, drawn, zoom);
    const std::vector<links::Box> layout_boxes = TextSteps::highlight_boxes(*this, n, node.box, zoom);
    const Rect visible = TextSteps::visible_part(*this, n, drawn);
    const auto& highlights = node.text->extras->highlights;
    for (std::size_t i = 0; i < highlights.size(); ++i) {
      const std::optional<Rect> rect = union_of(drawn_boxes, i);
      if (!rect) continue;
      TextRegion region;
      region.node = n;
      region.id = *node.path + "#mark-" + std::to_string(i);
      region.role = "mark";
      region.name = highlights[i].name;
      region.text = slice(*node.text, highlights[i].start, highlights[i].end);
      region.label = region.text;
      region.rect = *rect;
      region.layout_rect = union_of(layout_boxes, i).value_or(*rect);
      region.visible_rect = clipped(*rect, visible);
      region.colour = highlights[i].fill;
      region.second_colour = highlights[i].border;
      region.radius = 4.0F;
      out.push_back(std::move(region));
    }
  }
  return out;
}

bool TextSteps::text_is_cut(const RuntimeCore& rt, std::uint32_t n) {
  if (n < rt.layout_.text_elisions.size() && rt.layout_.text_elisions[n]) return true;
  const types::Node& node = rt.arena_.nodes[n];
  if (!node.text || !node.text->overflow || (node.text->extras && node.text->extras->run)) return false;
  if (n >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[n]) return false;
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const float insets = n < rt.layout_.layouts.size() ? rt.layout_.layouts[n].insets[0] + rt.layout_.layouts[n].insets[2] : 0.0F;
  return s * std::max(node.box.width() - insets, 0.0F) + 0.5F < rt.layout_.text_layouts[n]->width();
}

}  // namespace kivra::runtime
