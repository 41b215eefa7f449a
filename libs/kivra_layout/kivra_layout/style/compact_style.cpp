#include "kivra_layout/style/compact_style.hpp"

#include <algorithm>

#include "base/panic.hpp"

namespace kivra_layout::style {

namespace {

// Compact display codes: 0 flex (the all-zero default), 1 block, 2 grid, 3 flow-root, 4 none.
std::uint8_t display_code(Display d) {
  switch (d) {
    case Display::Flex: return 0;
    case Display::Block: return 1;
    case Display::Grid: return 2;
    case Display::FlowRoot: return 3;
    case Display::None: return 4;
  }
  return 0;
}

Display display_of_code(unsigned code) {
  switch (code) {
    case 0: return Display::Flex;
    case 1: return Display::Block;
    case 2: return Display::Grid;
    case 3: return Display::FlowRoot;
    default: return Display::None;
  }
}

std::uint8_t pack_item(const std::optional<ItemAlignment>& a, std::uint8_t unset) {
  if (!a) return unset;
  return static_cast<std::uint8_t>(static_cast<unsigned>(a->keyword) | (static_cast<unsigned>(a->modifier) << 4));
}
std::uint8_t pack_content(const std::optional<ContentAlignment>& a) {
  if (!a) return 9;
  return static_cast<std::uint8_t>(static_cast<unsigned>(a->keyword) | (static_cast<unsigned>(a->modifier) << 4));
}
// Keywords above 9 read as 9 (unset); modifiers 2 and 3 both read as 2.
unsigned keyword_of(std::uint8_t bits) { return std::min(bits & 0x0FU, 9U); }
AlignModifier modifier_of(std::uint8_t bits) {
  return static_cast<AlignModifier>(std::min((bits >> 4) & 3U, 2U));
}
std::optional<ItemAlignment> unpack_item(std::uint8_t bits) {
  if (bits == 255 || keyword_of(bits) == 9) return std::nullopt;
  return ItemAlignment{static_cast<ItemAlign>(keyword_of(bits)), modifier_of(bits)};
}
std::optional<ContentAlignment> unpack_content(std::uint8_t bits) {
  if (keyword_of(bits) == 9) return std::nullopt;
  return ContentAlignment{static_cast<ContentAlign>(keyword_of(bits)), modifier_of(bits)};
}

bool is_lp(Length v) { return v.unit == Unit::Points || v.unit == Unit::Percent; }
// Each side auto or in points, as the inline insets hold them.
bool insets_fit(const Sides& s) {
  const auto fits = [](Length v) { return v.unit == Unit::Auto || v.unit == Unit::Points; };
  return fits(s.left) && fits(s.right) && fits(s.top) && fits(s.bottom);
}
bool all_zero(const Sides& s) { return s == Sides::all(Length::points(0)); }

bool can_be_compact(const Style& s) {
  const bool gaps_fit = is_lp(s.column_gap) && is_lp(s.row_gap) && Bf16::fits(s.column_gap.value) &&
                        Bf16::fits(s.row_gap.value);
  return s.display != Display::Grid && !s.aspect_ratio && s.scrollbar_width == 0.0F && insets_fit(s.inset) &&
         all_zero(s.margin) && all_zero(s.border) && is_lp(s.padding.left) && is_lp(s.padding.right) &&
         is_lp(s.padding.top) && is_lp(s.padding.bottom) && gaps_fit && Bf16::fits(s.grow) &&
         Bf16::fits(s.shrink) && (s.basis == Length::points(0) || s.basis.unit == Unit::Auto) &&
         s.grid_row == GridPlacement{} && s.grid_column == GridPlacement{} && s.grid_template_rows.empty() &&
         s.grid_template_columns.empty() && s.grid_auto_rows.empty() && s.grid_auto_columns.empty() &&
         s.grid_template_areas.empty() && !s.grid_auto_flow && s.box_sizing == BoxSizing::BorderBox &&
         !s.item_is_table && !s.item_is_replaced && !s.rtl && !s.stable_gutter && s.text_align == 0 &&
         s.float_ == 0 && s.clear == 0 && !s.justify_items && !s.justify_self;
}

void pack_insets(const Sides& insets, CompactStyle& c) {
  const Length sides[4] = {insets.left, insets.right, insets.top, insets.bottom};
  c.inset_bits = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const bool points = sides[i].unit == Unit::Points;
    c.inset_points[i] = points ? sides[i].value : 0.0F;
    if (points) c.inset_bits = static_cast<std::uint8_t>(c.inset_bits | (1U << i));
  }
}

// Packs every inline field as far as it goes, boxed or not.
void pack_inline(const Style& s, CompactStyle& c) {
  c.width = s.width;
  c.height = s.height;
  c.min_width = s.min_width;
  c.min_height = s.min_height;
  c.max_width = s.max_width;
  c.max_height = s.max_height;
  c.padding[Left] = s.padding.left;
  c.padding[Right] = s.padding.right;
  c.padding[Top] = s.padding.top;
  c.padding[Bottom] = s.padding.bottom;
  c.column_gap = Bf16::from(s.column_gap.value);
  c.row_gap = Bf16::from(s.row_gap.value);
  c.grow = Bf16::from(s.grow);
  c.shrink = Bf16::from(s.shrink);
  c.flex_bits = static_cast<std::uint8_t>(static_cast<unsigned>(s.direction) | (static_cast<unsigned>(s.wrap) << 2) |
                                          (static_cast<unsigned>(s.overflow_x) << 4) |
                                          (static_cast<unsigned>(s.overflow_y) << 6));
  unsigned box = display_code(s.display) | (static_cast<unsigned>(s.position) << 3);
  if (s.column_gap.unit == Unit::Percent) box |= CompactStyle::kColumnGapPercent;
  if (s.row_gap.unit == Unit::Percent) box |= CompactStyle::kRowGapPercent;
  if (s.basis == Length::points(0)) box |= CompactStyle::kBasisZero;
  c.box_bits = static_cast<std::uint8_t>(box);
  c.align_items_bits = pack_item(s.align_items, 9);
  c.align_self_bits = pack_item(s.align_self, 255);
  c.justify_content_bits = pack_content(s.justify_content);
  c.align_content_bits = pack_content(s.align_content);
  pack_insets(s.inset, c);
}

}  // namespace

