#include "keyboard_input_sources/input_sources.hpp"

#include <algorithm>

#include "platform/x11_keyboard.hpp"
#include "platform/xkb_layouts.hpp"

namespace tavrin::keyboard_input_sources {

std::optional<std::string> current_source_id() {
  // The rules' layout name is what a user sets and maps ("de"); a server that does not say
  // leaves the group's own name.
  if (auto name = platform::x11::current_layout_name()) return name;
  auto layout = platform::x11::current_layout();
  if (!layout || layout->id.empty()) return std::nullopt;
  return layout->id;
}

std::vector<InputSource> sorted_sources(std::vector<InputSource> sources) {
  std::stable_sort(sources.begin(), sources.end(), [](const InputSource& a, const InputSource& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  // Consecutive entries of one identifier keep the first.
  sources.erase(std::unique(sources.begin(), sources.end(),
                            [](const InputSource& a, const InputSource& b) { return a.id == b.id; }),
                sources.end());
  return sources;
}

std::vector<InputSource> list_input_sources() {
  const auto names = platform::x11::layout_names();
  if (names.empty()) return {};
  // The catalogue names each layout; a layout it does not know shows its own name.
  std::map<std::string, std::string> descriptions;
  for (const auto& [description, layout] : platform::xkb::layout_names_by_description()) {
    descriptions.try_emplace(layout, description);
  }
  std::vector<InputSource> sources;
  for (const auto& id : names) {
    const auto found = descriptions.find(id);
    sources.push_back(InputSource{id, found != descriptions.end() ? found->second : id, {}});
  }
  return sorted_sources(std::move(sources));
}

}  // namespace tavrin::keyboard_input_sources
