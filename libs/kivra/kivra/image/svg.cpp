// SVG documents through librsvg and cairo. The handle is made from memory with no base file:
// librsvg then loads no referenced file or address, so a dropped or pasted SVG reaches nothing
// outside itself.

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>

#include "kivra/image/source.hpp"

namespace kivra::image {

namespace {

constexpr std::size_t kLargestSvgBytes = 32 * 1024 * 1024;
constexpr double kNaturalLargest = 4096.0;

struct HandleRef {
  RsvgHandle* handle = nullptr;
  ~HandleRef() {
    if (handle != nullptr) g_object_unref(handle);
  }
};

struct SurfaceRef {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  ~SurfaceRef() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

std::string take_message(GError* error, std::string_view fallback) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return message;
}

// The document's size in pixels: its width and height, else its view box, else 100 × 100 (what
// browsers give a document that says nothing).
std::pair<double, double> natural_size(RsvgHandle* handle) {
  double width = 0.0;
  double height = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) && width > 0.0 && height > 0.0) {
    return {width, height};
  }
  gboolean has_width = FALSE;
  gboolean has_height = FALSE;
  gboolean has_viewbox = FALSE;
  RsvgLength w{};
  RsvgLength h{};
  RsvgRectangle viewbox{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
  if (has_viewbox && viewbox.width > 0.0 && viewbox.height > 0.0) return {viewbox.width, viewbox.height};
  return {100.0, 100.0};
}

}  // namespace

std::expected<Straight, Error> rasterise_svg(std::string_view data, std::uint32_t size) {
  if (data.size() > kLargestSvgBytes) return std::unexpected(Error(ErrorKind::limits, "SVG is too large"));
  GError* error = nullptr;
  HandleRef handle{rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &error)};
  if (handle.handle == nullptr) {
    return std::unexpected(Error(ErrorKind::malformed, "SVG: " + take_message(error, "the document could not be read")));
  }
  rsvg_handle_set_dpi(handle.handle, 96.0);
  const auto [width, height] = natural_size(handle.handle);
  const double longest = std::max(width, height);
  const double n = size != 0 ? static_cast<double>(size) : std::clamp(std::ceil(2.0 * longest), 1.0, kNaturalLargest);
  const double scale = n / longest;
  const auto side = [&](double length) {
    const double rounded = std::round(scale * length);  // halves away from zero
    return static_cast<int>(std::clamp(rounded, 1.0, n));
  };
  const int pw = side(width);
  const int ph = side(height);
  SurfaceRef target{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph)};
  if (cairo_surface_status(target.surface) != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(Error(ErrorKind::malformed, "empty SVG"));
  }
  target.cr = cairo_create(target.surface);
  cairo_scale(target.cr, scale, scale);
  const RsvgRectangle viewport{0.0, 0.0, width, height};
  if (!rsvg_handle_render_document(handle.handle, target.cr, &viewport, &error)) {
    return std::unexpected(Error(ErrorKind::malformed, "SVG: " + take_message(error, "the document could not be drawn")));
  }
  cairo_surface_flush(target.surface);
  const unsigned char* rows = cairo_image_surface_get_data(target.surface);
  const int stride = cairo_image_surface_get_stride(target.surface);
  Straight out{static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph),
               std::vector<std::uint8_t>(std::size_t(pw) * ph * 4)};
  for (int y = 0; y < ph; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(rows + std::ptrdiff_t{y} * stride);
    for (int x = 0; x < pw; ++x) {
      // Cairo's ARGB32 is one premultiplied native-endian word per pixel.
      const std::uint32_t p = row[x];
      const auto alpha = static_cast<std::uint8_t>(p >> 24);
      std::uint8_t* o = out.rgba.data() + (std::size_t(y) * pw + x) * 4;
      o[3] = alpha;
      if (alpha == 0) continue;
      const float k = static_cast<float>(alpha) / 255.0F;
      for (int c = 0; c < 3; ++c) {
        const auto premultiplied = static_cast<float>((p >> (16 - 8 * c)) & 0xFF);
        o[c] = static_cast<std::uint8_t>(std::min(255.0F, premultiplied / k + 0.5F));
      }
    }
  }
  return out;
}

}  // namespace kivra::image
