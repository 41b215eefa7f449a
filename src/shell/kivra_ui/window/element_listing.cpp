#include "kivra_ui/window/element_listing.hpp"

#include <algorithm>

#include "kivra/el/el.hpp"
#include "kivra/runtime/runtime.hpp"

namespace tavrin::kivra_ui::inline window {

namespace {

bool descends_from(const std::vector<kivra::runtime::types::Node>& nodes, std::uint32_t node, std::uint32_t ancestor) {
  for (std::uint32_t at = node; nodes[at].parented();) {
    at = nodes[at].parent;
    if (at == ancestor) return true;
  }
  return false;
}

}  // namespace

std::vector<control::developer::response::Element> keyed_elements(const kivra::runtime::RuntimeCore& core,
                                                                  const std::vector<std::string>* keys) {
  const auto& nodes = core.arena().nodes;
  std::vector<control::developer::response::Element> out;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    if (!node.key || node.leaving) continue;
    if (keys != nullptr && std::ranges::find(*keys, *node.key) == keys->end()) continue;
    control::developer::response::Element element;
    element.key_path = node.path ? *node.path : *node.key;
    element.key = *node.key;
    const auto* built = core.element_of(i);
    element.role = built != nullptr && built->role != nullptr ? built->role : "";
    // A group's words are its descendants'; the arena keeps a subtree after its root.
    for (std::uint32_t j = i; j < nodes.size() && (j == i || descends_from(nodes, j, i)); ++j) {
      const auto text = core.node_text(j);
      if (text.empty() || nodes[j].leaving) continue;
      if (!element.text.empty()) element.text += ' ';
      element.text += text;
    }
    const auto box = core.drawn_rect(i);
    element.x = box.x0;
    element.y = box.y0;
    element.width = box.x1 - box.x0;
    element.height = box.y1 - box.y0;
    out.push_back(std::move(element));
  }
  return out;
}

control::developer::response::Elements window_listing(const kivra::runtime::RuntimeCore& core,
                                                      const std::vector<std::string>* keys) {
  return {keyed_elements(core, keys), core.pointer().pointer_inputs_taken, core.input_pending(), core.moving()};
}

bool settled(const kivra::runtime::RuntimeCore& core, const control::developer::command::Settle& settle) {
  return core.pointer().pointer_inputs_taken >= settle.pointer_inputs && !core.input_pending() &&
         !(settle.resting && core.moving());
}

}  // namespace tavrin::kivra_ui::window
