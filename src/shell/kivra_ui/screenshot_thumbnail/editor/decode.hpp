#pragma once
// A screenshot's PNG file decoded for the editor: 8-bit RGBA pixels and the shot's pixel density.

#include <filesystem>

#include "base/report.hpp"
#include "kivra_ui/screenshot_thumbnail/editor/marks.hpp"

namespace tavrin::kivra_ui::screenshot_thumbnail::editor {

// The image cache's limits, which the editor's image must pass: a side of 8192 pixels and 256 MiB
// of pixels. The app's own screenshots of a large display fit.
inline constexpr std::uint32_t kLargestSide = 8192;
inline constexpr std::uint64_t kLargestPixelBytes = 256ull << 20;

// Pixels per point from a `pHYs` density in pixels per metre: 72 points an inch, at least 1.
float scale_of_density(std::uint32_t pixels_per_metre);

// Blocking; the editor's open thread. The size is checked from the header before any pixel is
// allocated.
base::Result<DecodedShot> decode_shot(const std::filesystem::path& path);

}  // namespace tavrin::kivra_ui::screenshot_thumbnail::editor
