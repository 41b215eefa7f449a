#include "capture_core/screenshot.hpp"

#include <limits>

#include "capture_core/native.hpp"

namespace capture_core::screenshot {

using error::Error;
using error::Kind;

std::expected<Screenshot, Error> screenshot_with(platform::Platform& platform, const CaptureSource& source,
                                                 const manifest::Exclusions& exclusions,
                                                 std::optional<std::uint32_t> max_edge, bool shows_cursor) {
  auto content = platform.shareable_content();
  if (!content) return std::unexpected(Error(Kind::ScreenCaptureAccess, content.error().message()));
  auto resolved = native::resolve_source(platform, *content, manifest::SourceRequest{max_edge, source}, exclusions);
  if (!resolved) return std::unexpected(resolved.error());
  platform::ScreenshotConfig config{shows_cursor, resolved->width, resolved->height, std::nullopt};
  if (std::holds_alternative<Region>(source)) config.source_rect = resolved->crop;
  auto image = platform.screenshot(resolved->filter, config);
  if (!image) return std::unexpected(Error(Kind::ScreenshotFailed, image.error().message()));
  constexpr auto limit = std::numeric_limits<std::uint32_t>::max();
  if (image->width > limit || image->height > limit) return std::unexpected(Error(Kind::InvalidDimensions));
  if (image->width == 0 || image->height == 0) return std::unexpected(Error(Kind::ScreenshotFailed, "empty image"));
  if (image->pixels.size() != image->width * image->height * 4)
    return std::unexpected(Error(Kind::ScreenshotFailed, "the image does not fill its buffer"));
  return Screenshot{std::move(image->pixels), std::uint32_t(image->width), std::uint32_t(image->height)};
}

}  // namespace capture_core::screenshot
