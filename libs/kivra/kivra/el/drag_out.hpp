#pragma once
// A drag out of the window: what an element offers to drag, and how the drag ended.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kivra::drag_out {

struct DragItem {
  std::vector<std::filesystem::path> files;
};

// Numbered as the platform's drag sessions report them.
struct DragOutcome {
  enum class Kind : std::uint8_t { Copied = 0, Moved = 1, Linked = 2, Cancelled = 3 };
  Kind kind = Kind::Cancelled;
};

}  // namespace kivra::drag_out
