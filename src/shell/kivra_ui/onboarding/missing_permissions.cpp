#include "kivra_ui/onboarding/missing_permissions.hpp"

#include <optional>

namespace tavrin::kivra_ui::onboarding {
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

}  // namespace tavrin::kivra_ui::onboarding
