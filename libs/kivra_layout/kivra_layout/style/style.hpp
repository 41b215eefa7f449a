#pragma once
// The full layout style the flexbox, grid and block algorithms read, and the value kinds it is
// made of. Elements carry it compactly (compact_style.hpp); this record holds every property,
// the whole grid model included, so that a compact style round-trips any full one.
//
// Keyword orders. The compact style stores the alignment keywords by their number here, and
// other code writes those numbers directly, so the orders are fixed:
//   ItemAlign    (align-items, align-self, justify-items, justify-self):
//     0 start, 1 end, 2 flex-start, 3 flex-end, 4 self-start, 5 self-end, 6 baseline,
//     7 center, 8 stretch
//   ContentAlign (justify-content, align-content):
//     0 start, 1 end, 2 flex-start, 3 flex-end, 4 stretch, 5 center, 6 space-between,
//     7 space-evenly, 8 space-around
// so align-items 7 and justify-content 5 both centre. Number 9 in a compact byte means unset.
// Modifiers: 0 none, 1 safe, 2 unsafe.
// Display values: 0 block, 1 flow-root (both laid out by the block algorithm), 2 flex, 3 grid,
// 4 none. Position values: 0 static, 1 relative, 2 absolute.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivra_layout::style {

// The kind of a size value. The fourth kind (calc) is an opaque value the engine resolves as
// auto; styles carry it through unchanged.
enum class Unit : std::uint8_t { Points = 0, Percent = 1, Auto = 2, Calc = 3 };

// A length, a percentage (a fraction: 1.0 is 100 %), auto or the fourth kind.
struct Length {
  Unit unit = Unit::Auto;
  float value = 0.0F;

  static constexpr Length points(float v) { return Length{Unit::Points, v}; }
  static constexpr Length percent(float v) { return Length{Unit::Percent, v}; }
  static constexpr Length auto_() { return Length{}; }
  bool is_auto() const { return unit == Unit::Auto || unit == Unit::Calc; }
  friend bool operator==(const Length&, const Length&) = default;
};

// Sides in the order left, right, top, bottom.
enum Side : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

struct Sides {
  Length left, right, top, bottom;
  static constexpr Sides all(Length v) { return Sides{v, v, v, v}; }
  friend bool operator==(const Sides&, const Sides&) = default;
};

enum class Display : std::uint8_t { Block = 0, FlowRoot = 1, Flex = 2, Grid = 3, None = 4 };
enum class Position : std::uint8_t { Static = 0, Relative = 1, Absolute = 2 };
enum class Direction : std::uint8_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
enum class Wrap : std::uint8_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };
enum class Overflow : std::uint8_t { Visible = 0, Clip = 1, Hidden = 2, Scroll = 3 };
enum class BoxSizing : std::uint8_t { BorderBox = 0, ContentBox = 1 };

enum class ItemAlign : std::uint8_t {
  Start = 0, End = 1, FlexStart = 2, FlexEnd = 3, SelfStart = 4, SelfEnd = 5, Baseline = 6, Center = 7, Stretch = 8,
};
enum class ContentAlign : std::uint8_t {
  Start = 0, End = 1, FlexStart = 2, FlexEnd = 3, Stretch = 4, Center = 5, SpaceBetween = 6, SpaceEvenly = 7,
  SpaceAround = 8,
};
enum class AlignModifier : std::uint8_t { None = 0, Safe = 1, Unsafe = 2 };

struct ItemAlignment {
  ItemAlign keyword = ItemAlign::Start;
  AlignModifier modifier = AlignModifier::None;
  friend bool operator==(const ItemAlignment&, const ItemAlignment&) = default;
};
struct ContentAlignment {
  ContentAlign keyword = ContentAlign::Start;
  AlignModifier modifier = AlignModifier::None;
  friend bool operator==(const ContentAlignment&, const ContentAlignment&) = default;
};

// --- The grid model.

enum class Breadth : std::uint8_t { Points, Percent, Fr, Auto, MinContent, MaxContent, FitContent };

// One sizing function: minmax(min, max). A plain breadth is both; fit-content keeps its limit
// (a length or a percentage) in the max side's value with `fit_percent` telling which.
struct TrackSize {
  Breadth min = Breadth::Auto;
  float min_value = 0.0F;
  Breadth max = Breadth::Auto;
  float max_value = 0.0F;
  bool fit_percent = false;

