#pragma once
// The layout style every element and every layout slot carries. Most elements set a handful of
// properties, so a fixed subset lives inline and the full style (style.hpp) moves into a heap
// box only when a property outside that subset is used. Setters write the inline fields (the
// fast path) and fall back to `modify_cold`, which edits the full style and packs it again, so a
// boxed style turns compact again as soon as it fits.
//
// Held compactly only when the full style has: display other than grid; no aspect ratio and no
// scroll-bar width; insets auto or in points; zero margins and borders; paddings and gaps as lengths or
// percentages; gaps, grow and shrink exact in bf16; basis auto or 0; border-box sizing; an
// empty grid model and auto placements; the remaining properties at their defaults.

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "kivra_layout/style/style.hpp"

namespace kivra_layout::style {

// The upper 16 bits of an f32: holds exactly the values whose lower 16 bits are zero.
struct Bf16 {
  std::uint16_t bits = 0;

  static bool fits(float v) { return (std::bit_cast<std::uint32_t>(v) & 0xFFFFU) == 0; }
  static Bf16 from(float v) { return Bf16{static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(v) >> 16)}; }
  float value() const { return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16); }
  operator float() const { return value(); }  // NOLINT: read as the float it holds
};

// The inline fields, apart from the box: a copy of a compact style is a copy of these bytes.
struct CompactFields {
  // Readers of a boxed style use `CompactStyle::boxed()` instead.
  Length width, height, min_width, min_height, max_width, max_height;
  Length padding[4] = {Length::points(0), Length::points(0), Length::points(0), Length::points(0)};
  Bf16 column_gap, row_gap;
  Bf16 grow;
  Bf16 shrink = Bf16::from(1.0F);
  // Insets in points, left, right, top, bottom: an absolutely placed thumb or indicator needs no
  // box. An auto side holds 0, so equal styles compare equal. Kept before the byte fields, so
  // that they pack into the padding before the box pointer.
  float inset_points[4] = {0, 0, 0, 0};
  // Bits 0-1 direction, 2-3 wrap, 4-5 overflow x, 6-7 overflow y.
  std::uint8_t flex_bits = 0;
  // Bits 0-2 display code, 3-4 position code, 5 column gap is a percentage, 6 row gap is a
  // percentage, 7 basis is zero (else auto).
  std::uint8_t box_bits = 1U << 3;  // flex, relative
  // Keyword in bits 0-3 (9 unset), modifier in bits 4-5; align-self 255 is unset.
  std::uint8_t align_items_bits = 9;
  std::uint8_t align_self_bits = 255;
  std::uint8_t justify_content_bits = 9;
  std::uint8_t align_content_bits = 9;
  // Inset side i is auto unless bit i is set.
  std::uint8_t inset_bits = 0;
};
static_assert(std::is_trivially_copyable_v<CompactFields>);

class CompactStyle : public CompactFields {
 public:
  static constexpr std::uint8_t kBasisZero = 1U << 7;
  static constexpr std::uint8_t kColumnGapPercent = 1U << 5;
  static constexpr std::uint8_t kRowGapPercent = 1U << 6;

  CompactStyle() = default;
  // Every element copy makes one: the inline part is copied as it is, the box only when there is one.
  CompactStyle(const CompactStyle& other)
      : CompactFields(other), full_(other.full_ ? copy_box(*other.full_) : nullptr) {}
  CompactStyle(CompactStyle&&) noexcept = default;
  CompactStyle& operator=(const CompactStyle& other) {
    if (this == &other) return *this;
    CompactFields::operator=(other);
    full_ = other.full_ ? copy_box(*other.full_) : nullptr;
    return *this;
  }
  CompactStyle& operator=(CompactStyle&&) noexcept = default;
  ~CompactStyle() = default;

  // The style a freed layout slot is reset to: all sizes auto, position code 0.
  static CompactStyle slot_default();

  static CompactStyle from_style(Style style);
  // Keeps the full style in a box even when it would fit inline (a style about to be edited
  // further, or a copy to compare against its compact form).
  static CompactStyle boxing(Style style);
  Style to_style() const;
  const Style* boxed() const { return full_.get(); }
  bool is_compact() const { return full_ == nullptr; }

