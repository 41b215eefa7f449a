#pragma once
// The per-node memo of layout results: one entry for the node's final layout and nine for
// size-only measurements. Two measurements and the common part of the final layout live inline;
// the other seven and the rare part of a final layout live in an overflow record allocated on
// first need. Measurements are replaced by second chance (one reference bit each, a 4-bit hand).

#include <cstdint>
#include <memory>
#include <optional>

#include "kivra_layout/engine/types.hpp"

namespace kivra_layout::cache {

struct MeasureSlot {
  std::uint64_t size_key = 0;
  std::uint64_t parent_key = 0;
  std::uint64_t size = 0;  // width bits high, height bits low
};

struct CacheOverflow {
  // The rare part of the final result: the second baseline (tag 0 absent, 1 present, 2 no rare
  // part stored), result values 1, 3, 5, 6, 7 and 8, the list and the boolean.
  std::uint32_t tag = 2;
  float second_baseline = 0.0F;
  float rare[6] = {};
  std::vector<float> list;
  bool flag = false;
  MeasureSlot slots[7];
  std::uint16_t modes = 0;  // slot n at bit 2 × (n − 2)
};

// The request's key words. Equal requests give equal keys.
struct RequestKey {
  std::uint64_t size_key = 0;
  std::uint64_t parent_key = 0;
  unsigned mode = 0;     // 2 bits
  unsigned context = 0;  // 3 bits
};
RequestKey key_of(const engine::LayoutInput& input);

class CompactCache {
 public:
  CompactCache() = default;
  CompactCache(const CompactCache& other);
  CompactCache& operator=(const CompactCache& other);
  CompactCache(CompactCache&&) noexcept = default;
  CompactCache& operator=(CompactCache&&) noexcept = default;
  ~CompactCache() = default;

  std::optional<engine::LayoutOutput> get(const engine::LayoutInput& input);
  void store(const engine::LayoutInput& input, engine::LayoutOutput output);
  // Empties the cache in place, keeping its context, the overflow record and the slot contents
  // (invisible without their occupancy bits).
  void clear();

  bool empty() const { return (flags_ & 0x3FFU) == 0; }
  // Names what the cache holds: 0 while it is empty, and a number never given before each time it
  // is filled from empty, copied or given a new final layout. While the stamp stays, so do the
  // node's layout and every answer it gave, and a container may reuse what it derived from them.
  std::uint64_t stamp() const { return empty() ? 0 : stamp_; }
  std::uint32_t flags() const { return flags_; }
  const CacheOverflow* overflow() const { return overflow_.get(); }

  static constexpr std::uint32_t kFinalBit = 1U << 9;

 private:
  MeasureSlot& slot(unsigned i);
  unsigned mode_of(unsigned i) const;
  void set_mode(unsigned i, unsigned mode);
  unsigned hand() const { return (flags_ >> 19) & 0xFU; }
  void set_hand(unsigned h) { flags_ = (flags_ & ~(0xFU << 19)) | (h << 19); }
  CacheOverflow& ensure_overflow();

  MeasureSlot slot0_, slot1_;
  std::uint64_t final_size_key_ = 0;
  std::uint64_t final_parent_key_ = 0;
  float final_size_[2] = {};
  float final_extra_[2] = {};
  float final_baseline_ = 0.0F;
  std::uint32_t flags_ = 0;
  std::uint64_t stamp_ = 0;
  std::unique_ptr<CacheOverflow> overflow_;
};

}  // namespace kivra_layout::cache
