#pragma once
// The focused text element of another application, read through AT-SPI (the accessibility bus).
// Read-only. Every AT-SPI call runs on one worker thread of this layer, and each call here waits
// for it only a short while: a slow or absent bus gives none, never a long wait.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::atspi {

class FocusedText {
 public:
  virtual ~FocusedText() = default;
  // Character offsets; start == end (the caret) when nothing is selected.
  struct Selection {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  virtual std::optional<Selection> selection() = 0;
  // The text of the characters [start, end).
  virtual std::optional<std::string> text(std::int64_t start, std::int64_t end) = 0;
};

// The focused element with a Text interface in the application of process `pid`; none when no
// accessibility bus answers, the application is not on it, or nothing with text is focused.
std::unique_ptr<FocusedText> focused_text(std::int32_t pid);

}  // namespace platform::atspi
