#include "paste/caret.hpp"

namespace tavrin::paste {
namespace {

// No accessibility bridge is wired on Linux yet: every query answers none, which smart spacing
// takes as "leave the text as it is".
class NoAccessibility final : public Accessibility {
 public:
  std::unique_ptr<FocusedText> focused_text(std::int32_t) override { return nullptr; }
};

}  // namespace

Accessibility& platform_accessibility() {
  static NoAccessibility none;
  return none;
}

}  // namespace tavrin::paste
