#pragma once
// The staging belt: every upload into GPU buffers and textures goes through host-visible chunks
// that stay mapped for writing. Bytes are copied into a chunk at once; the copies out of the chunks
// are recorded later into an encoder; after that encoder's work has run on the GPU the chunks come
// back mapped and are reused. Handles are cheap to copy and share one belt.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kivra/gpu/process_state.hpp"
#include "kivra/gpu/vk/device.hpp"
#include "kivra/gpu/vk/encoder.hpp"

namespace kivra::gpu::staging {

// A `DirectWrite` hook (installed with `set_direct`, one of Kivra's process-wide slots in
// kivra/gpu/process_state.hpp) writes the bytes into the buffer itself and answers true, or answers
// false to let the belt stage.

struct BeltState;

// What the belt holds, for its owner's diagnostics.
struct Snapshot {
  struct Chunk {
    std::uint64_t size = 0;
    std::uint64_t cursor = 0;
  };
  struct Copy {
    bool texture = false;
    std::uint64_t source_offset = 0;
    std::uint64_t size = 0;            // buffer copies: the bytes
    std::uint32_t first_row = 0;       // texture rows
    std::uint32_t rows = 0;
    std::uint32_t bytes_per_row = 0;
  };
  std::vector<Chunk> active;
  std::vector<Chunk> free;
  std::vector<Copy> pending;
  std::uint64_t staged = 0;
  bool dirty = false;
};

class Staging {
 public:
  Staging(vk::Device device, vk::Queue queue);

  void write_buffer(const vk::Buffer& destination, std::uint64_t offset, std::span<const std::byte> data);
  // Whole rows of the texture's width into mip level 0, from `first_row` down.
  void write_texture_rows(const vk::Texture& texture, std::uint32_t first_row, std::span<const std::byte> data);
  // Records the pending copies into `encoder`; the chunks stay open.
  void record(vk::CommandEncoder& encoder);
  // Records the pending copies and closes the chunks through `encoder`, which the caller then
  // finishes and submits; the chunks come back once that work has run.
  void flush(vk::CommandEncoder& encoder);
  // The same in an encoder of the belt's own ("kivra uploads"), submitted on its queue.
  void submit();
  // Chunks that never came back (a failed mapping, or one whose submission never ran).
  std::uint64_t lost() const;
  Snapshot snapshot() const;

 private:
  std::shared_ptr<BeltState> state_;
};

}  // namespace kivra::gpu::staging
