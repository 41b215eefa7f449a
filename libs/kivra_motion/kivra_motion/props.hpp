#pragma once
// The identity of one node in the motion scene: stable across builds while the node keeps its
// path, so that its animations follow it from one tree to the next; the number of an animatable
// property; and the word hasher that every map keyed by them uses.

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace kivra_motion::props {

struct NodeId {
  std::uint64_t value = 0;
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};

// 0 to 11 are the scene's own properties, 64 and up the runtime's.
struct PropId {
  std::uint16_t value = 0;
  friend auto operator<=>(const PropId&, const PropId&) = default;
};

// A set of property numbers, for a question asked of several properties at once. Numbers from
// 128 on are never in it; every property the scene and the runtime name is below.
class PropSet {
 public:
  constexpr PropSet(std::initializer_list<std::uint16_t> ids) {
    for (const std::uint16_t id : ids) {
      if (id < kLimit) words_[id / 64] |= std::uint64_t{1} << (id % 64);
    }
  }
  constexpr bool has(PropId p) const { return p.value < kLimit && ((words_[p.value / 64] >> (p.value % 64)) & 1U) != 0; }
  friend constexpr PropSet operator|(PropSet a, const PropSet& b) {
    a.words_[0] |= b.words_[0];
    a.words_[1] |= b.words_[1];
    return a;
  }

 private:
  static constexpr std::uint16_t kLimit = 128;
  std::array<std::uint64_t, 2> words_{};
};

}  // namespace kivra_motion::props

namespace kivra_motion::store {

// FxHash: one rotate, xor and multiply per word. Node ids are dense counters, so no random keys
// are needed to spread them.
struct Fx {
  static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;
  static constexpr std::uint64_t add(std::uint64_t h, std::uint64_t word) {
    return (std::rotl(h, 5) ^ word) * kSeed;
  }
  std::size_t operator()(props::NodeId id) const noexcept { return static_cast<std::size_t>(add(0, id.value)); }
  std::size_t operator()(const std::pair<props::NodeId, props::PropId>& key) const noexcept {
    return static_cast<std::size_t>(add(add(0, key.first.value), key.second.value));
  }
};

}  // namespace kivra_motion::store

namespace kivra_motion::props {

using NodeIdHash = store::Fx;

}  // namespace kivra_motion::props
