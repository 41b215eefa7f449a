#pragma once
// What the layout algorithms share: resolving lengths against their reference sizes, a node's
// padding, border and margins, its styled size with its limits, and sizing a child.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "kivra_layout/engine/engine.hpp"

namespace kivra_layout::engine::box {

inline constexpr float kInf = std::numeric_limits<float>::infinity();

// A length against its reference: points as they are, percentages of a known reference, else
// none (auto, the fourth kind, or a percentage of an unknown size).
inline std::optional<float> resolve(style::Length l, std::optional<float> reference) {
  switch (l.unit) {
    case style::Unit::Points: return l.value;
    case style::Unit::Percent:
      if (reference) return *reference * l.value;
      return std::nullopt;
    default: return std::nullopt;
  }
}
inline float resolve_or_zero(style::Length l, std::optional<float> reference) {
  return resolve(l, reference).value_or(0.0F);
}

struct Edges {
  float left = 0, right = 0, top = 0, bottom = 0;
  float horizontal() const { return left + right; }
  float vertical() const { return top + bottom; }
  float sum(int axis) const { return axis == 0 ? horizontal() : vertical(); }
  float start(int axis) const { return axis == 0 ? left : top; }
  float end(int axis) const { return axis == 0 ? right : bottom; }
};

// Percentages of padding, border and margins refer to the containing block's width on both axes.
inline Edges resolve_sides(const style::Sides& s, std::optional<float> width) {
  return Edges{resolve_or_zero(s.left, width), resolve_or_zero(s.right, width), resolve_or_zero(s.top, width),
               resolve_or_zero(s.bottom, width)};
}
inline Edges padding_border(const style::Style& s, std::optional<float> width) {
  const Edges p = resolve_sides(s.padding, width);
  const Edges b = resolve_sides(s.border, width);
  return Edges{std::max(p.left, 0.0F) + std::max(b.left, 0.0F), std::max(p.right, 0.0F) + std::max(b.right, 0.0F),
               std::max(p.top, 0.0F) + std::max(b.top, 0.0F), std::max(p.bottom, 0.0F) + std::max(b.bottom, 0.0F)};
}

// Whether laying a node out reads its parent's size. It does only to resolve the node's own
// percentages: its sizes and their limits, margins, padding and border. Everything below it is
// sized against the node's own box, and its inset and flex basis are resolved by the parent.
inline bool reads_parent_size(const style::Style& s) {
  const auto percent = [](const style::Length& l) { return l.unit == style::Unit::Percent; };
  const auto any = [&](const style::Sides& e) {
    return percent(e.left) || percent(e.right) || percent(e.top) || percent(e.bottom);
  };
  return percent(s.width) || percent(s.height) || percent(s.min_width) || percent(s.min_height) ||
         percent(s.max_width) || percent(s.max_height) || any(s.margin) || any(s.padding) || any(s.border);
}

struct Size2 {
  std::optional<float> v[2];
};

// The styled border-box sizes (width, height) with the content-box adjustment and the aspect
// ratio filling a missing side.
struct Styled {
  Size2 size, min, max;
};
inline Styled styled_sizes(const style::Style& s, std::optional<float> pw, std::optional<float> ph) {
  Styled r;
  // Only a content-box size adds the padding and border; a border-box one, the usual kind, need
  // not resolve them.
  const bool content_box = s.box_sizing == style::BoxSizing::ContentBox;
  const Edges pb = content_box ? padding_border(s, pw) : Edges{};
  auto adjust = [&](std::optional<float> v, int axis) -> std::optional<float> {
    if (v && content_box) return *v + pb.sum(axis);
    return v;
  };
  r.size.v[0] = adjust(resolve(s.width, pw), 0);
  r.size.v[1] = adjust(resolve(s.height, ph), 1);
  r.min.v[0] = adjust(resolve(s.min_width, pw), 0);
  r.min.v[1] = adjust(resolve(s.min_height, ph), 1);
  r.max.v[0] = adjust(resolve(s.max_width, pw), 0);
  r.max.v[1] = adjust(resolve(s.max_height, ph), 1);
  if (s.aspect_ratio && *s.aspect_ratio > 0) {
    if (r.size.v[0] && !r.size.v[1]) r.size.v[1] = *r.size.v[0] / *s.aspect_ratio;
    else if (r.size.v[1] && !r.size.v[0]) r.size.v[0] = *r.size.v[1] * *s.aspect_ratio;
  }
  return r;
}

// Clamps by max then min: min wins when they conflict, as CSS says.
inline float clamp(float v, std::optional<float> lo, std::optional<float> hi) {
  if (hi) v = std::min(v, *hi);
  if (lo) v = std::max(v, *lo);
  return v;
}
inline std::optional<float> clamp(std::optional<float> v, std::optional<float> lo, std::optional<float> hi) {
  if (!v) return v;
  return clamp(*v, lo, hi);
}

// The node's own size on each axis: the known one, else (unless sizing from content) its style.
inline Size2 own_size(const style::Style& s, const LayoutInput& in, const Styled& st) {
  Size2 r;
  r.v[0] = in.known_width;
  r.v[1] = in.known_height;
  if (!in.content_sizing) {
    if (!r.v[0]) r.v[0] = clamp(st.size.v[0], st.min.v[0], st.max.v[0]);
    if (!r.v[1]) r.v[1] = clamp(st.size.v[1], st.min.v[1], st.max.v[1]);
  }
  (void)s;
  return r;
}

inline AvailableSpace shrink_space(AvailableSpace a, float by) {
  if (a.kind == SpaceKind::Definite) return AvailableSpace::definite(std::max(a.value - by, 0.0F));
  return a;
}

inline bool is_scroll_container(const style::Style& s) {
  return s.overflow_x != style::Overflow::Visible || s.overflow_y != style::Overflow::Visible;
}

enum class Parent : std::uint8_t { Flex, Grid, Block };

inline void set_parent(LayoutInput& in, Parent parent) {
  in.in_flex = parent == Parent::Flex;
  in.in_grid = parent == Parent::Grid;
  in.in_block = parent == Parent::Block;
}

// Sizes one child (ComputeSize) and answers the size on both axes.
inline LayoutOutput measure_child(LayoutTree& tree, Parent parent, NodeId child, std::optional<float> kw, std::optional<float> kh,
                                  std::optional<float> pw, std::optional<float> ph, AvailableSpace aw,
                                  AvailableSpace ah, Axis axis, bool content_sizing = false) {
  LayoutInput in;
  in.known_width = kw;
  in.known_height = kh;
  in.parent_width = pw;
  in.parent_height = ph;
  in.available_width = aw;
  in.available_height = ah;
  in.axis = axis;
  in.mode = RunMode::ComputeSize;
  in.content_sizing = content_sizing;
  set_parent(in, parent);
  return tree.compute_child_layout(child, in);
}

// Lays one child, whose style is `cs`, out at its final size and records where it sits; gives
// the layout recorded through `placed` when asked.
inline LayoutOutput place_child(LayoutTree& tree, Parent parent, NodeId child, const style::Style& cs, float x, float y,
                                float w, float h, std::optional<float> pw, std::optional<float> ph,
                                Layout* placed = nullptr) {
  LayoutInput in;
  in.known_width = w;
  in.known_height = h;
  in.parent_width = pw;
  in.parent_height = ph;
  in.available_width = AvailableSpace::definite(w);
  in.available_height = AvailableSpace::definite(h);
  in.mode = RunMode::PerformLayout;
  set_parent(in, parent);
  LayoutOutput out = tree.compute_child_layout(child, in);
  const Edges pb = padding_border(cs, pw);
  Layout l;
  l.x = x;
  l.y = y;
  l.width = out.width;
  l.height = out.height;
  l.insets[0] = pb.left;
  l.insets[1] = pb.top;
  l.insets[2] = pb.right;
  l.insets[3] = pb.bottom;
  tree.set_layout(child, l);
  if (placed != nullptr) *placed = l;
  return out;
}
inline LayoutOutput place_child(LayoutTree& tree, Parent parent, NodeId child, float x, float y, float w, float h,
                                std::optional<float> pw, std::optional<float> ph) {
  return place_child(tree, parent, child, tree.style(child), x, y, w, h, pw, ph);
}

// Absolutely positioned children of a container whose padding box is `cb_w` × `cb_h` and
// starts at (`left`, `top`) of its border box.
void place_absolute_children(LayoutTree& tree, Parent parent, NodeId node, float left, float top, float cb_w, float cb_h);

// Content distribution (justify-content, align-content) of `free` space among `count` subjects:
// the offset of the first and the extra space between each two. A distributed keyword that has
// nothing to distribute falls back as CSS Box Alignment says: space-between to safe flex-start,
// space-around and space-evenly to safe center, so overflowing subjects start at the start, as
// they do for an explicit `safe`.
struct Distribution {
  float first = 0;
  float between = 0;
};
inline Distribution distribute_content(style::ContentAlign keyword, style::AlignModifier modifier, float free,
                                       std::size_t count) {
  Distribution d;
  if (free < 0 && modifier == style::AlignModifier::Safe) return d;
  switch (keyword) {
    case style::ContentAlign::Start:
    case style::ContentAlign::FlexStart:
    case style::ContentAlign::Stretch: break;
    case style::ContentAlign::End:
    case style::ContentAlign::FlexEnd: d.first = free; break;
    case style::ContentAlign::Center: d.first = free / 2; break;
    case style::ContentAlign::SpaceBetween:
      if (free > 0 && count > 1) d.between = free / static_cast<float>(count - 1);
      break;
    case style::ContentAlign::SpaceAround:
      if (free > 0) {
        d.between = free / static_cast<float>(count);
        d.first = d.between / 2;
      }
      break;
    case style::ContentAlign::SpaceEvenly:
      if (free > 0) {
        d.between = free / static_cast<float>(count + 1);
        d.first = d.between;
      }
      break;
  }
  return d;
}

inline bool in_flow(const style::Style& s) {
  return s.position != style::Position::Absolute && s.display != style::Display::None;
}

}  // namespace kivra_layout::engine::box
