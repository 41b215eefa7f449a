#include "keyboard_input_sources/input_sources.hpp"
#include "platform/x11_keyboard.hpp"

namespace tavrin::keyboard_input_sources {

std::optional<std::string> current_source_id() {
  // The rules' layout name is what a user sets and maps ("de"); a server that does not say
  // leaves the group's own name.
  if (auto name = platform::x11::current_layout_name()) return name;
  auto layout = platform::x11::current_layout();
  if (!layout || layout->id.empty()) return std::nullopt;
  return layout->id;
}

}  // namespace tavrin::keyboard_input_sources