  static TrackSize points(float v) { return TrackSize{Breadth::Points, v, Breadth::Points, v, false}; }
  static TrackSize percent(float v) { return TrackSize{Breadth::Percent, v, Breadth::Percent, v, false}; }
  // A flexible track: minmax(auto, n fr).
  static TrackSize fr(float v) { return TrackSize{Breadth::Auto, 0, Breadth::Fr, v, false}; }
  static TrackSize auto_() { return TrackSize{}; }
  static TrackSize min_content() { return TrackSize{Breadth::MinContent, 0, Breadth::MinContent, 0, false}; }
  static TrackSize max_content() { return TrackSize{Breadth::MaxContent, 0, Breadth::MaxContent, 0, false}; }
  static TrackSize fit_content(float limit, bool percent = false) {
    return TrackSize{Breadth::Auto, 0, Breadth::FitContent, limit, percent};
  }
  static TrackSize minmax(TrackSize lo, TrackSize hi) {
    return TrackSize{lo.min, lo.min_value, hi.max, hi.max_value, hi.fit_percent};
  }
  friend bool operator==(const TrackSize&, const TrackSize&) = default;
};

enum class RepeatCount : std::uint8_t { Count = 0, AutoFill = 1, AutoFit = 2 };

// One entry of a track list: a single track, or repeat(count, tracks…) with the line names
// before each of its tracks and after the last (empty or one list per line).
struct TrackEntry {
  bool repeat = false;
  RepeatCount count_kind = RepeatCount::Count;
  std::uint16_t count = 1;
  std::vector<TrackSize> tracks;  // one entry for a single track
  std::vector<std::vector<std::string>> line_names;
  friend bool operator==(const TrackEntry&, const TrackEntry&) = default;
};

struct GridTemplate {
  std::vector<TrackEntry> entries;
  // Names of the lines between the entries: empty, or entries + 1 lists.
  std::vector<std::vector<std::string>> line_names;
  bool empty() const { return entries.empty() && line_names.empty(); }
  friend bool operator==(const GridTemplate&, const GridTemplate&) = default;
};

// A named area of grid-template-areas, by 1-based lines (end exclusive).
struct GridArea {
  std::string name;
  std::uint16_t row_start = 1, row_end = 2, column_start = 1, column_end = 2;
  friend bool operator==(const GridArea&, const GridArea&) = default;
};

enum class LineKind : std::uint8_t { Auto = 0, Line = 1, Span = 2 };

// One end of a placement: auto, a line (negative counts from the end; with a name, the nth line
// of that name) or a span (with a name, up to the nth line of that name).
struct GridLine {
  LineKind kind = LineKind::Auto;
  std::int16_t value = 0;
  std::string name;
  static GridLine line(std::int16_t n) { return GridLine{LineKind::Line, n, {}}; }
  static GridLine span(std::int16_t n) { return GridLine{LineKind::Span, n, {}}; }
  static GridLine named(std::string name, std::int16_t n = 1) { return GridLine{LineKind::Line, n, std::move(name)}; }
  friend bool operator==(const GridLine&, const GridLine&) = default;
};

struct GridPlacement {
  GridLine start, end;
  bool is_auto() const { return start.kind == LineKind::Auto && end.kind == LineKind::Auto; }
  friend bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

enum class AutoFlow : std::uint8_t { Row = 0, Column = 1, RowDense = 2, ColumnDense = 3 };

struct Style {
  Display display = Display::Flex;
  BoxSizing box_sizing = BoxSizing::BorderBox;
  Position position = Position::Relative;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  float scrollbar_width = 0.0F;

  Sides inset;  // auto
  Length width, height, min_width, min_height, max_width, max_height;
  std::optional<float> aspect_ratio;  // width / height
  Sides margin = Sides::all(Length::points(0));
  Sides padding = Sides::all(Length::points(0));
  Sides border = Sides::all(Length::points(0));

  std::optional<ItemAlignment> align_items, align_self, justify_items, justify_self;
  std::optional<ContentAlignment> justify_content, align_content;
  Length column_gap = Length::points(0);  // between columns (along the width)
  Length row_gap = Length::points(0);     // between rows (along the height)

  Direction direction = Direction::Row;
  Wrap wrap = Wrap::NoWrap;
  Length basis;  // auto
  float grow = 0.0F;
  float shrink = 1.0F;

  GridTemplate grid_template_rows, grid_template_columns;
  std::vector<TrackSize> grid_auto_rows, grid_auto_columns;
  std::vector<GridArea> grid_template_areas;
  std::optional<AutoFlow> grid_auto_flow;  // unset reads as row (sparse)
  GridPlacement grid_row, grid_column;

  // Properties the engine carries for its callers and does not lay out by: the table and
  // replaced-element item flags, right-to-left text, a stable scroll-bar gutter, and the
  // text-align, float and clear keywords.
  bool item_is_table = false;
  bool item_is_replaced = false;
  bool rtl = false;
  bool stable_gutter = false;
  std::uint8_t text_align = 0;
  std::uint8_t float_ = 0;
  std::uint8_t clear = 0;

  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace kivra_layout::style
