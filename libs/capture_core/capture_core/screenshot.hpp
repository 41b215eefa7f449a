#pragma once
// One still image of a display, a window or a region, resolved, clamped, sized and filtered
// exactly as a recording of the same source would be.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "capture_core/error.hpp"
#include "capture_core/manifest.hpp"
#include "capture_core/platform.hpp"

namespace capture_core::screenshot {

// Premultiplied RGBA, 8 bits a channel, rows top to bottom, 4 × width bytes a row.
struct Screenshot {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::expected<Screenshot, error::Error> screenshot_with(platform::Platform& platform, const CaptureSource& source,
                                                        const manifest::Exclusions& exclusions,
                                                        std::optional<std::uint32_t> max_edge, bool shows_cursor);

}  // namespace capture_core::screenshot
