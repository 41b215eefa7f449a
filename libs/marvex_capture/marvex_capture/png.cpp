// PNG encoding of capture pictures through libpng: 8-bit RGBA, the Sub filter on every row and
// the fastest deflate, with nothing but IHDR, IDAT and IEND (and pHYs when a resolution is given).

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "marvex_capture/render.hpp"
#include "marvex_capture/util.hpp"

namespace marvex_capture::render {

namespace {

// What libpng's callbacks share with the encoder: the output and the first error's text. It lives
// in the caller's frame, outside the one that libpng's error jump returns to.
struct PngSink {
  std::string* out = nullptr;
  bool write_failed = false;
  char message[256] = {};
};

void png_sink_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::strncpy(sink->message, message != nullptr ? message : "PNG encoding failed", sizeof sink->message - 1);
  png_longjmp(png, 1);
}

void png_sink_warning(png_structp, png_const_charp) {}

void png_sink_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    sink->write_failed = true;
  }
  // The jump leaves outside the handler, so no exception is in flight when it crosses libpng.
  if (sink->write_failed) png_error(png, "could not grow the PNG buffer");
}

void png_sink_flush(png_structp) {}

// Everything between setjmp and the jump back is C data: no frame the jump leaves owns anything
// with a destructor. True when the stream was written whole.
bool write_png_stream(png_structp png, png_infop info, const std::uint8_t* rgba, std::uint32_t width,
                      std::uint32_t height, std::uint32_t pixels_per_metre) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Sub on every row (libpng itself writes None for a picture one pixel wide, where Sub would
  // give the same bytes).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  if (pixels_per_metre != 0) png_set_pHYs(png, info, pixels_per_metre, pixels_per_metre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const std::size_t stride = std::size_t(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgba + y * stride));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

base::Result<std::string> encode_png(const RgbaFrame& frame) { return encode_png(frame, 0); }

base::Result<std::string> encode_png(const RgbaFrame& frame, std::uint32_t pixels_per_metre) {
  if (frame.width == 0 || frame.height == 0) return std::unexpected(base::Report("PNG dimensions must be nonzero"));
  std::size_t length = 0;
  if (__builtin_mul_overflow(std::size_t(frame.width), std::size_t(frame.height), &length) ||
      __builtin_mul_overflow(length, std::size_t(4), &length) || length != frame.rgba.size()) {
    return std::unexpected(base::Report("Invalid RGBA buffer length"));
  }
  std::string out;
  out.reserve(std::max<std::size_t>(std::size_t(frame.width) * frame.height / 2, 16384));
  PngSink sink;
  sink.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_sink_error, png_sink_warning);
  if (png == nullptr) return std::unexpected(base::Report("could not start the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(base::Report("could not start the PNG encoder"));
  }
  png_set_write_fn(png, &sink, png_sink_write, png_sink_flush);
  const bool written = write_png_stream(png, info, frame.rgba.data(), frame.width, frame.height, pixels_per_metre);
  png_destroy_write_struct(&png, &info);
  if (!written) return std::unexpected(base::Report(std::string(sink.message)));
  return out;
}

base::Result<void> save_png(const RgbaFrame& frame, const std::filesystem::path& path) {
  auto bytes = encode_png(frame);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto written = util::write_private(path, *bytes); !written) {
    return std::unexpected(base::Report(std::move(written).error()));
  }
  return {};
}

}  // namespace marvex_capture::render
