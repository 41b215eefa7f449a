#pragma once
// The layout style every element carries inline. Most elements set a handful of fields, so the
// record is flat and each setter writes its field and marks the style changed; the layout pass
// turns it into its full style when it runs.

#include <cstdint>

namespace kivra_layout::style {

enum class Unit : std::uint8_t { Auto = 0, Points = 1, Percent = 2 };

struct Length {
  Unit unit = Unit::Auto;
  float value = 0.0F;

  static constexpr Length points(float v) { return Length{Unit::Points, v}; }
  static constexpr Length percent(float v) { return Length{Unit::Percent, v}; }
  friend bool operator==(const Length&, const Length&) = default;
};

enum class Display : std::uint8_t { Flex = 0, Grid = 1, None = 2 };
enum class Direction : std::uint8_t { Row = 0, Column = 1 };
enum class Position : std::uint8_t { Relative = 0, Absolute = 1 };
enum class Align : std::uint8_t { Auto = 0, Start = 1, Center = 2, End = 3, Stretch = 4, SpaceBetween = 5 };
enum class Overflow : std::uint8_t { Visible = 0, Hidden = 1, Scroll = 2 };

// Sides in the order left, right, top, bottom.
enum Side : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

struct CompactStyle {
  Display display = Display::Flex;
  Direction direction = Direction::Row;
  Position position = Position::Relative;
  Align align_items = Align::Auto;
  Align justify_content = Align::Start;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  Length width, height, min_width, min_height, max_width, max_height;
  Length padding[4] = {Length::points(0), Length::points(0), Length::points(0), Length::points(0)};
  Length margin[4] = {Length::points(0), Length::points(0), Length::points(0), Length::points(0)};
  Length inset[4];
  float row_gap = 0.0F;
  float column_gap = 0.0F;
  float grow = 0.0F;
  float shrink = 1.0F;
  Length basis;
  std::uint16_t grid_columns = 0;  // 0: not a grid of equal columns
  std::uint16_t grid_column = 0;   // 0: auto placement; else the 1-based column
  // Bumped by every setter that changes a field; the layout cache compares it.
  std::uint32_t revision = 0;

  void set_width(Length v) { write(width, v); }
  void set_height(Length v) { write(height, v); }
  void set_min_width(Length v) { write(min_width, v); }
  void set_min_height(Length v) { write(min_height, v); }
  void set_max_width(Length v) { write(max_width, v); }
  void set_max_height(Length v) { write(max_height, v); }
  void set_padding(Side side, float points) { write(padding[side], Length::points(points)); }
  void set_margin(Side side, float points) { write(margin[side], Length::points(points)); }
  void set_inset(Side side, Length v) { write(inset[side], v); }
  void set_gap(float row, float column) {
    write(row_gap, row);
    write(column_gap, column);
  }
  void set_grow(float v) { write(grow, v); }
  void set_shrink(float v) { write(shrink, v); }
  void set_basis(Length v) { write(basis, v); }
  void set_direction(Direction v) { write(direction, v); }
  void set_display(Display v) { write(display, v); }
  void set_position(Position v) { write(position, v); }
  void set_align_items(Align v) { write(align_items, v); }
  void set_justify_content(Align v) { write(justify_content, v); }
  void set_overflow(Overflow x, Overflow y) {
    write(overflow_x, x);
    write(overflow_y, y);
  }
  void set_grid_columns(std::uint16_t n) { write(grid_columns, n); }
  void set_grid_column(std::uint16_t n) { write(grid_column, n); }

  bool operator==(const CompactStyle& other) const;

 private:
  // The fast path: an unchanged value leaves the revision alone.
  template <class T>
  void write(T& field, const T& value) {
    if (field == value) return;
    field = value;
    ++revision;
  }
};

}  // namespace kivra_layout::style
