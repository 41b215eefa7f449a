#pragma once
// The headless run's read-back ring: each chosen frame is copied into the next of N staging
// buffers inside the frame's own submission, mapped asynchronously, and collected later in the
// order the frames were rendered, so the GPU works on the next frames meanwhile.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/render/offscreen.hpp"
#include "kivra/render/readback.hpp"
#include "kivra/tooling/timeline.hpp"

namespace kivra::tooling::record {

// A collected frame: what it is for, and its tight RGBA rows.
using Collected = std::pair<headless::Shot, std::vector<std::uint8_t>>;

class Readback {
 public:
  // A ring of `slots` buffers (at least 1) for frames of that size.
  Readback(const gpu::vk::Device& device, std::uint32_t width, std::uint32_t height, std::size_t slots = 3);

  // When every slot is pending, the oldest copy, waited for; else nothing. Called before every copy.
  std::vector<Collected> make_room(const gpu::vk::Device& device);
  // Records the copy of the offscreen's texture into the next slot and queues it.
  void copy(gpu::vk::CommandEncoder& encoder, const render::Offscreen& offscreen, headless::Shot shot);
  // Once the encoder holding the copies was submitted: starts their mappings.
  void submitted();
  // The oldest copy when its buffer is mapped (waiting for it with `wait`); else nothing.
  std::optional<Collected> collect(const gpu::vk::Device& device, bool wait);
  // Polls once without blocking and collects every ready copy, oldest first.
  std::vector<Collected> ready(const gpu::vk::Device& device);
  // Collects every pending copy, waiting for each, oldest first.
  std::vector<Collected> drain(const gpu::vk::Device& device);

  std::size_t pending() const { return pending_.size(); }
  std::uint32_t bytes_per_row() const { return bytes_per_row_; }

 private:
  struct Pending {
    std::size_t slot = 0;
    headless::Shot shot;
    bool submitted = false;
  };
  std::vector<readback::Slot<gpu::vk::Buffer>> slots_;
  std::size_t next_ = 0;
  std::deque<Pending> pending_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t bytes_per_row_ = 0;
};

}  // namespace kivra::tooling::record