// Every element and every layout slot holds one: a field added in the wrong place grows them all.
static_assert(sizeof(void*) != 8 || sizeof(CompactStyle) <= 120);

std::unique_ptr<Style> CompactStyle::copy_box(const Style& full) { return std::make_unique<Style>(full); }

CompactStyle CompactStyle::slot_default() {
  CompactStyle s;
  s.box_bits = 0;
  return s;
}

CompactStyle CompactStyle::clone_cold() const { return CompactStyle(*this); }

CompactStyle CompactStyle::from_style(Style style) {
  CompactStyle c;
  pack_inline(style, c);
  if (!can_be_compact(style)) c.full_ = std::make_unique<Style>(std::move(style));
  return c;
}

CompactStyle CompactStyle::boxing(Style style) {
  CompactStyle c;
  pack_inline(style, c);
  c.full_ = std::make_unique<Style>(std::move(style));
  return c;
}

Style CompactStyle::to_style() const {
  if (full_) return *full_;
  Style s;
  s.width = width;
  s.height = height;
  s.min_width = min_width;
  s.min_height = min_height;
  s.max_width = max_width;
  s.max_height = max_height;
  s.padding = Sides{padding[Left], padding[Right], padding[Top], padding[Bottom]};
  s.column_gap = Length{(box_bits & kColumnGapPercent) != 0 ? Unit::Percent : Unit::Points, column_gap.value()};
  s.row_gap = Length{(box_bits & kRowGapPercent) != 0 ? Unit::Percent : Unit::Points, row_gap.value()};
  s.grow = grow.value();
  s.shrink = shrink.value();
  s.basis = basis();
  s.direction = direction();
  s.wrap = static_cast<Wrap>(std::min((flex_bits >> 2) & 3U, 2U));
  s.overflow_x = overflow_x();
  s.overflow_y = overflow_y();
  s.display = display();
  s.position = position();
  s.align_items = unpack_item(align_items_bits);
  s.align_self = unpack_item(align_self_bits);
  s.justify_content = unpack_content(justify_content_bits);
  s.align_content = unpack_content(align_content_bits);
  const auto side = [this](unsigned i) {
    return (inset_bits & (1U << i)) != 0 ? Length::points(inset_points[i]) : Length{};
  };
  s.inset = Sides{side(Left), side(Right), side(Top), side(Bottom)};
  return s;
}

