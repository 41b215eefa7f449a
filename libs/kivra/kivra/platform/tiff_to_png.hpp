#pragma once
// TIFF images turned into PNG files, for drops and pastes that bring TIFF data: the first image of
// the file, 8 bits a sample, grey or RGB with or without alpha, stored plain, PackBits or LZW
// (with or without the horizontal predictor), in strips.

#include <optional>
#include <string>
#include <string_view>

namespace kivra::platform::tiff {

// The most pixels an image may have (8192 × 8192), and the largest PNG it may become.
inline constexpr unsigned long long kMostPixels = 67'108'864ULL;
inline constexpr std::size_t kLargestPng = 33'554'432;

// The PNG of the TIFF `data`: 8 bytes to 256 MiB starting with "MM" and a big-endian 42 or "II"
// and a little-endian 42, whose first image directory (at most 4096 entries) gives a width (tag
// 256) and a height (tag 257), each one value of type byte, short or long, neither zero and at
// most `kMostPixels` in all; none otherwise, or when the image is of a kind not read here, or
// its PNG would be larger than `kLargestPng`.
std::optional<std::string> tiff_to_png(std::string_view data);

}  // namespace kivra::platform::tiff
