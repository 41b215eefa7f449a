// Sticky rows on the runtime side: the effective setting of a row, the shift that holds it to an
// edge of its scroll container, where a node is shown with scroll offsets, sticky shifts and its
// anchor, and how much of a container's top the stuck rows cover.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivra/el/visual.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/sticky_shift.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

bool scrolls_on(const el::El* element, bool horizontal) {
  if (element == nullptr || element->scroll_kind == 2) return false;
  return horizontal ? element->scroll_axis != 0 : element->scroll_axis != 1;
}

const el::Sticky* own_sticky(const el::El* element) {
  return element != nullptr && element->rare ? element->rare->sticky.get() : nullptr;
}

const el::Anchor* own_anchor(const el::El* element) {
  return element != nullptr && element->rare ? element->rare->anchor.get() : nullptr;
}

}  // namespace

bool ScrollingSteps::any_sticky(const RuntimeCore& rt) {
  if (std::ranges::any_of(rt.scrolling_.keeps, [](const sticky::Keep& k) { return k.stuck_row.has_value(); })) return true;
  // Each committed node's flags were made from its element: without the bit among them no element
  // sticks. Every bit is set while no commit has ended, and then the elements are read.
  if ((rt.commit_.apply_scratch.committed_flags & types::Node::sticky_row) == 0) return false;
  return std::ranges::any_of(rt.commit_.retained_tree.nodes, [](const BuiltNode& b) { return own_sticky(&b.element()) != nullptr; });
}

std::optional<sticky::StickyOf> ScrollingSteps::sticky_of(const RuntimeCore& rt, std::uint32_t node) {
  // A row a kept position pins stays where it was stuck, whatever its own setting.
  if (rt.arena_.nodes[node].path) {
    for (const sticky::Keep& keep : rt.scrolling_.keeps) {
      if (keep.stuck_row && *keep.stuck_row == *rt.arena_.nodes[node].path) {
        return sticky::StickyOf{keep.stuck_row_offset, el::StickyEdge::Top, false};
      }
    }
  }
  if (const el::Sticky* own = own_sticky(NodeSteps::painted_element(rt, node))) return sticky::StickyOf{own->offset, own->edge, own->far_edge};
  return std::nullopt;
}

std::optional<sticky::StickyOf> ScrollingSteps::sticky_layer(const RuntimeCore& rt, std::uint32_t node) {
  return rt.scrolling_.has_sticky ? ScrollingSteps::sticky_of(rt, node) : std::nullopt;
}

namespace {

// The shift of one row, measured on the boxes `box` gives: the committed ones, or those the
// layout pass has just placed before the commit copies them into the nodes.
template <class Box>
double shift_over(const RuntimeCore& r, std::uint32_t row, const sticky::StickyOf& setting, const Box& box) {
  const std::vector<types::Node>& nodes = r.arena().nodes;
  if (!nodes[row].parented()) return 0.0;
  const bool horizontal = setting.edge == el::StickyEdge::Left;
  const std::uint32_t parent = nodes[row].parent;
  // The container and the scroll offsets between the row's parent and it, the container's own
  // included.
  std::optional<std::uint32_t> container;
  double scrolled = 0.0;
  for (std::uint32_t at = parent;;) {
    if (const auto found = r.scrolling().scrolls.find(nodes[at].id); found != r.scrolling().scrolls.end()) {
      scrolled += horizontal ? found->second.x : found->second.y;
    }
    if (scrolls_on(NodeSteps::painted_element(r, at), horizontal)) {
      container = at;
      break;
    }
    if (!nodes[at].parented()) break;
    at = nodes[at].parent;
  }
  if (!container) return 0.0;
  const Rect& c = box(*container);
  const Rect& rr = box(row);
  const Rect& p = box(parent);
  const double edge = horizontal ? c.x0 : c.y0;
  const double base = edge + scrolled;
  const layout_pass::NodeLayout* laid = parent < r.layout().layouts.size() ? &r.layout().layouts[parent] : nullptr;
  sticky::RowSpan span;
  span.start = (horizontal ? rr.x0 : rr.y0) - base;
  span.end = (horizontal ? rr.x1 : rr.y1) - base;
  span.parent_start = (horizontal ? p.x0 : p.y0) - base;
  span.parent_end = (horizontal ? p.x1 : p.y1) - base;
  span.pad_start = laid != nullptr ? laid->insets[horizontal ? 0 : 1] : 0.0F;
  span.pad_end = laid != nullptr ? laid->insets[horizontal ? 2 : 3] : 0.0F;
  span.view = (horizontal ? c.x1 : c.y1) - edge;
  span.parent_is_container = parent == *container;
  return sticky::shift(static_cast<std::uint8_t>(setting.edge), setting.offset, setting.far_edge, span);
}

}  // namespace

