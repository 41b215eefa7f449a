#pragma once
// A drag out of the window: what an element offers to drag, and how the drag ended.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kivra::drag_out {

struct DragItem {
  std::vector<std::filesystem::path> files;
};

struct DragOutcome {
  enum class Kind : std::uint8_t { Cancelled, Copied, Moved };
  Kind kind = Kind::Cancelled;
};

}  // namespace kivra::drag_out
