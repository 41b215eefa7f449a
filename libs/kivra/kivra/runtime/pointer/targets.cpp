// Where a scripted pointer event aims a named target: the centre of the element the name picks,
// else of the first link with that target, else of the first mark the name selects.

#include "kivra/flight/selects.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

action::Point centre(const Rect& box) { return {(box.x0 + box.x1) * 0.5F, (box.y0 + box.y1) * 0.5F}; }

}  // namespace

std::optional<action::Point> RuntimeCore::target_center(std::string_view name) const {
  // A name with a slash is a key or the end of one; a plain name is an accessible label.
  const bool by_key = name.find('/') != std::string_view::npos;
  const auto key_matches = [&](std::string_view key) {
    return key == name || (key.size() > name.size() && key.ends_with(name) && key[key.size() - name.size() - 1] == '/');
  };
  for (std::uint32_t n = 0; n < arena_.nodes.size(); ++n) {
    if (NodeSteps::is_exiting(*this, n)) continue;
    const el::El* e = element_of(n);
    const bool match = by_key ? arena_.nodes[n].key && key_matches(*arena_.nodes[n].key) : e != nullptr && e->label_text == name;
    if (!match) continue;
    const auto& screen = paint_.paint_scratch.screen;
    if (n >= screen.size() || (screen[n][2] <= 0.0F && screen[n][3] <= 0.0F)) return std::nullopt;
    return action::Point{screen[n][0] + screen[n][2] * 0.5F, screen[n][1] + screen[n][3] * 0.5F};
  }
  // The first link with the name as its target, in arena and text order; a matching link with no
  // box ends the search of its text.
  for (std::uint32_t n = 0; n < arena_.nodes.size(); ++n) {
    if (NodeSteps::is_exiting(*this, n) || !arena_.nodes[n].text) continue;
    const auto& links = arena_.nodes[n].text->links;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (links[i].target != name) continue;
      for (const auto& [index, box] : link_boxes(n, drawn_rect(n))) {
        if (index == i) return centre(box);
      }
      break;
    }
  }
  for (std::uint32_t n = 0; n < arena_.nodes.size(); ++n) {
    if (NodeSteps::is_exiting(*this, n) || !arena_.nodes[n].text || !arena_.nodes[n].text->extras || !arena_.nodes[n].path) continue;
    const auto& highlights = arena_.nodes[n].text->extras->highlights;
    for (std::size_t i = 0; i < highlights.size(); ++i) {
      if (!highlights[i].name || !flight::selects_under(name, *arena_.nodes[n].path, *highlights[i].name)) continue;
      for (const auto& [index, box] : TextSteps::highlight_boxes(*this, n, drawn_rect(n), TextSteps::node_zoom(*this, n))) {
        if (index == i) return centre(box);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kivra::runtime
