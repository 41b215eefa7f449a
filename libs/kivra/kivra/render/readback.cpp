#include "kivra/render/readback.hpp"

#include "base/panic.hpp"

namespace kivra::readback {

std::uint32_t padded_bytes_per_row(std::uint32_t width, std::uint32_t bytes_per_pixel) {
  const std::uint64_t bytes = std::uint64_t{width} * bytes_per_pixel;
  return static_cast<std::uint32_t>((bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
}

void mapped_or_stop(bool mapped) {
  if (!mapped) base::fatal("map readback");
}

BufferRequest ring_buffer_request(std::uint32_t padded_row_bytes, std::uint32_t height) {
  // In 64 bits: a tall 8K frame passes 4 GiB only in theory, but the product must never wrap.
  return {"readback ring", std::uint64_t{padded_row_bytes} * height, map_read | copy_destination, false};
}

Ring<gpu::vk::Buffer> make_ring(const gpu::vk::Device& device, std::uint32_t padded_row_bytes, std::uint32_t height) {
  return make_ring<gpu::vk::Buffer>(
      [&](const BufferRequest& request) {
        gpu::BufferDescriptor descriptor;
        descriptor.label = std::string(request.label);
        descriptor.size = request.size;
        descriptor.usage = (request.usage & map_read ? gpu::buffer_usage::MAP_READ : 0U) |
                           (request.usage & copy_destination ? gpu::buffer_usage::COPY_DST : 0U);
        descriptor.mapped_at_creation = request.mapped_at_creation;
        return device.create_buffer(descriptor);
      },
      padded_row_bytes, height);
}

}  // namespace kivra::readback
