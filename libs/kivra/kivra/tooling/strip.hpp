#pragma once
// The headless run's two image tools: the crop of a snapshot and the strip of dumped frames.
// Pixels are 8-bit RGBA, rows top to bottom without padding.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/window/run_options.hpp"

namespace kivra::tooling {

// A rectangle of whole pixels.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

}  // namespace kivra::tooling

namespace kivra::tooling::crop {

// What the crop reads of one element of the window's listing; the box in points.
struct Element {
  bool exiting = false;
  std::optional<std::string> key;
  std::string path;
  std::array<float, 4> box{};  // x, y, w, h
  std::optional<std::size_t> parent;  // its index in the listing
};

// The playground's stage, as far as the crop needs it: whether a key is a stage's, and the
// element on a stage whose key or path is the text (an index into the listing).
struct Stage {
  std::function<bool(std::string_view key)> is_stage;
  std::function<std::optional<std::size_t>(std::span<const Element> listing, std::size_t stage, std::string_view key)>
      element;
};

// The first element, not exiting, whose key (failing that, whose path) is the text and that lies
// on a playground stage: it or an ancestor has a stage key. The least of the playground's own
// search, which the crop asks through its Stage.
std::optional<std::size_t> stage_element(std::span<const Element> listing, std::size_t stage, std::string_view key);

// The box rounded outward to whole pixels at the scale and clipped to the frame; none when empty.
std::optional<PixelRect> pixel_rect(const std::array<float, 4>& box, float scale, std::uint32_t width,
                                    std::uint32_t height);
// The part of the frame a snapshot shows; none for the whole frame. Refusals end the run.
std::optional<PixelRect> snapshot_rect(std::span<const Element> listing, const windows::RunOptions& options,
                                       std::uint32_t width, std::uint32_t height, float scale, const Stage& stage = {});
// The rectangle's pixels; the rectangle lies inside the frame.
std::vector<std::uint8_t> crop(std::span<const std::uint8_t> pixels, std::uint32_t width, const PixelRect& rect);

}  // namespace kivra::tooling::crop

namespace kivra::tooling::strip {

// One frame's tile with its size in pixels.
struct Tile {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<std::uint8_t> pixels;
};

// The regions of one frame stacked into a tile, the whole frame without regions. A region beyond
// the frame ends the run with "--crop outside the frame".
Tile tile(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
          std::span<const PixelRect> regions, std::uint32_t gap);
// The tiles in a grid of `columns` as one PNG; nothing without tiles. A tile of another size than
// the frame's tile is placed at its cell's top-left and clipped to the cell. A failed write ends
// the run.
void write_strip(const std::filesystem::path& path, std::span<const Tile> tiles,
                 std::uint32_t width, std::uint32_t height, std::span<const PixelRect> regions, std::uint32_t gap,
                 std::uint32_t columns);

}  // namespace kivra::tooling::strip
