#include "kivra_layout/style/compact_style.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kivra_layout::style {
namespace {

TEST(CompactStyle, SettersStayInlineOrBox) {
  struct Case {
    const char* name;
    void (*edit)(CompactStyle&);
    bool compact;
  };
  const Case cases[] = {
      {"grow 1.5 fits bf16", [](CompactStyle& s) { s.set_grow(1.5F); }, true},
      {"grow 0.1 does not", [](CompactStyle& s) { s.set_grow(0.1F); }, false},
      {"shrink 0.1 does not", [](CompactStyle& s) { s.set_flex_shrink(0.1F); }, false},
      {"gap 8, 4", [](CompactStyle& s) { s.set_gap(8, 4); }, true},
      {"gap 0.3", [](CompactStyle& s) { s.set_gap(0.3F, 0); }, false},
      {"zero margin", [](CompactStyle& s) { s.set_margin_left(0); }, true},
      {"non-zero margin", [](CompactStyle& s) { s.set_margin_top(2); }, false},
      {"auto insets", [](CompactStyle& s) { s.set_absolute_inset(Sides{}); }, true},
      {"a points inset", [](CompactStyle& s) { s.set_absolute_inset(Sides{Length::points(4), {}, {}, {}}); }, true},
      {"a percent inset", [](CompactStyle& s) { s.set_absolute_inset(Sides{{}, Length::percent(0.5F), {}, {}}); }, false},
      {"percent padding", [](CompactStyle& s) { s.set_pad_left(Length::percent(0.5F)); }, true},
      {"auto padding", [](CompactStyle& s) { s.set_pad_left(Length{}); }, false},
      {"aspect ratio", [](CompactStyle& s) { s.set_aspect_ratio(1.5F); }, false},
      {"grid", [](CompactStyle& s) { s.set_equal_columns(2); }, false},
      {"grid cell", [](CompactStyle& s) { s.set_grid_cell(1); }, false},
      {"block display", [](CompactStyle& s) { s.set_display(Display::Block); }, true},
  };
  for (const Case& c : cases) {
    CompactStyle s;
    c.edit(s);
    EXPECT_EQ(s.is_compact(), c.compact) << c.name;
  }
}

TEST(CompactStyle, GrowIsTheFlexShorthand) {
  for (float grow : {1.5F, 0.1F}) {
    CompactStyle s;
    s.set_flex_shrink(3);
    s.set_grow(grow);
    const Style full = s.to_style();
    EXPECT_EQ(full.grow, grow);
    EXPECT_EQ(full.shrink, 1.0F);
    EXPECT_EQ(full.basis, Length::points(0));
  }
}

TEST(CompactStyle, AbsoluteInsetsTurnCompactAgain) {
  CompactStyle s;
  s.set_absolute_inset(Sides{});
  EXPECT_TRUE(s.is_compact());
  EXPECT_EQ(s.position(), Position::Absolute);
  s.set_absolute_inset(Sides{Length::percent(0.25F), Length{}, Length::points(2), Length{}});
  ASSERT_FALSE(s.is_compact());
  EXPECT_EQ(s.boxed()->inset.left, Length::percent(0.25F));
  s.set_width(Length::points(10));  // a boxed style's setters edit the box
  EXPECT_EQ(s.boxed()->width, Length::points(10));
  s.set_absolute_inset(Sides{Length::points(3), Length{}, Length::points(2), Length{}});
  ASSERT_TRUE(s.is_compact());
  EXPECT_EQ(s.position(), Position::Absolute);
  EXPECT_EQ(s.width, Length::points(10));
  EXPECT_EQ(s.to_style().inset, (Sides{Length::points(3), Length{}, Length::points(2), Length{}}));
}

// Inline (points) or boxed (a percentage), the insets come back and the rest of the style stays.
TEST(CompactStyle, AnInsetKeepsTheRestOfTheStyle) {
  const Sides cases[] = {
      Sides{Length::points(4), Length{}, Length::points(-2.3F), Length{}},
      Sides{Length{}, Length::points(0), Length{}, Length::points(17)},
      Sides{Length::points(4), Length{}, Length::percent(0.5F), Length{}},
  };
  for (const Sides& insets : cases) {
    CompactStyle s;
    s.set_width(Length::points(12));
    s.set_padding(Top, 3);
    s.set_direction(Direction::Row);
    s.set_absolute_inset(insets);
    EXPECT_EQ(s.is_compact(), insets.top.unit != Unit::Percent);
    const Style full = s.to_style();
    EXPECT_EQ(full.width, Length::points(12));
    EXPECT_EQ(full.padding.top, Length::points(3));
    EXPECT_EQ(full.direction, Direction::Row);
    EXPECT_EQ(full.position, Position::Absolute);
    EXPECT_EQ(full.inset, insets);
    // The inline fields follow the box, as a style packed from the same full style has them.
    EXPECT_TRUE(s.inline_eq(CompactStyle::boxing(full)));
    EXPECT_EQ(s, CompactStyle::from_style(full));
    // Insets alone tell two styles apart.
    Style moved = full;
    moved.inset.left = Length::points(5);
    EXPECT_NE(s, CompactStyle::from_style(moved));
  }
}

TEST(CompactStyle, ZeroMarginOnACompactStyleChangesNothing) {
  CompactStyle s;
  s.set_width(Length::percent(0.5F));
  const CompactStyle before = s;
  s.set_margin_x(0);
  s.set_margin_bottom(0);
  EXPECT_TRUE(s.is_compact());
  EXPECT_TRUE(s.inline_eq(before));
}

// Full styles the compact form can hold, each a different corner of the packing.
std::vector<Style> compact_styles() {
  std::vector<Style> out;
  out.emplace_back();
  Style a;
  a.display = Display::None;
  a.position = Position::Static;
  a.width = Length::points(12.5F);
  a.height = Length::percent(0.25F);
  a.min_width = Length{Unit::Calc, 3};
  a.max_height = Length::points(-1);
  a.padding = Sides{Length::points(1), Length::percent(0.1F), Length::points(0), Length::points(7)};
  a.column_gap = Length::percent(0.5F);
  a.row_gap = Length::points(2);
  a.grow = 2;
  a.shrink = 0;
  a.basis = Length::points(0);
  a.direction = Direction::ColumnReverse;
  a.wrap = Wrap::WrapReverse;
  a.overflow_x = Overflow::Clip;
  a.overflow_y = Overflow::Scroll;
  a.align_items = ItemAlignment{ItemAlign::Center, AlignModifier::Safe};
  a.align_self = ItemAlignment{ItemAlign::Stretch, AlignModifier::Unsafe};
  a.justify_content = ContentAlignment{ContentAlign::Center, AlignModifier::None};
  a.align_content = ContentAlignment{ContentAlign::SpaceAround, AlignModifier::Safe};
  out.push_back(a);
  Style b;
  b.display = Display::FlowRoot;
  b.position = Position::Absolute;
  b.align_self = ItemAlignment{ItemAlign::Start, AlignModifier::None};
  b.inset = Sides{Length::points(13), Length{}, Length::points(1.5F), Length::points(0)};
  out.push_back(b);
  Style c;
  c.display = Display::Block;
  out.push_back(c);
  return out;
}

TEST(CompactStyle, RoundTripsEveryCompactStyle) {
  for (const Style& s : compact_styles()) {
    const CompactStyle packed = CompactStyle::from_style(s);
    ASSERT_TRUE(packed.is_compact());
    EXPECT_EQ(packed.to_style(), s);
    // A boxed copy of the same full style equals its compact form, from either side.
    const CompactStyle boxed = CompactStyle::boxing(s);
    ASSERT_FALSE(boxed.is_compact());
    EXPECT_TRUE(boxed.eq_cold(packed));
    EXPECT_TRUE(packed.eq_cold(boxed));
    EXPECT_TRUE(packed == boxed);
    // The slow path of any setter packs it back.
    CompactStyle edited = boxed;
    edited.set_width(s.width);
    EXPECT_TRUE(edited.is_compact());
  }
}

TEST(CompactStyle, EqColdTellsStylesApart) {
  Style s;
  s.width = Length::points(40);
  s.grow = 1;
  s.align_items = ItemAlignment{ItemAlign::Center, AlignModifier::None};
  const CompactStyle compact = CompactStyle::from_style(s);
  Style wider = s;
  wider.width = Length::points(41);
  EXPECT_FALSE(CompactStyle::boxing(wider).eq_cold(compact));
  // A box that could not be compact never equals an inline style.
  Style margin = s;
  margin.margin.left = Length::points(1);
  EXPECT_FALSE(CompactStyle::from_style(margin).eq_cold(compact));

  // Both boxed: the full styles, grid lists included.
  CompactStyle g1;
  g1.set_equal_columns(3);
  CompactStyle g2 = g1.clone_cold();
  EXPECT_TRUE(g1.eq_cold(g2));
  g2.modify_cold([](Style& full) { full.grid_template_columns.line_names = {{"a"}, {}, {}, {}}; });
  EXPECT_FALSE(g1.eq_cold(g2));
}

TEST(CompactStyleDeath, EqColdOfTwoInlineStylesStops) {
  const CompactStyle a;
  const CompactStyle b;
  EXPECT_EXIT((void)a.eq_cold(b), ::testing::ExitedWithCode(101), "inline styles");
}

TEST(CompactStyle, EqualColumnsAndGridCell) {
  CompactStyle s;
  s.set_equal_columns(0);
  ASSERT_NE(s.boxed(), nullptr);
  ASSERT_EQ(s.boxed()->grid_template_columns.entries.size(), 1U);
  EXPECT_EQ(s.boxed()->grid_template_columns.entries[0].tracks[0], TrackSize::fr(1));
  EXPECT_EQ(s.display(), Display::Grid);
  s.set_equal_columns(3);
  EXPECT_EQ(s.boxed()->grid_template_columns.entries.size(), 3U);

  CompactStyle cell;
  cell.set_grid_cell(2);
  ASSERT_NE(cell.boxed(), nullptr);
  EXPECT_EQ(cell.boxed()->grid_column, (GridPlacement{GridLine::line(3), GridLine::span(1)}));
  EXPECT_EQ(cell.boxed()->grid_row, (GridPlacement{GridLine::line(1), GridLine::span(1)}));
}

TEST(CompactStyle, KeywordOrdersCentreAtSevenAndFive) {
  CompactStyle s;
  s.set_align_items(ItemAlign::Center);
  s.set_justify_content(ContentAlign::Center);
  EXPECT_EQ(s.align_items_bits, 7);
  EXPECT_EQ(s.justify_content_bits, 5);
  // Nibbles above 9 read as unset; modifier 3 reads as 2.
  s.align_items_bits = 0x3C;
  s.justify_content_bits = 0x35;
  const Style full = s.to_style();
  EXPECT_FALSE(full.align_items.has_value());
  ASSERT_TRUE(full.justify_content.has_value());
  EXPECT_EQ(full.justify_content->modifier, AlignModifier::Unsafe);
}

TEST(CompactStyle, CopiesOwnTheirBox) {
  CompactStyle a;
  a.set_margin_left(4);
  CompactStyle b = a;
  b.set_margin_left(6);
  EXPECT_EQ(a.boxed()->margin.left, Length::points(4));
  EXPECT_EQ(b.boxed()->margin.left, Length::points(6));
  a = b;
  EXPECT_TRUE(a == b);
  CompactStyle placed;
  placed.set_absolute_inset(Sides{Length::points(7), Length{}, Length::points(1), Length{}});
  const CompactStyle copy = placed;  // NOLINT(performance-unnecessary-copy-initialization): the copy is the test
  EXPECT_TRUE(copy.inline_eq(placed));
  EXPECT_EQ(copy.to_style().inset, placed.to_style().inset);
}

// A copy, made or assigned over a compact or a boxed style, holds the source's style whole, and a
// boxed one holds a box of its own.
TEST(CompactStyle, CopiesHoldTheWholeStyle) {
  struct Case {
    const char* what;
    void (*edit)(CompactStyle&);
  };
  const Case cases[] = {
      {"the default", [](CompactStyle&) {}},
      {"every inline part",
       [](CompactStyle& s) {
         s.set_width(Length::points(40));
         s.set_max_height(Length::percent(0.5F));
         s.set_pad_left(Length::percent(0.25F));
         s.set_pad_bottom(Length::points(3));
         s.set_gap(8, 4);
         s.set_grow(1.5F);
         s.set_absolute_inset(Sides{Length::points(7), Length{}, Length::points(1), Length{}});
         s.set_align_items(ItemAlign::Center);
         s.set_justify_content(ContentAlign::Center);
         s.set_direction(Direction::Row);
       }},
      {"boxed by a margin",
       [](CompactStyle& s) {
         s.set_width(Length::points(9));
         s.set_margin_top(2);
       }},
      {"boxed by a grid", [](CompactStyle& s) { s.set_equal_columns(3); }},
  };
  CompactStyle boxed_target;
  boxed_target.set_margin_left(5);
  for (const Case& c : cases) {
    CompactStyle source;
    c.edit(source);
    const CompactStyle made(source);
    CompactStyle onto_compact;
    onto_compact = source;
    CompactStyle onto_boxed = boxed_target;
    onto_boxed = source;
    CompactStyle self = source;
    const CompactStyle& alias = self;
    self = alias;
    for (const CompactStyle* copy : std::initializer_list<const CompactStyle*>{&made, &onto_compact, &onto_boxed, &self}) {
      EXPECT_EQ(copy->is_compact(), source.is_compact()) << c.what;
      EXPECT_EQ(copy->to_style(), source.to_style()) << c.what;
      EXPECT_TRUE(*copy == source) << c.what;
      if (!source.is_compact()) {
        EXPECT_NE(copy->boxed(), source.boxed()) << c.what << ": the box is its own";
      }
    }
  }
}

}  // namespace
}  // namespace kivra_layout::style
