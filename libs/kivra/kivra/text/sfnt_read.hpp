#pragma once
// Big-endian reads from a font table: the unsigned 16- and 32-bit fields and 16.16 fixed-point
// numbers. The caller has checked that the bytes are there.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivra::text::sfnt {

inline std::uint16_t u16(std::span<const std::uint8_t> t, std::size_t at) {
  return static_cast<std::uint16_t>(t[at] << 8 | t[at + 1]);
}
inline std::uint32_t u32(std::span<const std::uint8_t> t, std::size_t at) {
  return std::uint32_t{u16(t, at)} << 16 | u16(t, at + 2);
}
inline float fixed(std::span<const std::uint8_t> t, std::size_t at) {
  return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u32(t, at))) / 65536.0);
}

}  // namespace kivra::text::sfnt
