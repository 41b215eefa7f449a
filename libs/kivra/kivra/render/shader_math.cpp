#include "kivra/render/shader_math.hpp"

namespace kivra::render::shader {

namespace {
float half_to_float(std::uint32_t h) {
  const std::uint32_t sign = (h & 0x8000U) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1FU;
  const std::uint32_t mantissa = h & 0x3FFU;
  if (exponent == 0) {
    const float value = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -value : value;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000U | (mantissa << 13));
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}
}  // namespace

vec2 unpackHalf2x16(uint w) { return {half_to_float(w & 0xFFFFU), half_to_float(w >> 16)}; }

vec4 unpackUnorm4x8(uint w) {
  return {static_cast<float>(w & 0xFFU) / 255.0F, static_cast<float>((w >> 8) & 0xFFU) / 255.0F,
          static_cast<float>((w >> 16) & 0xFFU) / 255.0F, static_cast<float>(w >> 24) / 255.0F};
}

}  // namespace kivra::render::shader