Display CompactStyle::display() const {
  if (full_) return full_->display;
  return display_of_code(box_bits & 7U);
}

Position CompactStyle::position() const {
  if (full_) return full_->position;
  const unsigned code = (box_bits >> 3) & 3U;
  return code == 3 ? Position::Static : static_cast<Position>(code);
}

bool CompactStyle::inline_eq(const CompactStyle& o) const {
  return width == o.width && height == o.height && min_width == o.min_width && min_height == o.min_height &&
         max_width == o.max_width && max_height == o.max_height && std::equal(padding, padding + 4, o.padding) &&
         column_gap.bits == o.column_gap.bits && row_gap.bits == o.row_gap.bits && grow.bits == o.grow.bits &&
         shrink.bits == o.shrink.bits && flex_bits == o.flex_bits && box_bits == o.box_bits &&
         align_items_bits == o.align_items_bits && align_self_bits == o.align_self_bits &&
         justify_content_bits == o.justify_content_bits && align_content_bits == o.align_content_bits &&
         inset_bits == o.inset_bits && std::equal(inset_points, inset_points + 4, o.inset_points);
}

bool CompactStyle::eq_cold(const CompactStyle& other) const {
  if (full_ && other.full_) return *full_ == *other.full_;
  if (!full_ && !other.full_) base::fatal("compact style equality of two inline styles took the boxed path");
  const CompactStyle& boxed_side = full_ ? *this : other;
  const CompactStyle& inline_side = full_ ? other : *this;
  if (!can_be_compact(*boxed_side.full_)) return false;
  CompactStyle packed;
  pack_inline(*boxed_side.full_, packed);
  return packed.inline_eq(inline_side);
}

void CompactStyle::modify_cold(const std::function<void(Style&)>& edit) {
  Style s = full_ ? std::move(*full_) : to_style();
  full_.reset();
  edit(s);
  *this = from_style(std::move(s));
}

// --- Slow paths, each out of line.

void CompactStyle::size_cold(Length CompactStyle::*field, Length v) {
  modify_cold([field, v](Style& s) {
    if (field == &CompactStyle::width) s.width = v;
    else if (field == &CompactStyle::height) s.height = v;
    else if (field == &CompactStyle::min_width) s.min_width = v;
    else if (field == &CompactStyle::min_height) s.min_height = v;
    else if (field == &CompactStyle::max_width) s.max_width = v;
    else s.max_height = v;
  });
}

namespace {
Length& side_of(Sides& s, Side side) {
  switch (side) {
    case Left: return s.left;
    case Right: return s.right;
    case Top: return s.top;
    case Bottom: return s.bottom;
  }
  return s.left;
}
}  // namespace

void CompactStyle::pad_cold(Side side, Length v) {
  modify_cold([side, v](Style& s) { side_of(s.padding, side) = v; });
}

void CompactStyle::margin_cold(Side side, float v) {
  modify_cold([side, v](Style& s) { side_of(s.margin, side) = Length::points(v); });
}

void CompactStyle::set_padding_all(Length v) {
  if (full_ || !is_lp(v)) {
    modify_cold([v](Style& s) { s.padding = Sides::all(v); });
    return;
  }
  std::fill(std::begin(padding), std::end(padding), v);
}

void CompactStyle::set_gap(float row, float column) {
  if (full_ || !Bf16::fits(row) || !Bf16::fits(column)) {
    modify_cold([row, column](Style& s) {
      s.row_gap = Length::points(row);
      s.column_gap = Length::points(column);
    });
    return;
  }
  row_gap = Bf16::from(row);
  column_gap = Bf16::from(column);
  box_bits = static_cast<std::uint8_t>(box_bits & ~(kColumnGapPercent | kRowGapPercent));
}

void CompactStyle::set_grow(float v) {
  if (full_ || !Bf16::fits(v)) {
    modify_cold([v](Style& s) {
      s.grow = v;
      s.shrink = 1.0F;
      s.basis = Length::points(0);
    });
    return;
  }
  grow = Bf16::from(v);
  shrink = Bf16::from(1.0F);
  box_bits |= kBasisZero;
}

