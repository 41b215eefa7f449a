#pragma once
// The packed 8-bit RGB image the whole vision pipeline hands around, and the pixel operations the
// face detector, the face embedder, the text reader and the tile code share: bilinear sampling,
// resizing, cropping and the mouth-motion measure between two aligned face crops.
//
// Every frame (a screenshot, a decoded video frame, a helper's or the camera's frame) enters the
// pipeline through `RgbImage::from_bytes`, which refuses a buffer that is not exactly
// width × height × 3 bytes, so no operation below ever reads past its pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/report.hpp"

namespace tavrin::vision {

// A point in image pixels.
struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// A face's five landmarks in the face detector's order: the two eye centres, the nose tip, the two
// mouth corners, the point on the image's left first in each pair.
using Landmarks = std::array<Point, 5>;

class RgbImage {
 public:
  // The empty image: 0 × 0, no bytes.
  RgbImage() = default;

  // The image of `bytes` (rows from the top, R, G, B per pixel, no gaps). Fails with "an RGB
  // image of {w}x{h} needs {n} bytes, got {m}" unless the count is exactly width × height × 3.
  static base::Result<RgbImage> from_bytes(std::vector<std::uint8_t> bytes, std::uint32_t width,
                                           std::uint32_t height);
  // A width × height image with every pixel set to (r, g, b).
  static RgbImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool empty() const { return bytes_.empty(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // The three bytes of the pixel at column x, row y (both in range).
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return bytes_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
  }
  // Gives the bytes away, leaving the empty image.
  std::vector<std::uint8_t> take_bytes() &&;

  // Bilinear sample at (x, y), clamped to the image; the three channels as floats. The image
  // must not be empty.
  std::array<float, 3> sample(float x, float y) const;
  // A new image of width × height, sampled at the pixel centres. Width or height 0 gives an
  // image of that size without bytes.
  RgbImage resize(std::uint32_t width, std::uint32_t height) const;
  // The pixels of the rectangle (in pixels, widened to whole pixels and cut to the image), or
  // nothing when no pixel of it lies inside.
  std::optional<RgbImage> crop(float x, float y, float width, float height) const;

  friend bool operator==(const RgbImage&, const RgbImage&) = default;

 private:
  RgbImage(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height)
      : bytes_(std::move(bytes)), width_(width), height_(height) {}

  std::vector<std::uint8_t> bytes_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// The first three bytes of every four-byte pixel, in order (R, G, B, A becomes R, G, B); trailing
// bytes that make no whole pixel are dropped.
std::vector<std::uint8_t> rgb_from_rgba(std::span<const std::uint8_t> rgba);

// How much the luma changed between two aligned 112-wide face crops over the rows
// first ≤ r < end and the columns 32 to 79: 0 (equal) to 1 (black against white); 0 when
// end ≤ first or a crop is not 112 wide or too short for the rows.
float mouth_motion(const RgbImage& previous, const RgbImage& current, std::uint32_t first, std::uint32_t end);

}  // namespace tavrin::vision
