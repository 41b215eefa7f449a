#include "kivra/readback.hpp"

namespace kivra::readback {

std::uint32_t padded_bytes_per_row(std::uint32_t width, std::uint32_t bytes_per_pixel) {
  const std::uint64_t bytes = std::uint64_t{width} * bytes_per_pixel;
  return static_cast<std::uint32_t>((bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
}

BufferRequest ring_buffer_request(std::uint32_t padded_row_bytes, std::uint32_t height) {
  // In 64 bits: a tall 8K frame passes 4 GiB only in theory, but the product must never wrap.
  return {"readback ring", std::uint64_t{padded_row_bytes} * height, map_read | copy_destination, false};
}

}  // namespace kivra::readback
