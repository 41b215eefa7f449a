#include "kivra_layout/cache/compact_cache.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "kivra_layout/process_state.hpp"

namespace kivra_layout::cache {

std::atomic<std::uint64_t> next_stamp{1};

namespace {

constexpr std::uint32_t kNanBits = 0x7fc00000U;
constexpr std::uint32_t kSign = 0x80000000U;

std::uint32_t bits_of(float v) { return std::bit_cast<std::uint32_t>(v); }
float float_of(std::uint32_t b) { return std::bit_cast<float>(b); }

std::uint32_t size_word(const std::optional<float>& known, const engine::AvailableSpace& space) {
  if (known) return bits_of(*known);
  switch (space.kind) {
    case engine::SpaceKind::Definite: return bits_of(space.value) ^ kSign;
    case engine::SpaceKind::MinContent: return 0xff800000U;
    case engine::SpaceKind::MaxContent: return 0x7f800000U;
  }
  return 0;
}

std::uint32_t parent_word(const std::optional<float>& parent) {
  return bits_of(parent.value_or(std::numeric_limits<float>::infinity())) & ~kSign;
}

std::uint64_t pack(float w, float h) {
  return (static_cast<std::uint64_t>(bits_of(w)) << 32) | bits_of(h);
}
float high(std::uint64_t v) { return float_of(static_cast<std::uint32_t>(v >> 32)); }
float low(std::uint64_t v) { return float_of(static_cast<std::uint32_t>(v)); }

constexpr std::uint64_t kAxisBits = (1ULL << 63) | (1ULL << 31);

}  // namespace

RequestKey key_of(const engine::LayoutInput& in) {
  RequestKey k;
  k.size_key = (static_cast<std::uint64_t>(size_word(in.known_width, in.available_width)) << 32) |
               size_word(in.known_height, in.available_height);
  k.parent_key = (static_cast<std::uint64_t>(parent_word(in.parent_width)) << 32) | parent_word(in.parent_height);
  if (in.axis != engine::Axis::Vertical) k.parent_key |= 1ULL << 63;
  if (in.axis != engine::Axis::Horizontal) k.parent_key |= 1ULL << 31;
  k.mode = ((in.collapse_top || !in.known_width) ? 1U : 0U) | ((in.collapse_bottom || !in.known_height) ? 2U : 0U);
  k.context = (in.in_flex ? 2U : 0U) | (in.in_grid ? 4U : 0U) | (in.in_block ? 1U : 0U);
  return k;
}

namespace {

std::uint64_t fresh_stamp() { return next_stamp.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

CompactCache::CompactCache(const CompactCache& other) { *this = other; }

CompactCache& CompactCache::operator=(const CompactCache& other) {
  if (this == &other) return *this;
  slot0_ = other.slot0_;
  slot1_ = other.slot1_;
  final_size_key_ = other.final_size_key_;
  final_parent_key_ = other.final_parent_key_;
  final_size_[0] = other.final_size_[0];
  final_size_[1] = other.final_size_[1];
  final_extra_[0] = other.final_extra_[0];
  final_extra_[1] = other.final_extra_[1];
  final_baseline_ = other.final_baseline_;
  flags_ = other.flags_;
  stamp_ = fresh_stamp();
  overflow_ = other.overflow_ ? std::make_unique<CacheOverflow>(*other.overflow_) : nullptr;
  return *this;
}

MeasureSlot& CompactCache::slot(unsigned i) {
  if (i == 0) return slot0_;
  if (i == 1) return slot1_;
  return ensure_overflow().slots[i - 2];
}

unsigned CompactCache::mode_of(unsigned i) const {
  if (i == 0) return (flags_ >> 26) & 3U;
  if (i == 1) return (flags_ >> 28) & 3U;
  return overflow_ ? (overflow_->modes >> (2 * (i - 2))) & 3U : 0U;
}

void CompactCache::set_mode(unsigned i, unsigned mode) {
  if (i == 0) {
    flags_ = (flags_ & ~(3U << 26)) | (mode << 26);
  } else if (i == 1) {
    flags_ = (flags_ & ~(3U << 28)) | (mode << 28);
  } else {
    CacheOverflow& o = ensure_overflow();
    const unsigned shift = 2 * (i - 2);
    o.modes = static_cast<std::uint16_t>((o.modes & ~(3U << shift)) | (mode << shift));
  }
}

CacheOverflow& CompactCache::ensure_overflow() {
  if (!overflow_) overflow_ = std::make_unique<CacheOverflow>();
  return *overflow_;
}

void CompactCache::clear() {
  flags_ &= 7U << 23;
  if (overflow_) {
    overflow_->modes = 0;
    if (overflow_->tag != 2) std::vector<float>().swap(overflow_->list);
    overflow_->tag = 2;
  }
}

void CompactCache::store(const engine::LayoutInput& input, engine::LayoutOutput output) {
  if (input.mode == engine::RunMode::Hidden) return;
  const RequestKey key = key_of(input);
  if (((flags_ >> 23) & 7U) != key.context) {
    clear();
    flags_ = (flags_ & ~(7U << 23)) | (key.context << 23);
  }
  if (empty() || input.mode == engine::RunMode::PerformLayout) stamp_ = fresh_stamp();
  if (input.mode == engine::RunMode::PerformLayout) {
    final_size_key_ = key.size_key;
    final_parent_key_ = key.parent_key;
    final_size_[0] = output.width;
    final_size_[1] = output.height;
    final_extra_[0] = output.values[1];
    final_extra_[1] = output.values[3];
    final_baseline_ = output.first_baseline ? *output.first_baseline : float_of(kNanBits);
    flags_ = (flags_ & ~(3U << 30)) | kFinalBit | (key.mode << 30);
    const auto& v = output.values;
    const bool trivial = !output.second_baseline && v[0] == 0 && v[2] == 0 && v[4] == 0 && v[5] == 0 &&
                         v[6] == 0 && v[7] == 0 && !output.margins_collapse_through && output.list.empty();
    if (trivial) {
      if (overflow_ && overflow_->tag != 2) {
        std::vector<float>().swap(overflow_->list);
        overflow_->tag = 2;
      }
      return;
    }
    CacheOverflow& o = ensure_overflow();
    o.tag = output.second_baseline ? 1U : 0U;
    o.second_baseline = output.second_baseline.value_or(0.0F);
    const unsigned rare_index[6] = {0, 2, 4, 5, 6, 7};
    for (unsigned i = 0; i < 6; ++i) o.rare[i] = v[rare_index[i]];
    o.list = std::move(output.list);
    o.flag = output.margins_collapse_through;
    return;
  }
  // Size only. Results that carry margins through the node depend on more than the key.
  const auto& v = output.values;
  if (output.margins_collapse_through || v[4] != 0 || v[5] != 0 || v[6] != 0 || v[7] != 0) return;
  const unsigned count = overflow_ ? 9 : 2;
  for (unsigned i = 0; i < count; ++i) {
    if ((flags_ & (1U << i)) == 0) continue;
    MeasureSlot& s = slot(i);
    if (s.size_key == key.size_key && s.parent_key == key.parent_key && mode_of(i) == key.mode) {
      s.size = pack(output.width, output.height);
      flags_ |= 1U << (10 + i);
      return;
    }
  }
  unsigned h = hand();
  while ((flags_ & (1U << (10 + h))) != 0) {
    flags_ &= ~(1U << (10 + h));
    h = h == 8 ? 0 : h + 1;
  }
  MeasureSlot& s = slot(h);
  s.size_key = key.size_key;
  s.parent_key = key.parent_key;
  s.size = pack(output.width, output.height);
  set_mode(h, key.mode);
  flags_ |= (1U << h) | (1U << (10 + h));
  set_hand(h == 8 ? 0 : h + 1);
}

std::optional<engine::LayoutOutput> CompactCache::get(const engine::LayoutInput& input) {
  if (empty() || input.mode == engine::RunMode::Hidden) return std::nullopt;
  const RequestKey key = key_of(input);
  if (((flags_ >> 23) & 7U) != key.context) return std::nullopt;
  engine::LayoutOutput out;
  if (input.mode == engine::RunMode::PerformLayout) {
    if ((flags_ & kFinalBit) == 0 || final_size_key_ != key.size_key || final_parent_key_ != key.parent_key ||
        ((flags_ >> 30) & 3U) != key.mode) {
      return std::nullopt;
    }
    out.width = final_size_[0];
    out.height = final_size_[1];
    out.values[1] = final_extra_[0];
    out.values[3] = final_extra_[1];
    if (!std::isnan(final_baseline_)) out.first_baseline = final_baseline_;
    if (overflow_ && overflow_->tag != 2) {
      if (overflow_->tag == 1) out.second_baseline = overflow_->second_baseline;
      const unsigned rare_index[6] = {0, 2, 4, 5, 6, 7};
      for (unsigned i = 0; i < 6; ++i) out.values[rare_index[i]] = overflow_->rare[i];
      out.list = overflow_->list;
      out.margins_collapse_through = overflow_->flag;
    }
    return out;
  }
  const unsigned count = overflow_ ? 9 : 2;
  const std::uint64_t request_axis = key.parent_key & kAxisBits;
  const std::uint32_t request_width = static_cast<std::uint32_t>(key.parent_key >> 32) & ~kSign;
  for (unsigned i = 0; i < count; ++i) {
    if ((flags_ & (1U << i)) == 0) continue;
    MeasureSlot& s = slot(i);
    const std::uint64_t stored_axis = s.parent_key & kAxisBits;
    if (s.size_key != key.size_key || mode_of(i) != key.mode) continue;
    if ((static_cast<std::uint32_t>(s.parent_key >> 32) & ~kSign) != request_width) continue;
    if (stored_axis != kAxisBits && stored_axis != request_axis) continue;
    flags_ |= 1U << (10 + i);
    out.width = high(s.size);
    out.height = low(s.size);
    return out;
  }
  return std::nullopt;
}

}  // namespace kivra_layout::cache
