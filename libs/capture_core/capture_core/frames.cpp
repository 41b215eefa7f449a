#include "capture_core/frames.hpp"

#include <cstring>
#include <limits>

#include "capture_core/time.hpp"

namespace capture_core::frames {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
}

std::uint64_t interval_ticks(Interval interval) {
  std::uint64_t nanos = 0;
  if (__builtin_mul_overflow(interval.seconds, std::uint64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(nanos, std::uint64_t{interval.nanoseconds}, &nanos))
    nanos = kMax;
  return time::HostTime::from_nanos(nanos).ticks();
}

std::optional<SampledFrame> convert(const PixelView& view, std::uint32_t max_width) {
  const std::uint64_t w = view.width, h = view.height, row = view.bytes_per_row;
  if (view.data == nullptr || w == 0 || h == 0 || row < 4 * w || view.length < 4 * w + row * (h - 1)) return std::nullopt;
  const std::uint64_t out_w = std::max<std::uint64_t>(std::min<std::uint64_t>(max_width, w), 1);
  const std::uint64_t out_h = std::max<std::uint64_t>((h * out_w + w - 1) / w, 1);
  if (out_h > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  SampledFrame frame;
  frame.width = std::uint32_t(out_w);
  frame.height = std::uint32_t(out_h);
  frame.pixels.resize(out_w * out_h * 4);
  std::uint8_t* out = frame.pixels.data();
  for (std::uint64_t y = 0; y < out_h; ++y) {
    const std::uint8_t* source_row = view.data + (y * h / out_h) * row;
    for (std::uint64_t x = 0; x < out_w; ++x, out += 4) {
      const std::uint8_t* bgra = source_row + (x * w / out_w) * 4;
      out[0] = bgra[2];
      out[1] = bgra[1];
      out[2] = bgra[0];
      out[3] = bgra[3];
    }
  }
  return frame;
}

Sampler::Sampler(const FrameRequest& request, std::size_t source)
    : sender_(request.sender),
      dropped_(request.dropped),
      max_width_(request.max_width),
      source_(source),
      interval_ticks_(interval_ticks(request.interval)) {}

void Sampler::offer(const PixelView* pixels, std::uint64_t display_time) {
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t passed = display_time > last_time_ ? display_time - last_time_ : 0;
    if (has_last_ && passed < interval_ticks_) {
      // The view lives only while the handler runs, so a held frame keeps a copy; the storage of
      // the frame it replaces is reused.
      Held held;
      held.bytes = pending_ ? std::move(pending_->bytes) : std::move(spare_);
      held.time = display_time;
      if (pixels != nullptr && pixels->data != nullptr) {
        held.bytes.assign(pixels->data, pixels->data + pixels->length);
        held.view = *pixels;
        held.view.data = held.bytes.data();
      }
      pending_ = std::move(held);
      return;
    }
    has_last_ = true;
    last_time_ = display_time;
    if (pending_) spare_ = std::move(pending_->bytes);
    pending_.reset();
  }
  sample(pixels, display_time);
}

void Sampler::flush() {
  std::optional<Held> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(pending_);
  }
  if (held) sample(held->view.data != nullptr ? &held->view : nullptr, held->time);
}

void Sampler::sample(const PixelView* pixels, std::uint64_t display_time) {
  if (pixels == nullptr) return;
  auto frame = convert(*pixels, max_width_);
  if (!frame) return;
  frame->source = source_;
  frame->host_time = display_time;
  auto sent = sender_.try_send(std::move(*frame));
  if (!sent && sent.error().is_full()) dropped_->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace capture_core::frames
