#pragma once
// The composited frame on the CPU: the display list reduced to weighted boxes, accumulated with
// area coverage and premultiplied "over" into 12-point cells, layers honoured, each cell kept as
// an OKLab colour in units of 1/8192.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kivra/render/instance.hpp"

namespace kivra::motion_gate::check::raster {

// L, a and b in units of 1/8192.
struct PackedLab {
  std::int16_t l = 0;
  std::int16_t a = 0;
  std::int16_t b = 0;
  friend bool operator==(const PackedLab&, const PackedLab&) = default;
};
static_assert(sizeof(PackedLab) == 6);

// Appends one record per premultiplied linear colour, composited over black.
void pack_oklab(std::span<const std::array<float, 4>> colours, std::vector<PackedLab>& out);

struct Grid {
  std::vector<PackedLab> cells;  // row-major, composited over black
  std::uint64_t cols = 1;
  std::uint64_t rows = 1;
  // The cell's colour as linear RGBA, alpha 1.
  std::array<float, 4> color(std::size_t cell) const;
};

// The icon glyph records of a frame, each as (atlas origin, parameter).
using IconKeys = std::span<const std::pair<std::uint64_t, std::uint32_t>>;

// Colours converted before, for a caller that rasterises frame after frame: a cell whose colour
// (bit for bit) an earlier frame's cell held takes that one's OKLab value instead of converting.
struct LabCache {
  struct Entry {
    std::array<std::uint32_t, 3> key{};
    PackedLab lab{};
    bool used = false;
  };
  std::vector<Entry> entries = std::vector<Entry>(4096);
  // The frame's cells while it is rasterised, kept for their room.
  std::vector<std::array<float, 4>> frame;
};

Grid rasterize_with(std::span<const render::Instance> instances, IconKeys icon_keys, float view_w, float view_h,
                    float scale, LabCache* cache = nullptr);

}  // namespace kivra::motion_gate::check::raster