double ScrollingSteps::row_shift(const RuntimeCore& rt, std::uint32_t row, const sticky::StickyOf& setting) {
  return shift_over(rt, row, setting, [&](std::uint32_t i) -> const Rect& { return rt.arena_.nodes[i].box; });
}

std::array<float, 2> ScrollingSteps::stuck_offset(const RuntimeCore& rt, std::uint32_t node) {
  if (!rt.scrolling_.has_sticky) return {};
  const auto setting = ScrollingSteps::sticky_of(rt, node);
  if (!setting) return {};
  const auto shift = static_cast<float>(ScrollingSteps::row_shift(rt, node, *setting));
  return setting->edge == el::StickyEdge::Left ? std::array<float, 2>{shift, 0.0F} : std::array<float, 2>{0.0F, shift};
}

bool ScrollingSteps::sticky_lifted(const RuntimeCore& rt, std::uint32_t node) {
  return ScrollingSteps::sticky_of(rt, node).has_value() && own_anchor(NodeSteps::painted_element(rt, node)) == nullptr;
}

std::vector<std::uint32_t> ScrollingSteps::sticky_paint_order(const RuntimeCore& rt, std::uint32_t committed) {
  const std::vector<std::uint32_t>& ends = rt.paint_.paint_scratch.subtree_ends;
  std::vector<std::uint32_t> out;
  out.reserve(rt.arena_.nodes.size());
  const auto lifted = [&](std::uint32_t j) { return ScrollingSteps::sticky_lifted(rt, j); };
  const auto visit = [&](const auto& self, std::uint32_t first, std::uint32_t end) -> void {
    std::vector<std::uint32_t> later;
    for (std::uint32_t j = first; j < end; j = ends[j]) {
      if (lifted(j)) {
        later.push_back(j);
        continue;
      }
      out.push_back(j);
      self(self, j + 1, ends[j]);
    }
    for (const std::uint32_t j : later) {
      out.push_back(j);
      self(self, j + 1, ends[j]);
    }
  };
  visit(visit, 0, std::min<std::uint32_t>(committed, static_cast<std::uint32_t>(ends.size())));
  for (auto j = static_cast<std::uint32_t>(out.size()); j < rt.arena_.nodes.size(); ++j) out.push_back(j);
  return out;
}

namespace anchor {

std::array<float, 2> zoom_origin(const el::Anchor& spec, const Rect& placed, const Rect& target) {
  const auto along = [&](float start, float end) {
    if (spec.align == 0) return start;
    return spec.align == 1 ? (start + end) * 0.5F : end;
  };
  if (spec.side < 2) {
    const bool below = placed.y0 + placed.y1 > target.y0 + target.y1;
    return {along(placed.x0, placed.x1), below ? placed.y0 : placed.y1};
  }
  const bool right = placed.x0 + placed.x1 > target.x0 + target.x1;
  return {right ? placed.x0 : placed.x1, along(placed.y0, placed.y1)};
}

}  // namespace anchor