  // Applies `edit` to the full style and packs the result again.
  void modify_cold(const std::function<void(Style&)>& edit);
  CompactStyle clone_cold() const;
  // Equality when at least one side is boxed; with neither boxed it is a programming fault.
  bool eq_cold(const CompactStyle& other) const;
  // Field by field over the inline fields (the box pointers are not compared).
  bool inline_eq(const CompactStyle& other) const;
  bool operator==(const CompactStyle& other) const {
    return full_ || other.full_ ? eq_cold(other) : inline_eq(other);
  }

  // Inline readers (valid when compact).
  Display display() const;
  Position position() const;
  Direction direction() const { return static_cast<Direction>(flex_bits & 3U); }
  Overflow overflow_x() const { return static_cast<Overflow>((flex_bits >> 4) & 3U); }
  Overflow overflow_y() const { return static_cast<Overflow>((flex_bits >> 6) & 3U); }
  Length basis() const { return (box_bits & kBasisZero) != 0 ? Length::points(0) : Length{}; }

  // Setters: sizes take every kind; paddings a length or percentage.
  void set_width(Length v) { set_size(&CompactStyle::width, v); }
  void set_height(Length v) { set_size(&CompactStyle::height, v); }
  void set_min_width(Length v) { set_size(&CompactStyle::min_width, v); }
  void set_min_height(Length v) { set_size(&CompactStyle::min_height, v); }
  void set_max_width(Length v) { set_size(&CompactStyle::max_width, v); }
  void set_max_height(Length v) { set_size(&CompactStyle::max_height, v); }
  void set_pad_left(Length v) { set_pad(Left, v); }
  void set_pad_right(Length v) { set_pad(Right, v); }
  void set_pad_top(Length v) { set_pad(Top, v); }
  void set_pad_bottom(Length v) { set_pad(Bottom, v); }
  void set_padding_all(Length v);
  void set_padding(Side side, float points) { set_pad(side, Length::points(points)); }
  // Row gap (between rows, along the height) first, then column gap.
  void set_gap(float row, float column);
  // As the flex shorthand with grow, 1 and 0: also sets shrink 1 and basis 0.
  void set_grow(float v);
  void set_flex_shrink(float v);
  void set_margin_left(float v) { set_margin(Left, v); }
  void set_margin_right(float v) { set_margin(Right, v); }
  void set_margin_top(float v) { set_margin(Top, v); }
  void set_margin_bottom(float v) { set_margin(Bottom, v); }
  void set_margin_x(float v) {
    set_margin(Left, v);
    set_margin(Right, v);
  }
  void set_margin(Side side, float v) {
    if (full_ || v != 0.0F) margin_cold(side, v);
  }
  // Sets the four insets and position absolute.
  void set_absolute_inset(Sides insets);
  void set_aspect_ratio(std::optional<float> ratio);
  // Row line 1 span 1, column line i + 1 span 1.
  void set_grid_cell(std::uint16_t index);
  // Display grid with n (at least 1) columns of minmax(auto, 1fr).
  void set_equal_columns(std::uint16_t n);

  void set_direction(Direction v);
  void set_wrap(Wrap v);
  void set_display(Display v);
  void set_position(Position v);
  void set_overflow(Overflow x, Overflow y);
  void set_align_items(std::optional<ItemAlignment> v);
  void set_align_self(std::optional<ItemAlignment> v);
  void set_justify_content(std::optional<ContentAlignment> v);
  void set_align_content(std::optional<ContentAlignment> v);
  void set_align_items(ItemAlign k) { set_align_items(ItemAlignment{k, AlignModifier::None}); }
  void set_justify_content(ContentAlign k) { set_justify_content(ContentAlignment{k, AlignModifier::None}); }

 private:
  void set_size(Length CompactStyle::*field, Length v) {
    if (full_) return size_cold(field, v);
    this->*field = v;
  }
  void set_pad(Side side, Length v) {
    if (full_ || (v.unit != Unit::Points && v.unit != Unit::Percent)) return pad_cold(side, v);
    padding[side] = v;
  }
  static std::unique_ptr<Style> copy_box(const Style& full);
  void size_cold(Length CompactStyle::*field, Length v);
  void pad_cold(Side side, Length v);
  void margin_cold(Side side, float v);

  std::unique_ptr<Style> full_;
};

}  // namespace kivra_layout::style