void CompactStyle::set_flex_shrink(float v) {
  if (full_ || !Bf16::fits(v)) {
    modify_cold([v](Style& s) { s.shrink = v; });
    return;
  }
  shrink = Bf16::from(v);
}

void CompactStyle::set_absolute_inset(Sides insets) {
  // Every switch thumb and segment indicator comes here: points stay inline, and a style that
  // needs its box is edited there, without a round trip through a whole style of its own.
  if (!full_ && insets_fit(insets)) {
    pack_insets(insets, *this);
    box_bits = static_cast<std::uint8_t>((box_bits & ~0x18U) | (static_cast<unsigned>(Position::Absolute) << 3));
    return;
  }
  if (!full_) full_ = std::make_unique<Style>(to_style());
  full_->inset = insets;
  full_->position = Position::Absolute;
  pack_inline(*full_, *this);
  if (can_be_compact(*full_)) full_.reset();
}

void CompactStyle::set_aspect_ratio(std::optional<float> ratio) {
  modify_cold([ratio](Style& s) { s.aspect_ratio = ratio; });
}

void CompactStyle::set_grid_cell(std::uint16_t index) {
  modify_cold([index](Style& s) {
    s.grid_row = GridPlacement{GridLine::line(1), GridLine::span(1)};
    s.grid_column = GridPlacement{GridLine::line(static_cast<std::int16_t>(index + 1)), GridLine::span(1)};
  });
}

void CompactStyle::set_equal_columns(std::uint16_t n) {
  modify_cold([n](Style& s) {
    s.display = Display::Grid;
    TrackEntry columns;
    columns.repeat = false;
    s.grid_template_columns = GridTemplate{};
    for (unsigned i = 0; i < std::max<unsigned>(n, 1); ++i) {
      s.grid_template_columns.entries.push_back(TrackEntry{false, RepeatCount::Count, 1, {TrackSize::fr(1)}, {}});
    }
  });
}

void CompactStyle::set_direction(Direction v) {
  if (full_) return modify_cold([v](Style& s) { s.direction = v; });
  flex_bits = static_cast<std::uint8_t>((flex_bits & ~3U) | static_cast<unsigned>(v));
}

void CompactStyle::set_wrap(Wrap v) {
  if (full_) return modify_cold([v](Style& s) { s.wrap = v; });
  flex_bits = static_cast<std::uint8_t>((flex_bits & ~0x0CU) | (static_cast<unsigned>(v) << 2));
}

void CompactStyle::set_display(Display v) {
  if (full_ || v == Display::Grid) return modify_cold([v](Style& s) { s.display = v; });
  box_bits = static_cast<std::uint8_t>((box_bits & ~7U) | display_code(v));
}

void CompactStyle::set_position(Position v) {
  if (full_) return modify_cold([v](Style& s) { s.position = v; });
  box_bits = static_cast<std::uint8_t>((box_bits & ~0x18U) | (static_cast<unsigned>(v) << 3));
}

void CompactStyle::set_overflow(Overflow x, Overflow y) {
  if (full_) {
    return modify_cold([x, y](Style& s) {
      s.overflow_x = x;
      s.overflow_y = y;
    });
  }
  flex_bits = static_cast<std::uint8_t>((flex_bits & 0x0FU) | (static_cast<unsigned>(x) << 4) |
                                        (static_cast<unsigned>(y) << 6));
}

void CompactStyle::set_align_items(std::optional<ItemAlignment> v) {
  if (full_) return modify_cold([v](Style& s) { s.align_items = v; });
  align_items_bits = pack_item(v, 9);
}

void CompactStyle::set_align_self(std::optional<ItemAlignment> v) {
  if (full_) return modify_cold([v](Style& s) { s.align_self = v; });
  align_self_bits = pack_item(v, 255);
}

void CompactStyle::set_justify_content(std::optional<ContentAlignment> v) {
  if (full_) return modify_cold([v](Style& s) { s.justify_content = v; });
  justify_content_bits = pack_content(v);
}

void CompactStyle::set_align_content(std::optional<ContentAlignment> v) {
  if (full_) return modify_cold([v](Style& s) { s.align_content = v; });
  align_content_bits = pack_content(v);
}

}  // namespace kivra_layout::style
