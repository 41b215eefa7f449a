#pragma once
// The uber shader's maths on the CPU: shaders/common.glsl compiled as C++ over a small vector
// shim with GLSL's names, so tests check the maths and compare the GPU's pixels with them.

#include <bit>
#include <cmath>
#include <cstdint>

#include "kivra/render/instance.hpp"

namespace kivra::render::shader {

using uint = std::uint32_t;

struct vec2 {
  float x = 0, y = 0;
  vec2() = default;
  vec2(float a, float b) : x(a), y(b) {}
};
struct vec4 {
  float x = 0, y = 0, z = 0, w = 0;
  vec4() = default;
  vec4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
};
struct uvec4 {
  uint x = 0, y = 0, z = 0, w = 0;
};

inline vec2 operator+(vec2 a, vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline vec2 operator-(vec2 a, vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline vec2 operator*(vec2 a, vec2 b) { return {a.x * b.x, a.y * b.y}; }
inline vec2 operator/(vec2 a, vec2 b) { return {a.x / b.x, a.y / b.y}; }
inline vec2 operator+(float s, vec2 a) { return {s + a.x, s + a.y}; }
inline vec2 operator*(vec2 a, float s) { return {a.x * s, a.y * s}; }
inline vec2 operator*(float s, vec2 a) { return {a.x * s, a.y * s}; }
inline vec2 operator/(vec2 a, float s) { return {a.x / s, a.y / s}; }

inline float abs(float x) { return std::fabs(x); }
inline vec2 abs(vec2 v) { return {std::fabs(v.x), std::fabs(v.y)}; }
inline float min(float a, float b) { return std::fmin(a, b); }
inline float max(float a, float b) { return std::fmax(a, b); }
inline vec2 max(vec2 a, vec2 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)}; }
inline float clamp(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }
inline float sign(float x) { return x > 0 ? 1.0F : (x < 0 ? -1.0F : 0.0F); }
inline vec2 sign(vec2 v) { return {sign(v.x), sign(v.y)}; }
inline float length(vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float dot(vec2 a, vec2 b) { return a.x * b.x + a.y * b.y; }
inline float atan(float y, float x) { return std::atan2(y, x); }
inline float sqrt(float x) { return std::sqrt(x); }
inline float exp(float x) { return std::exp(x); }
inline float pow(float x, float y) { return std::pow(x, y); }
inline float floor(float x) { return std::floor(x); }
inline float trunc(float x) { return std::trunc(x); }
inline float round(float x) { return std::round(x); }
inline float fma(float a, float b, float c) { return std::fma(a, b, c); }
inline float cos(float x) { return std::cos(x); }
inline float sin(float x) { return std::sin(x); }
inline float uintBitsToFloat(uint w) { return std::bit_cast<float>(w); }
vec2 unpackHalf2x16(uint w);
vec4 unpackUnorm4x8(uint w);

#define KFN inline
// GLSL's qualifier against contraction; C++ here contracts nothing already.
#define precise
#include "kivra/render/shaders/common.glsl"
#undef precise
#undef KFN

inline vec4 v4(const Vec4& v) { return {v[0], v[1], v[2], v[3]}; }
inline uvec4 u4(const std::array<std::uint32_t, 4>& v) { return {v[0], v[1], v[2], v[3]}; }

}  // namespace kivra::render::shader
