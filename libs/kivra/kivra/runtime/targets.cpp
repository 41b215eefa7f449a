// Where a scripted pointer event aims a named target: the centre of the element the name picks.

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

std::optional<action::Point> RuntimeCore::target_center(std::string_view name) const {
  // A name with a slash is a key or the end of one; a plain name is an accessible label.
  const bool by_key = name.find('/') != std::string_view::npos;
  const auto key_matches = [&](std::string_view key) {
    return key == name || (key.size() > name.size() && key.ends_with(name) && key[key.size() - name.size() - 1] == '/');
  };
  for (std::uint32_t n = 0; n < nodes.size(); ++n) {
    if (is_exiting(n)) continue;
    const el::El* e = element_of(n);
    const bool match = by_key ? nodes[n].key && key_matches(*nodes[n].key) : e != nullptr && e->label_text == name;
    if (!match) continue;
    const auto& screen = paint_scratch.screen;
    if (n >= screen.size() || (screen[n][2] <= 0.0F && screen[n][3] <= 0.0F)) return std::nullopt;
    return action::Point{screen[n][0] + screen[n][2] * 0.5F, screen[n][1] + screen[n][3] * 0.5F};
  }
  return std::nullopt;
}

}  // namespace kivra::runtime
