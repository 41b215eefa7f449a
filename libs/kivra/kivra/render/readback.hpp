#pragma once
// Reading rendered frames back from the GPU in a headless recording run: a ring of three
// buffers, so that the GPU can copy one frame while the CPU maps and reads an earlier one.
// The GPU layer creates the buffers from the request fixed here.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "kivra/gpu/vk/device.hpp"

namespace kivra::readback {

inline constexpr std::size_t kRingSize = 3;
// A copy from a texture into a buffer takes rows aligned to 256 bytes.
inline constexpr std::uint32_t kRowAlignment = 256;

enum BufferUsage : std::uint32_t { map_read = 1U << 0, copy_destination = 1U << 3 };

struct BufferRequest {
  std::string_view label;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  bool mapped_at_creation = false;
  friend bool operator==(const BufferRequest&, const BufferRequest&) = default;
};

// A row of `width` pixels of `bytes_per_pixel` bytes, rounded up to the copy alignment.
std::uint32_t padded_bytes_per_row(std::uint32_t width, std::uint32_t bytes_per_pixel = 4);

// One slot of the ring: the GPU layer's buffer and whether it is mapped now (shared with the
// map callback, which runs on the GPU layer's thread).
template <class Buffer>
struct Slot {
  Buffer buffer;
  std::shared_ptr<std::atomic<bool>> mapped;
};
template <class Buffer>
using Ring = std::array<Slot<Buffer>, kRingSize>;

// The end of a read-back mapping: a mapping that failed leaves the frame unreadable for good, and
// there is no recovery, so it stops the program with "map readback".
void mapped_or_stop(bool mapped);

// The request of each ring buffer: "readback ring", padded row bytes times the height, map-read
// and copy-destination, not mapped.
BufferRequest ring_buffer_request(std::uint32_t padded_row_bytes, std::uint32_t height);

template <class Buffer>
Ring<Buffer> make_ring(const std::function<Buffer(const BufferRequest&)>& create_buffer, std::uint32_t padded_row_bytes,
                       std::uint32_t height) {
  const BufferRequest request = ring_buffer_request(padded_row_bytes, height);
  Ring<Buffer> ring;
  for (auto& slot : ring) slot = Slot<Buffer>{create_buffer(request), std::make_shared<std::atomic<bool>>(false)};
  return ring;
}

// The ring of GPU buffers for frames of that row pitch and height.
Ring<gpu::vk::Buffer> make_ring(const gpu::vk::Device& device, std::uint32_t padded_row_bytes, std::uint32_t height);

}  // namespace kivra::readback