namespace sticky {

namespace {

template <class Box>
Rect shown_rect(const RuntimeCore& r, std::uint32_t node, float area_width, float area_height,
                std::vector<std::uint32_t>& chain, const Box& box) {
  const std::vector<types::Node>& nodes = r.arena().nodes;
  Rect out = box(node);
  chain.push_back(node);
  const auto anchored = [&](std::uint32_t at) { return at != 0 && own_anchor(NodeSteps::painted_element(r, at)) != nullptr; };
  // Scroll offsets of the ancestors, up to the first anchored one. An anchored node takes its
  // place from its anchor instead, and these only when it is not placed there.
  float scroll_dx = 0.0F;
  float scroll_dy = 0.0F;
  if (!r.scrolling().scrolls.empty()) {
    for (std::uint32_t at = node; nodes[at].parented();) {
      at = nodes[at].parent;
      if (const auto found = r.scrolling().scrolls.find(nodes[at].id); found != r.scrolling().scrolls.end()) {
        scroll_dx += static_cast<float>(found->second.x);
        scroll_dy += static_cast<float>(found->second.y);
      }
      if (anchored(at)) break;
    }
  }
  const auto scrolled = [&](Rect rect) {
    return Rect{rect.x0 - scroll_dx, rect.y0 - scroll_dy, rect.x1 - scroll_dx, rect.y1 - scroll_dy};
  };
  if (!anchored(node)) out = scrolled(out);
  // The sticky shifts of the node and its ancestors over the same chain, from their own settings.
  std::optional<std::uint32_t> anchored_at;
  for (std::uint32_t at = node;;) {
    if (const el::Sticky* own = own_sticky(NodeSteps::painted_element(r, at)); own != nullptr && nodes[at].parented()) {
      const auto shift = static_cast<float>(shift_over(r, at, StickyOf{own->offset, own->edge, own->far_edge}, box));
      if (own->edge == el::StickyEdge::Left) {
        out.x0 += shift, out.x1 += shift;
      } else {
        out.y0 += shift, out.y1 += shift;
      }
    }
    if (anchored(at)) {
      anchored_at = at;
      break;
    }
    if (!nodes[at].parented()) break;
    at = nodes[at].parent;
  }
  if (!anchored_at) return out;
  // Placed against its anchor, unless no node carries the anchor's key or that node is already on
  // the chain being placed: a node anchored to itself, or to a node anchored back to it, or to
  // nobody, is shown at its scrolled place.
  const el::Anchor& spec = *own_anchor(NodeSteps::painted_element(r, *anchored_at));
  const std::optional<std::uint32_t> target = anchor::anchor_index(r, *anchored_at, spec);
  if (!target || std::ranges::find(chain, *target) != chain.end()) return *anchored_at == node ? scrolled(out) : out;
  const Rect against = shown_rect(r, *target, area_width, area_height, chain, box);
  const Rect& laid = box(*anchored_at);
  const auto placed = anchor::anchor_position(spec, against, laid.width(), laid.height(), area_width, area_height);
  const float dx = placed[0] - laid.x0;
  const float dy = placed[1] - laid.y0;
  return Rect{out.x0 + dx, out.y0 + dy, out.x1 + dx, out.y1 + dy};
}

}  // namespace

Rect anchored_target(const RuntimeCore& runtime, std::uint32_t node, float area_width, float area_height) {
  std::vector<std::uint32_t> chain;
  return shown_rect(runtime, node, area_width, area_height, chain,
                    [&](std::uint32_t i) -> const Rect& { return runtime.arena().nodes[i].box; });
}

Rect laid_out_target(const RuntimeCore& runtime, std::uint32_t node, float area_width, float area_height) {
  std::vector<std::uint32_t> chain;
  // Leaving nodes come after the laid-out ones and keep the boxes they had.
  return shown_rect(runtime, node, area_width, area_height, chain, [&](std::uint32_t i) -> const Rect& {
    return i < runtime.layout().layouts.size() ? runtime.layout().layouts[i].absolute : runtime.arena().nodes[i].box;
  });
}

}  // namespace sticky

std::optional<double> ScrollingSteps::covered_top(const RuntimeCore& rt, std::string_view container, std::optional<std::string_view> target) {
  const std::vector<render::Vec4>& painted = rt.paint_.paint_scratch.screen;
  const std::vector<float>& stuck = rt.paint_.paint_scratch.stuck_shift;
  if (!rt.scrolling_.has_sticky || rt.arena_.nodes.empty() || painted.size() != rt.arena_.nodes.size() || stuck.size() != rt.arena_.nodes.size()) return 0.0;
  std::optional<std::uint32_t> c;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && !c; ++i) {
    if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == container) c = i;
  }
  if (!c) return 0.0;
  const double top = painted[*c][1];
  const double height = painted[*c][3];
  const auto vertical_row = [&](std::uint32_t i) {
    const el::Sticky* own = own_sticky(NodeSteps::painted_element(rt, i));
    return own == nullptr || own->edge != el::StickyEdge::Left;
  };
  // A target inside a stuck row that shows whole needs nothing moved; else that row covers
  // nothing of itself.
  std::optional<std::uint32_t> excluded;
  if (target) {
    std::optional<std::uint32_t> t;
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && !t; ++i) {
      if ((rt.arena_.nodes[i].key && *rt.arena_.nodes[i].key == *target) || (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == *target)) t = i;
    }
    for (std::uint32_t at = t.value_or(*c); t && at != *c;) {
      if (stuck[at] != 0.0F && vertical_row(at)) {
        const double y0 = painted[*t][1];
        const double y1 = y0 + painted[*t][3];
        if (y0 >= top - 0.5 && y1 <= top + height + 0.5) return std::nullopt;
        excluded = at;
        break;
      }
      if (!rt.arena_.nodes[at].parented()) break;
      at = rt.arena_.nodes[at].parent;
    }
  }
  double covered = 0.0;
  for (std::uint32_t k = 0; k < rt.arena_.nodes.size(); ++k) {
    if (!(stuck[k] > 0.0F) || !vertical_row(k) || k == excluded || !rt.arena_.nodes[k].parented()) continue;
    std::optional<std::uint32_t> nearest;
    for (std::uint32_t at = rt.arena_.nodes[k].parent;;) {
      if (scrolls_on(NodeSteps::painted_element(rt, at), false)) {
        nearest = at;
        break;
      }
      if (!rt.arena_.nodes[at].parented()) break;
      at = rt.arena_.nodes[at].parent;
    }
    if (nearest == c) covered = std::max(covered, double(painted[k][1]) + painted[k][3] - top);
  }
  return covered;
}

