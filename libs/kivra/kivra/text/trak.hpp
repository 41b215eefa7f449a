#pragma once
// Tracking by size from a font's 'trak' table: the "normal" track's values per size, turned into
// the letter spacing that replaces the shaper's own tracking at the pixel size by that of the
// reference size; and the line metric that streaming text lowers its height by.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kivra/text/engine/engine.hpp"

namespace kivra::text::trak {

struct Trak {
  std::vector<std::pair<float, float>> entries;  // (size, value in font units), in table order
  float units_per_em = 0;

  // The value at a size: the first entry at or above it, interpolated from the one before.
  float value_at(float size) const;
  // Tracking in pixels at pixel size `px` for the reference size `pt`; with `automatic` off the
  // shaper's tracking is removed and none put back.
  float tracking(bool automatic, float px, float pt) const;
};

// The table's track of value 0 (or the interpolation of the two around it); none when the data
// is malformed or empty.
std::optional<Trak> parse(std::span<const std::uint8_t> table, float units_per_em);

// What a font's tables give: a table's bytes by tag, none when the font lacks it.
using TableReader = std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t tag)>;
// A font's tracking needs both a 'STAT' and a 'trak' table.
std::shared_ptr<const Trak> font_trak(const TableReader& tables, float units_per_em);
// The tables of face `face` of a font file (a collection names its faces by index), from its table
// directory; a table that runs past the data is absent.
TableReader sfnt_tables(std::span<const std::byte> data, std::uint32_t face);
// The units per em of the 'head' table; 0 without one.
float units_per_em(const TableReader& tables);

}  // namespace kivra::text::trak

namespace kivra::text::line_metrics {

// What streaming text takes off its shown height (logical pixels, on 1/64): a share of the last
// line's height that shrinks as the line fills the width `available` (device pixels).
float stream_height_lag(const engine::Paragraph& layout, float available, float scale);

}  // namespace kivra::text::line_metrics
