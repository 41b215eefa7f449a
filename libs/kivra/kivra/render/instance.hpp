#pragma once
// One draw record of a frame's display list: 128 bytes, eight 16-byte words, uploaded unchanged
// as the uber pipeline's per-instance attributes, so this layout is both the display-list format
// and the vertex format. Positions are absolute window device pixels.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kivra::render {

using Vec4 = std::array<float, 4>;

// The clip of a record that is not clipped.
inline constexpr Vec4 kNoClip{-1000000.0F, -1000000.0F, 1000000.0F, 1000000.0F};

struct LayerStyle {
  float opacity = 1.0F;
  float blur = 0.0F;  // Gaussian sigma in pixels
  float corner_radius = 0.0F;
  bool additive = false;  // plus-lighter compositing
};

struct Instance {
  Vec4 rect{};    // x, y, width, height
  Vec4 radii{};   // top-left, top-right, bottom-right, bottom-left (negative: continuous)
  Vec4 fill{};    // premultiplied linear RGBA
  Vec4 border{};  // second colour, or kind data
  Vec4 params{};  // y: the kind number
  Vec4 uv{};
  Vec4 clip = kNoClip;  // min x, min y, max x, max y
  std::array<std::uint32_t, 4> fade{};

  float kind() const { return params[1]; }

  // The record that opens a layer scope (kind 8).
  static Instance begin_layer(const Vec4& rect, const Vec4& clip, const LayerStyle& style);
  // Rounds the record's clip with these corner radii.
  static void round_clip_corners(Instance& record, const Vec4& radii);
};
static_assert(sizeof(Instance) == 128);
// No padding: equal frames compare equal byte for byte, as the unchanged-frame test compares them.
static_assert(sizeof(Instance) == 7 * sizeof(Vec4) + sizeof(std::array<std::uint32_t, 4>));

// The key of an icon's glyph record: its atlas origin (uv x and y as one 64-bit word) and its
// parameter (params z), as paint notes the icons it draws.
inline std::pair<std::uint64_t, std::uint32_t> icon_key(const Instance& record) {
  return {(std::uint64_t{std::bit_cast<std::uint32_t>(record.uv[0])} << 32) | std::bit_cast<std::uint32_t>(record.uv[1]),
          std::bit_cast<std::uint32_t>(record.params[2])};
}

// The record that closes the innermost open scope (kind 9).
Instance end_layer();

// What closing a scope may change of one of paint's effect records (paint keeps these beside the
// display list): its clip and fade words, its nesting depth and its opacity.
struct ScopeEffect {
  Vec4 clip = kNoClip;
  std::array<std::uint32_t, 4> fade{};
  std::uint32_t depth = 0;
  float opacity = 1.0F;
};

// Closes the scope opened by the begin record at `begin` in paint's list. A scope with at least two
// children (records after the begin, and effect records from `first_effect` on) gets its end
// record, and `ids` (kept parallel to the records) a copy of the begin's identifier. A scope of one
// child or none that needs no isolation is folded away instead: the begin record goes, and its
// child takes over its clip (when it had none of its own) and its opacity.
void end_layer(std::vector<Instance>& records, std::span<ScopeEffect> effects, std::vector<std::uint32_t>& ids,
               std::size_t begin, std::size_t first_effect);

// Fade word 3: the clip's corner radii in one word; 0 for a rectangular clip.
std::uint32_t pack_clip_radii(const Vec4& clip, const Vec4& radii);
// Fade words 0 to 2 for the four fade widths (left, top, right, bottom) of ramps that start at
// the edges of `ramp`, cut by the hard clip `clip`; word 3 is 0.
std::array<std::uint32_t, 4> pack_fade(const Vec4& widths, const Vec4& ramp, const Vec4& clip);
// A float as a 16-bit float, rounded to nearest even.
std::uint16_t half_bits(float value);

}  // namespace kivra::render