std::optional<std::uint32_t> ScrollingSteps::sticky_container(const RuntimeCore& rt, std::uint32_t row) {
  const auto setting = ScrollingSteps::sticky_of(rt, row);
  if (!setting || row >= rt.arena_.nodes.size() || !rt.arena_.nodes[row].parented()) return std::nullopt;
  const bool horizontal = setting->edge == el::StickyEdge::Left;
  for (std::uint32_t at = rt.arena_.nodes[row].parent;;) {
    if (scrolls_on(NodeSteps::painted_element(rt, at), horizontal)) return at;
    if (!rt.arena_.nodes[at].parented()) return std::nullopt;
    at = rt.arena_.nodes[at].parent;
  }
}

sticky::Fade ScrollingSteps::stuck_fade(const RuntimeCore& rt, std::uint32_t parent, std::uint32_t container, std::uint8_t side, bool second) {
  constexpr float far = 1'000'000.0F;
  const sticky::Fade none{0.0F, side <= 1 ? -far : far};
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const auto recorded = [&](std::uint32_t at) -> sticky::Fade {
    if (at >= rt.arena_.inherited.size()) return none;
    const types::Inh& inh = rt.arena_.inherited[at];
    const Rect& ramp = inh.clip_second;
    const float edge = side == 0 ? ramp.x0 : side == 1 ? ramp.y0 : side == 2 ? ramp.x1 : ramp.y1;
    return inh.fade[side] == 0.0F ? none : sticky::Fade{inh.fade[side], edge};
  };
  // Where the row's parent fades nothing on that side (a layer above it carries the fade, or no
  // fade reaches it), the second set gives none.
  if (second && recorded(parent).strength == 0.0F) return none;
  // The fade that reaches the container from outside it: the container's own fade, which ramps
  // over the content scrolling under the row, does not fade the row that holds to that edge.
  sticky::Fade out = rt.arena_.nodes[container].parented() ? recorded(rt.arena_.nodes[container].parent) : none;
  // Where a node is drawn this frame, its laid-out box where it is not drawn yet.
  const auto edge_of = [&](std::uint32_t at) {
    const bool drawn = at < rt.paint_.paint_scratch.screen.size() && rt.paint_.paint_scratch.screen[at] != render::Vec4{};
    const render::Vec4 b = drawn ? rt.paint_.paint_scratch.screen[at]
                                 : render::Vec4{rt.arena_.nodes[at].box.x0, rt.arena_.nodes[at].box.y0, rt.arena_.nodes[at].box.width(), rt.arena_.nodes[at].box.height()};
    switch (side) {
      case 0: return b[0] * s;
      case 1: return b[1] * s;
      case 2: return (b[0] + b[2]) * s;
      default: return (b[1] + b[3]) * s;
    }
  };
  // The nodes between the container and the row, outermost first, each fading like the content
  // it holds: a fade of its own replaces the one reaching it when it is at least as strong, or
  // when the one reaching it has ended before this node's edge.
  std::vector<std::uint32_t> path;
  for (std::uint32_t at = parent; at != container && rt.arena_.nodes[at].parented(); at = rt.arena_.nodes[at].parent) path.push_back(at);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const el::El* e = NodeSteps::painted_element(rt, *it);
    if (e == nullptr || !e->visual.cold || !e->visual.cold->edge_fade) continue;
    const float zoom = *it < rt.paint_.paint_scratch.painted_scale.size() ? rt.paint_.paint_scratch.painted_scale[*it] : 1.0F;
    const float length = (*e->visual.cold->edge_fade)[side] * zoom * s;
    if (length == 0.0F) continue;
    const float edge = edge_of(*it);
    const float inward = side <= 1 ? edge - out.edge : out.edge - edge;
    if (std::fabs(length) >= std::fabs(out.strength) || std::fabs(out.strength) <= inward) out = sticky::Fade{length, edge};
  }
  return out;
}

}  // namespace kivra::runtime
