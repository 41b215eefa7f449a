#pragma once
// Render targets that are read back to the CPU (snapshots, hosted windows, recordings), and PNG
// files written from the pixels.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "base/file.hpp"
#include "kivra/gpu/types.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::render {

class Offscreen {
 public:
  // A "offscreen" texture (render attachment and copy source) and its "readback" buffer, whose
  // rows are padded to the 256 bytes texture copies need.
  static Offscreen with_format(const gpu::vk::Device& device, std::uint32_t width, std::uint32_t height,
                               gpu::TextureFormat format);

  // Records the copy of the whole texture into the read-back buffer.
  void copy(gpu::vk::CommandEncoder& encoder) const;
  // The same into the caller's buffer of the read-back buffer's layout.
  void copy_to(gpu::vk::CommandEncoder& encoder, const gpu::vk::Buffer& buffer) const;
  // After the copy was submitted: waits for it and returns tight rows (width × the format's
  // bytes per pixel, top row first, in the texture's byte order). A failed mapping stops with
  // "map readback".
  std::vector<std::uint8_t> read(const gpu::vk::Device& device) const;

  gpu::vk::Texture texture;
  gpu::vk::TextureView view;
  gpu::vk::Buffer readback;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t padded_row_bytes = 0;
  std::uint32_t bytes_per_pixel = 4;
};

// Rows of `padded` bytes cut to `width` × `bytes_per_pixel`.
std::vector<std::uint8_t> unpad(std::span<const std::uint8_t> padded, std::uint32_t width, std::uint32_t height,
                                std::uint32_t padded_row_bytes, std::uint32_t bytes_per_pixel = 4);

// The bytes of an 8-bit RGBA PNG marked sRGB (perceptual), at libpng's default compression and
// filtering; none for a zero side or when `rgba` is not width × height × 4 bytes.
std::optional<std::string> encode_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);
// An 8-bit RGBA PNG with an sRGB chunk; missing parent folders are created.
base::file::Result<void> write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgba);
// An 8-bit RGB PNG (colour type 2) with an sRGB chunk. The file is created or replaced, never
// through a symbolic link: one at the path is refused.
base::file::Result<void> write_png_rgb(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                       std::span<const std::uint8_t> rgb);
// A PNG's pixels as 8-bit RGBA; none when it cannot be read or is not `width` × `height`.
std::optional<std::vector<std::uint8_t>> read_png(const std::filesystem::path& path, std::uint32_t width,
                                                  std::uint32_t height);

}  // namespace kivra::render
