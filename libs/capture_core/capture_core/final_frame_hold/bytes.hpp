#pragma once
// Big-endian fields of MP4 boxes, for the modules of the final-frame hold. The plain readers
// assume the caller checked the bounds; the `field_*` ones check them and fail with
// "truncated box field".

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture_core/final_frame_hold/error.hpp"

namespace capture_core::final_frame_hold {

using Bytes = std::vector<std::uint8_t>;

inline std::uint64_t get_be(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
  return value;
}
inline std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(get_be(bytes, at, 4));
}
inline std::uint64_t get_u64(std::span<const std::uint8_t> bytes, std::size_t at) { return get_be(bytes, at, 8); }

inline void put_be(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value >>= 8) bytes[at + static_cast<std::size_t>(i)] = value & 0xFF;
}
inline void append_be(Bytes& bytes, std::uint64_t value, int width) {
  bytes.resize(bytes.size() + static_cast<std::size_t>(width));
  put_be(bytes, bytes.size() - static_cast<std::size_t>(width), value, width);
}

// A field of `width` bytes at `at`, which must end within the payload.
inline HoldResult<std::uint64_t> field_be(std::span<const std::uint8_t> payload, std::size_t at, int width) {
  if (at > payload.size() || payload.size() - at < static_cast<std::size_t>(width)) {
    return malformed("truncated box field");
  }
  return get_be(payload, at, width);
}
inline HoldResult<std::uint32_t> field_u32(std::span<const std::uint8_t> payload, std::size_t at) {
  auto value = field_be(payload, at, 4);
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint32_t>(*value);
}

}  // namespace capture_core::final_frame_hold
