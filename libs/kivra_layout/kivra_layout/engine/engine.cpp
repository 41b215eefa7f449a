#include "kivra_layout/engine/engine.hpp"

#include "kivra_layout/engine/box_model.hpp"

namespace kivra_layout::engine {

using box::Edges;

namespace {

// The cache around `compute` for a node whose style is `s`.
template <class Compute>
LayoutOutput cached_layout(LayoutTree& tree, NodeId node, const style::Style& s, const LayoutInput& input,
                           const Compute& compute) {
  if (input.mode == RunMode::Hidden || input.content_sizing) return compute(input);
  // A node that reads nothing of its parent's size gives the same results in a parent of any
  // size: its entries are kept without it, so that a row keeps its layout when the list around
  // it grows or shrinks.
  LayoutInput key = input;
  if (!box::reads_parent_size(s)) {
    key.parent_width.reset();
    key.parent_height.reset();
  }
  if (auto hit = tree.cache_get(node, key)) return std::move(*hit);
  LayoutOutput out = compute(input);
  tree.cache_store(node, key, out);
  return out;
}

}  // namespace

LayoutOutput compute_cached_layout(LayoutTree& tree, NodeId node, const LayoutInput& input,
                                   const std::function<LayoutOutput(const LayoutInput&)>& compute) {
  return cached_layout(tree, node, tree.style(node), input, compute);
}

LayoutOutput compute_hidden_layout(LayoutTree& tree, NodeId node) {
  tree.set_layout(node, Layout{});
  const std::size_t n = tree.child_count(node);
  for (std::size_t i = 0; i < n; ++i) compute_hidden_layout(tree, tree.child(node, i));
  return LayoutOutput{};
}

LayoutOutput compute_leaf_layout(LayoutTree& tree, NodeId node, const LayoutInput& in, const MeasureFn* measure) {
  const style::Style& s = tree.style(node);
  const box::Styled st = box::styled_sizes(s, in.parent_width, in.parent_height);
  const box::Size2 own = box::own_size(s, in, st);
  const Edges pb = box::padding_border(s, in.parent_width);
  const Edges margin = box::resolve_sides(s.margin, in.parent_width);
  LayoutOutput out;
  float size[2];
  if (own.v[0] && own.v[1]) {
    size[0] = *own.v[0];
    size[1] = *own.v[1];
  } else if (measure != nullptr) {
    MeasureArgs args;
    if (own.v[0]) args.known_width = std::max(*own.v[0] - pb.horizontal(), 0.0F);
    if (own.v[1]) args.known_height = std::max(*own.v[1] - pb.vertical(), 0.0F);
    args.available_width = box::shrink_space(in.available_width, margin.horizontal() + pb.horizontal());
    args.available_height = box::shrink_space(in.available_height, margin.vertical() + pb.vertical());
    // A text box that is not allowed to exceed its maximum measures within it.
    if (st.max.v[0] && !args.known_width) {
      const float limit = std::max(*st.max.v[0] - pb.horizontal(), 0.0F);
      if (!args.available_width.is_definite() || args.available_width.value > limit) {
        if (args.available_width.kind != SpaceKind::MinContent) args.available_width = AvailableSpace::definite(limit);
      }
    }
    const MeasuredSize m = (*measure)(args);
    size[0] = own.v[0] ? *own.v[0] : box::clamp(m.width + pb.horizontal(), st.min.v[0], st.max.v[0]);
    size[1] = own.v[1] ? *own.v[1] : box::clamp(m.height + pb.vertical(), st.min.v[1], st.max.v[1]);
    if (!own.v[1] && s.aspect_ratio && *s.aspect_ratio > 0 && own.v[0]) size[1] = *own.v[0] / *s.aspect_ratio;
  } else {
    for (int a = 0; a < 2; ++a) size[a] = own.v[a] ? *own.v[a] : box::clamp(pb.sum(a), st.min.v[a], st.max.v[a]);
  }
  out.width = std::max(size[0], pb.horizontal());
  out.height = std::max(size[1], pb.vertical());
  out.values[1] = out.width;
  out.values[3] = out.height;
  return out;
}

LayoutOutput compute_by_display(LayoutTree& tree, NodeId node, const LayoutInput& input, const MeasureFn* measure) {
  const style::Style& s = tree.style(node);
  if (input.mode == RunMode::Hidden || s.display == style::Display::None) return compute_hidden_layout(tree, node);
  // The algorithm is called directly, not through a function object: a long list's rows are
  // each answered from their cache here, and that answer should cost little beyond the lookup.
  return cached_layout(tree, node, s, input, [&](const LayoutInput& in) {
    if (tree.child_count(node) == 0) return compute_leaf_layout(tree, node, in, measure);
    switch (s.display) {
      case style::Display::Flex: return compute_flexbox_layout(tree, node, in);
      case style::Display::Grid: return compute_grid_layout(tree, node, in);
      default: return compute_block_layout(tree, node, in);
    }
  });
}

void compute_root_layout(LayoutTree& tree, NodeId root, AvailableSpace width, AvailableSpace height) {
  const style::Style& s = tree.style(root);
  std::optional<float> pw, ph;
  if (width.is_definite()) pw = width.value;
  if (height.is_definite()) ph = height.value;
  const box::Styled st = box::styled_sizes(s, pw, ph);
  const Edges margin = box::resolve_sides(s.margin, pw);
  LayoutInput in;
  in.known_width = box::clamp(st.size.v[0], st.min.v[0], st.max.v[0]);
  in.known_height = box::clamp(st.size.v[1], st.min.v[1], st.max.v[1]);
  in.parent_width = pw;
  in.parent_height = ph;
  in.available_width = width;
  in.available_height = height;
  in.mode = RunMode::PerformLayout;
  const LayoutOutput out = tree.compute_child_layout(root, in);
  const Edges pb = box::padding_border(s, pw);
  Layout l;
  l.x = margin.left;
  l.y = margin.top;
  l.width = out.width;
  l.height = out.height;
  l.insets[0] = pb.left;
  l.insets[1] = pb.top;
  l.insets[2] = pb.right;
  l.insets[3] = pb.bottom;
  tree.set_layout(root, l);
}

namespace box {

void place_absolute_children(LayoutTree& tree, Parent parent, NodeId node, float left, float top, float cb_w, float cb_h) {
  const std::size_t n = tree.child_count(node);
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId child = tree.child(node, i);
    const style::Style& cs = tree.style(child);
    if (cs.display == style::Display::None) {
      compute_hidden_layout(tree, child);
      continue;
    }
    if (cs.position != style::Position::Absolute) continue;
    const Styled st = styled_sizes(cs, cb_w, cb_h);
    const Edges m = resolve_sides(cs.margin, cb_w);
    const std::optional<float> l = resolve(cs.inset.left, cb_w), r = resolve(cs.inset.right, cb_w);
    const std::optional<float> t = resolve(cs.inset.top, cb_h), b = resolve(cs.inset.bottom, cb_h);
    std::optional<float> w = st.size.v[0], h = st.size.v[1];
    if (!w && l && r) w = std::max(cb_w - *l - *r - m.horizontal(), 0.0F);
    if (!h && t && b) h = std::max(cb_h - *t - *b - m.vertical(), 0.0F);
    w = clamp(w, st.min.v[0], st.max.v[0]);
    h = clamp(h, st.min.v[1], st.max.v[1]);
    if (!w || !h) {
      // Shrink to fit the room the insets leave.
      const float room_w = cb_w - l.value_or(0) - r.value_or(0) - m.horizontal();
      const float room_h = cb_h - t.value_or(0) - b.value_or(0) - m.vertical();
      const LayoutOutput sized =
          measure_child(tree, parent, child, w, h, cb_w, cb_h, AvailableSpace::definite(std::max(room_w, 0.0F)),
                        AvailableSpace::definite(std::max(room_h, 0.0F)), Axis::Both);
      if (!w) w = clamp(sized.width, st.min.v[0], st.max.v[0]);
      if (!h) h = clamp(sized.height, st.min.v[1], st.max.v[1]);
    }
    float x = left + m.left;
    if (l) x = left + *l + m.left;
    else if (r) x = left + cb_w - *r - m.right - *w;
    float y = top + m.top;
    if (t) y = top + *t + m.top;
    else if (b) y = top + cb_h - *b - m.bottom - *h;
    place_child(tree, parent, child, x, y, *w, *h, cb_w, cb_h);
  }
}

}  // namespace box

