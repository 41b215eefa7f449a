#pragma once
// How a property value becomes a run of float lanes that animate independently, and back.
// Rectangles animate their edges; colours animate in OKLab premultiplied by alpha, so that a
// fade keeps its hue instead of passing through a darker one.

#include <array>
#include <concepts>
#include <cstddef>
#include <span>

namespace kivra_motion::value {

inline constexpr std::size_t MAX_LANES = 16;

struct Rect {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Corners {
  std::array<float, 4> radii{};
  friend bool operator==(const Corners&, const Corners&) = default;
};

// sRGB-encoded red, green and blue with straight alpha.
struct Color {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  float a = 0.0F;
  std::array<float, 3> to_oklab() const;
  friend bool operator==(const Color&, const Color&) = default;
};

std::array<float, 3> linear_to_oklab(float r, float g, float b);
std::array<float, 3> oklab_to_linear(float l, float a, float b);
float srgb_decode(float c);
float srgb_encode(float c);

// A slice shorter than `n` lanes is a programming fault (the range or index failure).
void require_lanes(std::size_t have, std::size_t n, bool reading);
// The index failure itself: `index` into a run of `len`.
[[noreturn]] void index_fault(std::size_t len, std::size_t index);

// A value type's lanes: `lanes` of them, written and read in lane order.
template <class T>
struct Animatable;

template <class T>
concept AnimatableValue = requires(const T& v, std::span<float> out, std::span<const float> in) {
  { Animatable<T>::lanes } -> std::convertible_to<std::size_t>;
  Animatable<T>::write_lanes(v, out);
  { Animatable<T>::read_lanes(in) } -> std::same_as<T>;
};

template <>
struct Animatable<float> {
  static constexpr std::size_t lanes = 1;
  static void write_lanes(float v, std::span<float> out) {
    require_lanes(out.size(), 1, false);
    out[0] = v;
  }
  static float read_lanes(std::span<const float> in) {
    require_lanes(in.size(), 1, true);
    return in[0];
  }
};

template <>
struct Animatable<std::array<float, 2>> {
  static constexpr std::size_t lanes = 2;
  static void write_lanes(const std::array<float, 2>& v, std::span<float> out) {
    require_lanes(out.size(), 2, false);
    out[0] = v[0];
    out[1] = v[1];
  }
  static std::array<float, 2> read_lanes(std::span<const float> in) {
    require_lanes(in.size(), 2, true);
    return {in[0], in[1]};
  }
};

template <>
struct Animatable<Rect> {
  static constexpr std::size_t lanes = 4;
  static void write_lanes(const Rect& v, std::span<float> out);
  static Rect read_lanes(std::span<const float> in);
};

template <>
struct Animatable<Corners> {
  static constexpr std::size_t lanes = 4;
  static void write_lanes(const Corners& v, std::span<float> out);
  static Corners read_lanes(std::span<const float> in);
};

template <>
struct Animatable<Color> {
  static constexpr std::size_t lanes = 4;
  static void write_lanes(const Color& v, std::span<float> out);
  static Color read_lanes(std::span<const float> in);
};

}  // namespace kivra_motion::value
