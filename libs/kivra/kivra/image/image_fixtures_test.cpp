#include "kivra/image/image_fixtures_test.hpp"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace kivra::image::fixtures {

std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      out.insert(out.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, alpha});
    }
  }
  return out;
}

std::string png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::string out(size, '\0');
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr) == 0) {
    throw std::runtime_error(image.message);
  }
  out.resize(size);
  return out;
}

namespace {
std::uint32_t png_crc(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}
}  // namespace

std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string out = png(1, 1, {1, 2, 3, 255});
  // IHDR's width and height sit at bytes 16 to 23, its CRC (over type and data) at 29 to 32. The
  // pixel data stays the 1 × 1 one, so only a reader that checks the size first fails for the size.
  const auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, png_crc(std::string_view(out).substr(12, 17)));
  return out;
}

std::string jpeg(std::uint32_t width, std::uint32_t height, std::uint16_t orientation) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  if (orientation != 0) {
    // "Exif\0\0", a little-endian TIFF header, one IFD with the orientation tag (SHORT, count 1).
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0,
                                  1, 0, 0, 0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<unsigned char> row(std::size_t{width} * 3);
  while (info.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<unsigned char>(x * 255 / std::max(1U, width - 1));
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

std::string icns(const std::vector<std::string>& pngs) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string body;
  for (const std::string& entry : pngs) body += "ic10" + be32(static_cast<std::uint32_t>(entry.size() + 8)) + entry;
  return "icns" + be32(static_cast<std::uint32_t>(body.size() + 8)) + body;
}

}  // namespace kivra::image::fixtures
