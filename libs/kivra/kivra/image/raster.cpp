// PNG through libpng's simplified reader and JPEG through libjpeg-turbo, each sized from its
// header before any pixel buffer is made.

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "kivra/image/source.hpp"

namespace kivra::image {

namespace {

constexpr std::uint64_t kLargestDecodedBytes = 256ULL * 1024 * 1024;

std::optional<std::string> size_refused(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide ||
      width * height * 4 > kLargestDecodedBytes) {
    return "image of " + std::to_string(width) + " × " + std::to_string(height) + " pixels exceeds the image limits";
  }
  return std::nullopt;
}

std::expected<Straight, Error> decode_png(std::string_view data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(Error(ErrorKind::malformed, "PNG: " + message));
  }
  if (auto refused = size_refused(image.width, image.height)) {
    png_image_free(&image);
    return std::unexpected(Error(ErrorKind::limits, *refused));
  }
  image.format = PNG_FORMAT_RGBA;
  Straight out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(Error(ErrorKind::malformed, "PNG: " + message));
  }
  return out;
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back here. Only
// plain C state lives between the jump's setting and the jump.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->back, 1);
}

struct JpegRun {
  const char* data;
  std::size_t size;
  // Filled by the steps:
  unsigned width = 0;
  unsigned height = 0;
  std::uint16_t orientation = 1;
  std::vector<std::uint8_t>* pixels = nullptr;
  std::string* app1 = nullptr;
  std::string* refusal = nullptr;
};

// False when the codec failed (its message is in `error`). `allocate` is called once with the
// header's size and sizes `run.pixels`, or refuses by returning false.
bool jpeg_steps(JpegRun& run, bool (*allocate)(JpegRun&), JpegError& error) {
  jpeg_decompress_struct info{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  // Warnings (a file cut short, corrupt data) leave what was decoded; they are not printed.
  error.manager.output_message = [](j_common_ptr) {};
  if (setjmp(error.back) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(run.data), static_cast<unsigned long>(run.size));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && run.app1->empty()) run.app1->assign(reinterpret_cast<const char*>(m->data), m->data_length);
  }
  run.width = info.image_width;
  run.height = info.image_height;
  if (!allocate(run)) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = run.pixels->data() + std::size_t{info.output_scanline} * run.width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

std::expected<Straight, Error> decode_jpeg(std::string_view data) {
  std::vector<std::uint8_t> pixels;
  std::string app1;
  std::string refusal;
  JpegRun run{data.data(), data.size()};
  run.pixels = &pixels;
  run.app1 = &app1;
  run.refusal = &refusal;
  auto error = std::make_unique<JpegError>();
  const bool ran = jpeg_steps(
      run,
      [](JpegRun& r) {
        if (auto refused = size_refused(r.width, r.height)) {
          *r.refusal = *refused;
          return false;
        }
        r.pixels->resize(std::size_t{r.width} * r.height * 4);
        return true;
      },
      *error);
  if (!ran) return std::unexpected(Error(ErrorKind::malformed, "JPEG: " + std::string(error->message)));
  if (!refusal.empty()) return std::unexpected(Error(ErrorKind::limits, refusal));
  Straight out{run.width, run.height, std::move(pixels)};
  return apply_orientation(std::move(out), exif_orientation(app1));
}

}  // namespace

std::expected<Straight, Error> decode_raster(std::string_view data) {
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) return decode_png(data);
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xD8 &&
      static_cast<unsigned char>(data[2]) == 0xFF) {
    return decode_jpeg(data);
  }
  return std::unexpected(
      Error(ErrorKind::unsupported, "the image format could not be determined (PNG and JPEG are supported)"));
}

std::uint16_t exif_orientation(std::string_view app1) {
  if (!app1.starts_with(std::string_view("Exif\0\0", 6))) return 1;
  const std::string_view tiff = app1.substr(6);
  if (tiff.size() < 8) return 1;
  const bool little = tiff.starts_with("II");
  if (!little && !tiff.starts_with("MM")) return 1;
  const auto u16 = [&](std::size_t at) -> std::optional<std::uint16_t> {
    if (at + 2 > tiff.size()) return std::nullopt;
    const auto a = static_cast<unsigned char>(tiff[at]);
    const auto b = static_cast<unsigned char>(tiff[at + 1]);
    return static_cast<std::uint16_t>(little ? a | b << 8 : a << 8 | b);
  };
  const auto u32 = [&](std::size_t at) -> std::optional<std::uint32_t> {
    const auto lo = u16(little ? at : at + 2);
    const auto hi = u16(little ? at + 2 : at);
    if (!lo || !hi) return std::nullopt;
    return std::uint32_t{*hi} << 16 | *lo;
  };
  if (u16(2) != 42) return 1;
  const auto ifd = u32(4);
  if (!ifd) return 1;
  const auto count = u16(*ifd);
  if (!count) return 1;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t entry = *ifd + 2 + 12 * i;
    const auto tag = u16(entry);
    if (!tag) return 1;
    if (*tag != 0x0112) continue;
    const auto value = u16(entry + 8);  // a SHORT sits at the start of the value field
    return value && *value >= 1 && *value <= 8 ? *value : 1;
  }
  return 1;
}

Straight apply_orientation(Straight image, std::uint16_t orientation) {
  if (orientation <= 1 || orientation > 8) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const bool swaps = orientation >= 5;
  Straight out{swaps ? h : w, swaps ? w : h, std::vector<std::uint8_t>(image.rgba.size())};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t sx = x;
      std::uint32_t sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;                  // transposed
        case 6: sx = y; sy = h - 1 - x; break;          // turned a quarter clockwise
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;  // transversed
        case 8: sx = w - 1 - y; sy = x; break;          // turned a quarter counter-clockwise
        default: break;
      }
      std::memcpy(out.rgba.data() + (std::size_t{y} * out.width + x) * 4,
                  image.rgba.data() + (std::size_t{sy} * w + sx) * 4, 4);
    }
  }
  return out;
}

}  // namespace kivra::image
