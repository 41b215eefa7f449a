#pragma once
// Screen pixels to the encoder's picture: 32-bit B, G, R, padding rows into 8-bit 4:2:0 planes,
// BT.601 with limited range (as libswscale converts by default), each chroma sample from the
// mean of its 2 × 2 pixels. An odd last column or row counts twice in its chroma block.

#include <cstddef>
#include <cstdint>

namespace capture_core::i420 {

struct Planes {
  std::uint8_t* y = nullptr;
  std::uint8_t* u = nullptr;
  std::uint8_t* v = nullptr;
  std::size_t y_stride = 0;
  std::size_t u_stride = 0;
  std::size_t v_stride = 0;
};

struct Pixels {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Converts `from` into `to`, whose planes hold the picture's size. Uses AVX2 where the processor
// has it, with the same results as without.
void convert(const Pixels& from, const Planes& to);

// The portable path alone, which the fast one must match byte for byte.
void convert_portable(const Pixels& from, const Planes& to);

}  // namespace capture_core::i420
