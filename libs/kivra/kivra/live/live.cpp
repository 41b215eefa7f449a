#include "kivra/live/live.hpp"

#include <bit>
#include <cmath>
#include <limits>

namespace kivra::live {

namespace {

u128 lerp_lanes(u128 from, u128 to, double t) {
  const auto a = decode_lanes(from);
  const auto b = decode_lanes(to);
  std::array<float, 4> lanes{};
  for (std::size_t i = 0; i < 4; ++i) {
    const double mixed = t * static_cast<double>(b[i]) + (1.0 - t) * static_cast<double>(a[i]);
    lanes[i] = std::isnan(mixed) ? 0.0F : static_cast<float>(mixed);
  }
  return encode_lanes(lanes.data(), 4).value_or(0);
}

}  // namespace

std::optional<u128> encode_lanes(const float* lanes, std::size_t count) {
  u128 word = 0;
  for (std::size_t i = 0; i < count && i < 4; ++i) {
    float lane = lanes[i];
    if (std::isnan(lane)) return std::nullopt;
    if (lane == 0.0F) lane = 0.0F;  // both zeros become the pattern 0
    if (std::isinf(lane)) lane = lane > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    word |= static_cast<u128>(std::bit_cast<std::uint32_t>(lane)) << (32 * i);
  }
  return word;
}

std::array<float, 4> decode_lanes(u128 word) {
  std::array<float, 4> lanes{};
  for (std::size_t i = 0; i < 4; ++i) {
    lanes[i] = std::bit_cast<float>(static_cast<std::uint32_t>(word >> (32 * i)));
  }
  return lanes;
}

bool publish_set(Source& source, std::optional<u128> value) {
  if (!value) return false;
  const Mode old_mode = mode_of(source.seq.load(std::memory_order_acquire));
  const bool changed = source.value.exchange(*value, std::memory_order_acq_rel) != *value;
  // After an animation the plain value must win even when the word already holds it.
  if (old_mode != Mode::Animate && !changed) return false;
  if (old_mode != Mode::Set) source.bump_seq(Mode::Set);
  source.notify();
  return true;
}

bool publish_rect(Source& source, const std::array<float, 4>& rect) {
  const std::optional<u128> value = encode_lanes(rect.data(), 4);
  if (!value) return false;
  const std::uint64_t flags = source.seq.load(std::memory_order_acquire) & 3U;
  const bool changed = source.value.exchange(*value, std::memory_order_acq_rel) != *value;
  if (flags == 0 && !changed) return false;
  if (flags == 1 && !changed) return false;
  if (flags != 0) source.bump_seq(Mode::Set);
  source.notify();
  return true;
}

bool publish_snap(Source& source, std::optional<u128> value) {
  if (!value) return false;
  const Mode old_mode = mode_of(source.seq.load(std::memory_order_acquire));
  const bool changed = source.value.exchange(*value, std::memory_order_acq_rel) != *value;
  if (old_mode == Mode::Snap && !changed) return false;
  source.bump_seq(Mode::Snap);
  source.notify();
  return true;
}

bool publish_animate(Source& source, std::optional<u128> from, std::optional<u128> to, std::uint64_t seconds,
                     std::uint32_t nanos) {
  if (!from || !to) return false;
  std::uint64_t duration = 0;
  if (__builtin_mul_overflow(seconds, std::uint64_t{1'000'000'000}, &duration) ||
      __builtin_add_overflow(duration, std::uint64_t{nanos}, &duration)) {
    duration = std::numeric_limits<std::uint64_t>::max();
  }
  source.value.store(*to, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  source.from.store(*from, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  source.duration_ns.store(duration, std::memory_order_release);
  source.bump_seq(Mode::Animate);
  source.notify();
  return true;
}

double Bound::attach(const Rc<LiveToken>& token, double now) {
  if (Motion* motion = source->motion()) return motion->start(token, now);
  return now;
}

Reading Bound::read(const Rc<LiveToken>& token, double now) {
  Source& src = *source;
  const std::uint64_t first_seq = src.seq.load(std::memory_order_acquire);
  u128 value = src.value.load(std::memory_order_acquire);
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t seq = src.seq.load(std::memory_order_acquire);
  if (seq != first_seq) value = src.value.load(std::memory_order_acquire);

  if (Motion* motion = src.motion()) {
    const double start = motion->start(token, now);
    u128 result = value;
    bool moving = false;
    if (motion->seconds != 0) {
      const double t = std::max((now - start) / motion->seconds, 0.0);
      if (t == 0) {
        result = motion->from;
        moving = true;
      } else if (t < 1) {
        result = lerp_lanes(motion->from, value, t);
        moving = true;
      }
    }
    const std::pair<u128, std::uint64_t> seen{result, seq};
    if (last == seen) return Reading{std::nullopt, moving};
    last = seen;
    return Reading{Change{Change::Kind::Snap, result, 0, 0}, moving};
  }

  const std::pair<u128, std::uint64_t> seen{value, seq};
  if (last == seen) return Reading{};
  last = seen;
  switch (mode_of(seq)) {
    case Mode::Set: return Reading{Change{Change::Kind::Set, value, 0, 0}, false};
    case Mode::Snap: return Reading{Change{Change::Kind::Snap, value, 0, 0}, false};
    case Mode::Animate: break;
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  const u128 from = src.from.load(std::memory_order_relaxed);
  const auto duration = src.duration_ns.load(std::memory_order_acquire);
  return Reading{Change{Change::Kind::Animate, value, static_cast<double>(duration) * 1e-9, from}, false};
}

LiveText LiveText::new_(std::string text) {
  auto cell = std::make_shared<Cell>();
  cell->text = std::make_shared<const std::string>(std::move(text));
  return LiveText(std::move(cell), Source::new_(0));
}

bool LiveText::set(std::string text) const {
  auto shared = std::make_shared<const std::string>(std::move(text));
  {
    const std::lock_guard lock(text_->mutex);
    if (*text_->text == *shared) return false;
    text_->text = std::move(shared);
    // A 128-bit add: libstdc++'s atomic of this width has no fetch_add.
    u128 version = source_->value.load(std::memory_order_acquire);
    while (!source_->value.compare_exchange_weak(version, version + 1, std::memory_order_acq_rel)) {
    }
  }
  source_->notify();
  return true;
}

Rc<const std::string> LiveText::read(std::optional<u128>& last) const {
  if (last && *last == source_->value.load(std::memory_order_acquire)) return nullptr;
  const std::lock_guard lock(text_->mutex);
  last = source_->value.load(std::memory_order_acquire);
  return text_->text;
}

}  // namespace kivra::live
