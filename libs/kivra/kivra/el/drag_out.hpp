#pragma once
// A drag out of the window: what an element offers to drag, and how the drag ended.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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

// Tight straight-alpha RGBA rows, top row first, and where the picture's top left sits in the
// window, in points.
struct DragImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  float x = 0.0F;
  float y = 0.0F;
};

struct DragItem {
  std::vector<std::filesystem::path> files;  // each one a dragged file
  std::optional<std::string> png;            // the bytes of a PNG image
  std::optional<std::string> text;           // plain text
  // The picture under the pointer, in place of the window's own pixels of the element.
  std::optional<DragImage> image;
  // A colour in linear light the picture is flattened onto before the drag shows it.
  std::optional<std::array<float, 3>> background;
  Operations operations;
  // Nothing to drag: no files, no image, no text.
  bool empty() const { return files.empty() && !png && !text; }
};

// Numbered as the platform's drag sessions report them.
struct DragOutcome {
  enum class Kind : std::uint8_t { Copied = 0, Moved = 1, Linked = 2, Cancelled = 3 };
  Kind kind = Kind::Cancelled;
};


// The picture under the pointer during a drag, in pixels: its top left is (dx, dy) from the
// pointer.
struct PointerPicture {
  DragImage image;
  int dx = 0;
  int dy = 0;
};

// `picture` made opaque over `background` (linear light): each pixel is blended with its alpha in
// linear light and encoded back to sRGB.
void flatten(DragImage& picture, const std::array<float, 3>& background);

// An 8-bit RGBA PNG marked sRGB; none for a zero side or a pixel buffer of another length.
std::optional<std::string> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace kivra::drag_out
