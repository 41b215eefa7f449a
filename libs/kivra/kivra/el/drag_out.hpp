#pragma once
// A drag out of the window: what an element offers to drag, and how the drag ended.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivra::drag_out {

// What a drag may do with the item where it is dropped.
struct Operations {
  bool copy = true;
  bool move = false;
  bool link = false;
  friend bool operator==(const Operations&, const Operations&) = default;
};

struct DragItem {
  std::vector<std::filesystem::path> files;  // each one a dragged file
  std::optional<std::string> png;            // the bytes of a PNG image
  std::optional<std::string> text;           // plain text
  Operations operations;
  // Nothing to drag: no files, no image, no text.
  bool empty() const { return files.empty() && !png && !text; }
};

// Numbered as the platform's drag sessions report them.
struct DragOutcome {
  enum class Kind : std::uint8_t { Copied = 0, Moved = 1, Linked = 2, Cancelled = 3 };
  Kind kind = Kind::Cancelled;
};

}  // namespace kivra::drag_out
