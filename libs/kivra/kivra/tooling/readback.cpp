#include "kivra/tooling/readback.hpp"

#include "base/panic.hpp"

namespace kivra::tooling::record {

Readback::Readback(const gpu::vk::Device& device, std::uint32_t width, std::uint32_t height, std::size_t slots)
    : width_(width), height_(height), bytes_per_row_(readback::padded_bytes_per_row(width)) {
  // The ring's one buffer factory, for as many slots as asked.
  const auto request = readback::ring_buffer_request(bytes_per_row_, height);
  for (std::size_t i = 0; i < std::max<std::size_t>(slots, 1); ++i) {
    gpu::BufferDescriptor descriptor;
    descriptor.label = std::string(request.label);
    descriptor.size = request.size;
    descriptor.usage = gpu::buffer_usage::MAP_READ | gpu::buffer_usage::COPY_DST;
    slots_.push_back({device.create_buffer(descriptor), std::make_shared<std::atomic<bool>>(false)});
  }
}

std::vector<Collected> Readback::make_room(const gpu::vk::Device& device) {
  std::vector<Collected> out;
  if (pending_.size() >= slots_.size()) {
    if (auto oldest = collect(device, true)) out.push_back(std::move(*oldest));
  }
  return out;
}

void Readback::copy(gpu::vk::CommandEncoder& encoder, const render::Offscreen& offscreen, headless::Shot shot) {
  if (pending_.size() >= slots_.size()) base::fatal("Readback::make_room first");
  const std::size_t slot = next_;
  next_ = (next_ + 1) % slots_.size();
  gpu::TexelCopyBufferLayout layout;
  layout.bytes_per_row = bytes_per_row_;
  layout.rows_per_image = height_;
  encoder.copy_texture_to_buffer(offscreen.texture, 0, {}, slots_[slot].buffer, layout, {width_, height_, 1});
  pending_.push_back(Pending{slot, shot, false});
}

void Readback::submitted() {
  for (Pending& p : pending_) {
    if (p.submitted) continue;
    const auto& slot = slots_[p.slot];
    slot.mapped->store(false, std::memory_order_release);
    slot.buffer.map_async(gpu::MapMode::Read, [flag = slot.mapped](bool ok) {
      readback::mapped_or_stop(ok);
      flag->store(true, std::memory_order_release);
    });
    p.submitted = true;
  }
}

std::optional<Collected> Readback::collect(const gpu::vk::Device& device, bool wait) {
  if (pending_.empty()) return std::nullopt;
  const Pending oldest = pending_.front();
  if (!oldest.submitted) base::fatal("Readback::submitted after submitting the copy");
  const auto& slot = slots_[oldest.slot];
  while (!slot.mapped->load(std::memory_order_acquire)) {
    if (!wait) return std::nullopt;
    if (device.poll(true) == gpu::vk::PollStatus::Timeout) base::fatal("poll");
  }
  pending_.pop_front();
  const auto range = slot.buffer.mapped_range(0, slot.buffer.size());
  if (range.size() < std::size_t{bytes_per_row_} * height_) base::fatal("mapped range");
  auto frame = render::unpad({reinterpret_cast<const std::uint8_t*>(range.data()), range.size()}, width_, height_,
                             bytes_per_row_);
  slot.buffer.unmap();
  return Collected{oldest.shot, std::move(frame)};
}

std::vector<Collected> Readback::ready(const gpu::vk::Device& device) {
  (void)device.poll(false);
  std::vector<Collected> out;
  while (auto next = collect(device, false)) out.push_back(std::move(*next));
  return out;
}

std::vector<Collected> Readback::drain(const gpu::vk::Device& device) {
  std::vector<Collected> out;
  while (auto next = collect(device, true)) out.push_back(std::move(*next));
  return out;
}

}  // namespace kivra::tooling::record
