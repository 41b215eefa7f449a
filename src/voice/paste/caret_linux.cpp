#include <utility>

#include "paste/caret.hpp"
#include "platform/atspi_text.hpp"

namespace tavrin::paste {
namespace {

// The focused text element as AT-SPI shows it; offsets are in characters.
class AtspiText final : public FocusedText {
 public:
  explicit AtspiText(std::unique_ptr<platform::atspi::FocusedText> text) : text_(std::move(text)) {}

  std::optional<Range> selected_range() override {
    auto selection = text_->selection();
    if (!selection) return std::nullopt;
    return Range{selection->start, selection->end - selection->start};
  }

  std::optional<std::string> string_for_range(Range range) override {
    return text_->text(range.location, range.location + range.length);
  }

 private:
  std::unique_ptr<platform::atspi::FocusedText> text_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  std::unique_ptr<FocusedText> focused_text(std::int32_t pid) override {
    auto text = platform::atspi::focused_text(pid);
    if (!text) return nullptr;
    return std::make_unique<AtspiText>(std::move(text));
  }
};

}  // namespace

Accessibility& platform_accessibility() {
  static AtspiAccessibility accessibility;
  return accessibility;
}

}  // namespace tavrin::paste
