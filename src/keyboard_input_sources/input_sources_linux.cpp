#include "keyboard_input_sources/input_sources.hpp"
#include "platform/x11_keyboard.hpp"

namespace tavrin::keyboard_input_sources {

std::optional<std::string> current_source_id() {
  auto layout = platform::x11::current_layout();
  if (!layout || layout->id.empty()) return std::nullopt;
  return layout->id;
}

}  // namespace tavrin::keyboard_input_sources
