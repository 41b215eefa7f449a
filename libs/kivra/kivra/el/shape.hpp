#pragma once
// A vector shape a canvas element draws in its own coordinates, origin at its top-left corner:
// an ordered list of strokes and fills built from paths whose curves are flattened as they are
// added. Shapes can be trimmed to a part of their stroke length (drawing themselves on) and tell
// whether their pieces may overlap.
//
// The single polyline of the fields `points` … `round_caps` is the older form some views still
// build; it draws before `ops` and takes part in trimming as its stroke and fill.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kivra/render/color.hpp"

namespace kivra::shape {

using Point = std::array<float, 2>;

struct Subpath {
  std::vector<Point> points;
  bool closed = false;
  friend bool operator==(const Subpath&, const Subpath&) = default;
};

struct Path {
  std::vector<Subpath> subpaths;

  Path move_to(Point p) &&;
  Path line_to(Point p) &&;
  Path quad_to(Point control, Point end) &&;
  Path cubic_to(Point control1, Point control2, Point end) &&;
  Path close() &&;
};

// The outline of a rectangle with four quarter-circle corners of `radius` (cubic arcs, the radius
// used as given): one closed subpath that starts and ends at (x + radius, y) and runs clockwise
// (y grows downwards).
Path rounded_rect_path(float x, float y, float width, float height, float radius);

struct Op {
  enum class Kind : std::uint8_t { stroke, fill };
  Kind kind = Kind::stroke;
  std::vector<Point> points;  // a stroke has at least 2, a fill at least 3
  color::Color colour{};
  float width = 0.0F;  // strokes
  bool closed = false;
  bool round_caps = false;
};

// A fill's triangle: three indices into its points, and which of its edges (bit 0 first to
// second, bit 1 second to third, bit 2 third to first) lie on the outline.
struct Triangle {
  std::array<std::uint32_t, 3> index{};
  std::uint32_t mask = 0;
  friend bool operator==(const Triangle&, const Triangle&) = default;
};
// Ear clipping, with a fan from the first remaining corner when no ear is found for long.
std::vector<Triangle> triangulate(const std::vector<Point>& outline);

struct Shape {
  std::vector<Point> points;  // a polyline, closed when `closed`
  bool closed = false;
  std::optional<color::Color> fill;
  std::optional<color::Color> stroke;
  float stroke_width = 0.0F;
  bool round_caps = false;  // the stroke's open ends are half circles, a lone point a dot

  std::vector<Op> ops;
  std::optional<std::array<float, 2>> view;  // the size that fills the element's box, if any

  Shape line(Point a, Point b, bool round, color::Color colour, float width) &&;
  Shape stroke_path(const Path& path, bool round, color::Color colour, float width) &&;
  Shape fill_path(const Path& path, color::Color colour) &&;

  // Every operation, the older polyline's fill and stroke first.
  std::vector<Op> operations() const;
  // The part between two fractions of the total stroke length; fills fade in as the end nears
  // them. Returned in the list form.
  Shape trimmed(float start, float end) const;
  Shape drawn(float fraction) const;
  // Whether the shape has more than one drawn piece.
  bool overlaps() const;
};

}  // namespace kivra::shape
