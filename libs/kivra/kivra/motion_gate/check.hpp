#pragma once
// The motion checker's measures: the packed OKLab form its rasteriser keeps per drawn colour,
// the Lab signature with which it compares paints perceptually over black and over white, the
// weight of a change by the size of what changed, and the test that picks out the opaque,
// full-size surfaces of a recorded frame. The recording types here are the least the measures
// read; the checker's recorder fills them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/runtime/trace/paint_probe.hpp"

namespace kivra::motion_gate::check {

// x, y, width, height in points.
using Rect = std::array<float, 4>;

namespace paint {

// What the paint probe recorded of one node in one frame.
using Paint = runtime::paint_probe::Paint;

// Over-black L, a, b, then over-white L, a, b, with the lightness toe, in units of 0.11313708.
using Lab = std::array<float, 6>;

Lab lab(const std::array<float, 3>& rgb, float alpha);
// The mean of the signatures of the gradient's first and last stops.
Lab gradient_lab(const Paint& paint);
// 0 below 16 square points, else (area / 1600)^(1/4) within [0.5, 2.5].
float size_weight(const Rect& rect);

}  // namespace paint

// One sample of a node's track.
struct Snap {
  Rect rect{};
  float opacity = 1.0F;
  std::uint32_t flags = 0;  // bit 0: the node or an ancestor leaves
};

struct Track {
  std::vector<std::pair<std::uint64_t, Snap>> samples;  // by frame number, ascending
  std::vector<std::optional<paint::Paint>> paints;      // beside the samples
};

struct Threshold {
  std::string_view name;
  float value = 0.0F;
};

struct Recording {
  float width = 0.0F;
  float height = 0.0F;
  std::vector<Track> tracks;
  std::vector<Threshold> thresholds{{"faint", 0.25F}};
  std::optional<float> threshold(std::string_view name) const;
};

namespace raster {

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

}  // namespace raster

namespace painted {

struct SolidSurface {
  std::uint64_t track = 0;
  std::uint32_t node = 0;
  Rect rect{};
  friend bool operator==(const SolidSurface&, const SolidSurface&) = default;
};

// The track's sample in `frame` as an opaque, full-size surface, or none.
std::optional<SolidSurface> solid_surface(const Recording& recording, std::uint64_t frame, std::uint64_t position,
                                          const Track& track);

}  // namespace painted

}  // namespace kivra::motion_gate::check
