#include "kivra_ui/pieces/view_operations.hpp"

#include <optional>

namespace tavrin::kivra_ui {

namespace onboarding {
void retain_missing_permissions(std::vector<std::uint8_t>& kinds, bool first, bool second, bool third,
                                const std::function<bool()>& screen_recording_granted) {
  std::optional<bool> granted;
  std::erase_if(kinds, [&](std::uint8_t kind) {
    switch (kind) {
      case 0: return !first;
      case 1: return !second;
      case 2: return third;
      default:
        if (!granted) granted = screen_recording_granted();
        return *granted;
    }
  });
}
}  // namespace onboarding

std::string join_blocks(std::span<const std::string> block_texts) {
  std::string out;
  for (std::size_t i = 0; i < block_texts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += block_texts[i];
  }
  return out;
}

}  // namespace tavrin::kivra_ui