// Block layout: children stacked from the top, each as wide as the content box unless sized,
// auto side margins centring it, and the vertical margins of adjacent siblings collapsed.
LayoutOutput compute_block_layout(LayoutTree& tree, NodeId node, const LayoutInput& in) {
  const style::Style& s = tree.style(node);
  const box::Styled st = box::styled_sizes(s, in.parent_width, in.parent_height);
  const box::Size2 own = box::own_size(s, in, st);
  const Edges pb = box::padding_border(s, in.parent_width);
  const Edges margin = box::resolve_sides(s.margin, in.parent_width);
  std::optional<float> inner_w;
  if (own.v[0]) inner_w = std::max(*own.v[0] - pb.horizontal(), 0.0F);
  std::optional<float> inner_h;
  if (own.v[1]) inner_h = std::max(*own.v[1] - pb.vertical(), 0.0F);
  const AvailableSpace avail_w = inner_w ? AvailableSpace::definite(*inner_w)
                                         : box::shrink_space(in.available_width, margin.horizontal() + pb.horizontal());

  struct BlockItem {
    NodeId id;
    float w, h;
    Edges m;
    bool auto_l, auto_r;
  };
  std::vector<BlockItem> items;
  float content_w = 0;
  const std::size_t n = tree.child_count(node);
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId child = tree.child(node, i);
    const style::Style& cs = tree.style(child);
    if (!box::in_flow(cs)) continue;
    const box::Styled cst = box::styled_sizes(cs, inner_w, inner_h);
    const Edges m = box::resolve_sides(cs.margin, inner_w);
    std::optional<float> w = box::clamp(cst.size.v[0], cst.min.v[0], cst.max.v[0]);
    if (!w && avail_w.is_definite()) w = box::clamp(std::max(avail_w.value - m.horizontal(), 0.0F), cst.min.v[0], cst.max.v[0]);
    const LayoutOutput sized = box::measure_child(tree, box::Parent::Block, child, w, box::clamp(cst.size.v[1], cst.min.v[1], cst.max.v[1]),
                                                  inner_w, inner_h, box::shrink_space(avail_w, m.horizontal()),
                                                  AvailableSpace::max_content(), Axis::Both);
    items.push_back(BlockItem{child, w.value_or(sized.width), sized.height, m, cs.margin.left.unit == style::Unit::Auto,
                              cs.margin.right.unit == style::Unit::Auto});
    content_w = std::max(content_w, items.back().w + m.horizontal());
  }
  const float width = own.v[0] ? *own.v[0] : box::clamp(content_w + pb.horizontal(), st.min.v[0], st.max.v[0]);
  const float box_inner_w = std::max(width - pb.horizontal(), 0.0F);
  float y = 0;
  float prev_margin = 0;
  bool first = true;
  std::vector<float> ys;
  for (const BlockItem& it : items) {
    // Adjoining margins collapse to the largest positive one plus the most negative one.
    const float collapsed = std::max({prev_margin, it.m.top, 0.0F}) + std::min({prev_margin, it.m.top, 0.0F});
    y += first ? it.m.top : collapsed - prev_margin;
    ys.push_back(y);
    y += it.h + it.m.bottom;
    prev_margin = it.m.bottom;
    first = false;
  }
  const float height = own.v[1] ? *own.v[1] : box::clamp(y + pb.vertical(), st.min.v[1], st.max.v[1]);
  if (in.mode == RunMode::PerformLayout) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const BlockItem& it = items[i];
      const float free = box_inner_w - it.w - it.m.horizontal();
      float x = it.m.left;
      if (it.auto_l && it.auto_r) x = free / 2;
      else if (it.auto_l) x = free;
      box::place_child(tree, box::Parent::Block, it.id, pb.left + x, pb.top + ys[i], it.w, it.h, box_inner_w,
                       std::max(height - pb.vertical(), 0.0F));
    }
    const Edges border = box::resolve_sides(s.border, in.parent_width);
    box::place_absolute_children(tree, box::Parent::Block, node, border.left, border.top, width - border.horizontal(),
                                 height - border.vertical());
  }
  LayoutOutput out;
  out.width = width;
  out.height = height;
  out.values[1] = content_w;
  out.values[3] = y;
  return out;
}

}  // namespace kivra_layout::engine
