#pragma once
// The geometry of one sticky row along its axis: how far it moves to hold to an edge of its
// scroll container's visible area before the end of its parent pushes it out.

#include <cstdint>

namespace kivra::runtime::sticky {

// Every coordinate is relative to the container's visible area on the row's axis (its layout
// edge and the scroll offsets between the row's parent and the container taken off).
struct RowSpan {
  double start = 0.0;         // the row's top (or left)
  double end = 0.0;           // the row's bottom (or right)
  double parent_start = 0.0;  // the parent's top (or left)
  double parent_end = 0.0;    // the parent's bottom (or right)
  double pad_start = 0.0;     // the parent's top padding
  double pad_end = 0.0;       // the parent's bottom (or right) padding
  double view = 0.0;          // the container's visible height
  bool parent_is_container = false;  // rows right inside the container are never pushed out
};

// The row's displacement: down (right) for a top (left) row, never up; up for a bottom row, never
// down; 0 when it is not stuck. `edge` is 0 top, 1 bottom, 2 left, as the element's setting.
double shift(std::uint8_t edge, float offset, bool far_edge, const RowSpan& row);

// How strongly a row stuck by `shift` draws its stuck shadows: full from 8 points on.
float shadow_intensity(double shift);

}  // namespace kivra::runtime::sticky
