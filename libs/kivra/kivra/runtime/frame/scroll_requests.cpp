// The scroll requests of a frame, carried out right after its commit decision: the rows virtual
// lists want revealed, the caret reveal of the focused input, bottom pins, page scrolls and offset
// requests. Each writes the scroll states directly and, where the new offsets leave a virtual
// list without the rows it shows, rebuilds at once so that the rows exist before paint.

#include <algorithm>
#include <cmath>

#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/nodes/flatten.hpp"
#include "kivra/runtime/scroll/settle.hpp"
#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/runtime/scroll/reveal.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra/text/cursor.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/rebuild/steps.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"

namespace kivra::runtime {

namespace {

constexpr float two_pi = 6.2831855F;

// How a node scrolls, read from the element it was committed from.
struct ScrollSettings {
  std::uint8_t setting = 2;  // 2: no scroll container; bit 0: sticks to its bottom
  std::uint8_t axis = 0;     // 0 vertical, 1 horizontal, else both
  float margin = 0.0F;       // kept clear around a revealed caret
  bool anchored = false;
};

ScrollSettings settings_of(const RuntimeCore& core, std::uint32_t node) {
  const el::El* element = core.element_of(node);
  if (element == nullptr) return {};
  const el::El& e = *element;
  ScrollSettings out{e.scroll_kind, e.scroll_axis, 0.0F, false};
  if (e.rare) {
    out.margin = e.rare->reveal_margin;
    out.anchored = static_cast<bool>(e.rare->anchor);
  }
  return out;
}

bool scrolls_along(const ScrollSettings& s, bool horizontal) {
  return s.setting != 2 && (horizontal ? s.axis != 0 : s.axis != 1);
}

// The first node that answers to `query` and is not leaving.
std::optional<std::uint32_t> first_named(const std::vector<types::Node>& nodes, std::string_view query) {
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].named(query) && !types::in_leaving_subtree(nodes, i)) return i;
  }
  return std::nullopt;
}

// The first live node answering to `query` whose parent lies in `scope`; a node without a parent
// always counts.
std::optional<std::uint32_t> scoped_target(const std::vector<types::Node>& nodes, std::string_view query,
                                           const std::optional<std::string>& scope) {
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i].named(query) || types::in_leaving_subtree(nodes, i)) continue;
    if (!scope || !nodes[i].parented()) return i;
    const auto& parent = nodes[nodes[i].parent].path;
    if (flatten::in_scope(parent ? std::string_view(*parent) : std::string_view{}, scope)) return i;
  }
  return std::nullopt;
}

// The nearest proper ancestor of `node` that scrolls along the axis.
std::optional<std::uint32_t> nearest_scroller(const RuntimeCore& core, std::uint32_t node, bool horizontal) {
  for (std::uint32_t i = node; core.arena().nodes[i].parented();) {
    i = core.arena().nodes[i].parent;
    if (scrolls_along(settings_of(core, i), horizontal)) return i;
  }
  return std::nullopt;
}

// Where the content of `container` starts on screen along one axis: its box less the offsets of
// the scroll containers around it, up to an anchored one.
double content_edge(const RuntimeCore& core, std::uint32_t container, bool horizontal) {
  const Rect& box = core.arena().nodes[container].box;
  double edge = horizontal ? box.x0 : box.y0;
  for (std::uint32_t i = container; core.arena().nodes[i].parented() && !settings_of(core, i).anchored;) {
    i = core.arena().nodes[i].parent;
    const auto found = core.scrolling().scrolls.find(core.arena().nodes[i].id);
    if (found != core.scrolling().scrolls.end()) edge -= horizontal ? found->second.x : found->second.y;
  }
  return edge;
}

// Where a row of a growth stack lands once the stack's rows have grown: below the growth heights
// of the rows before it rather than where this layout put it, so that a reveal during growth or
// while a reflow holds the rows' heights aims at where the row comes to rest. `top` and `height`
// come in and go out in the container's content; `whole` says the target is the row's own element
// (a mark inside it keeps its place within the row). The stack nearest the container decides.
void place_in_stacks(const RuntimeCore& core, std::uint32_t target, std::uint32_t container, bool whole, double& top,
                     double& height) {
  const double origin = core.arena().nodes[container].box.y0;
  const double top0 = top;
  const double height0 = height;
  for (std::uint32_t x = target; x != container && core.arena().nodes[x].parented(); x = core.arena().nodes[x].parent) {
    const std::uint32_t s = core.arena().nodes[x].parent;
    const auto found = core.growth().stacks.find(core.arena().nodes[s].id);
    if (found == core.growth().stacks.end()) continue;
    const types::Stack& stack = found->second;
    const std::uint64_t row = core.arena().nodes[x].id.value;
    // A child the stack does not list (not one of its rows) keeps its laid-out place.
    const auto at = std::ranges::find(stack.rows, row);
    if (at == stack.rows.end()) continue;
    double before = 0.0;
    std::size_t counted = 0;
    for (auto it = stack.rows.begin(); it != at; ++it) {
      const auto track = core.growth().row_tracks.find(*it);
      if (track == core.growth().row_tracks.end()) continue;
      before += track->second.target;
      ++counted;
    }
    const double start = double(core.arena().nodes[s].box.y0) - origin + stack.lead + before + stack.gap * double(counted);
    if (x == target && whole) {
      const auto track = core.growth().row_tracks.find(row);
      top = start;
      height = track != core.growth().row_tracks.end() ? double(track->second.target) : double(core.arena().nodes[x].box.height());
    } else {
      top = start + (top0 - (double(core.arena().nodes[x].box.y0) - origin));
      height = height0;
    }
  }
}

double clamp_offset(double offset, double maximum) { return std::clamp(offset, 0.0, std::max(maximum, 0.0)); }

bool sticks(std::uint8_t setting) { return setting != 2 && (setting & 1U) != 0; }

struct Pin {
  types::NodeId id;
  double height = 0.0;
  double before = 0.0;
  bool animate = false;
  std::uint8_t setting = 2;
  std::uint8_t glide = 0;
  float speed = 0.0F;
};
struct OffsetTarget {
  types::NodeId id;
  bool horizontal = false;
  double target = 0.0;
};
struct Retarget {
  std::string query;
  std::size_t target = 0;
  float y = 0.0F;
};

}  // namespace

std::optional<std::uint32_t> FrameSteps::scroll_container_of(const RuntimeCore& rt, std::string_view query, bool horizontal, bool vertical) {
  std::optional<std::uint32_t> at = first_named(rt.arena_.nodes, query);
  if (!at) {
    const auto mark = TextSteps::mark_rect(rt, query, std::nullopt);
    if (!mark || types::in_leaving_subtree(rt.arena_.nodes, mark->first)) return std::nullopt;
    at = mark->first;
  }
  for (std::uint32_t i = *at;; i = rt.arena_.nodes[i].parent) {
    const ScrollSettings s = settings_of(rt, i);
    if ((horizontal && scrolls_along(s, true)) || (vertical && scrolls_along(s, false))) return i;
    if (!rt.arena_.nodes[i].parented()) return std::nullopt;
  }
}

bool FrameSteps::virtual_settle(RuntimeCore& rt) {
  for (auto& [path, list] : rt.virtual_rows_.virtual_lists) {
    if (!RebuildSteps::virtual_window_stale(rt, path, list)) continue;
    RebuildSteps::rebuild_windows(rt);
    rt.step_scrolling(0.0F);
    return true;
  }
  return false;
}

RuntimeCore::RevealPass FrameSteps::reveal_pass(RuntimeCore& rt, const std::optional<std::string>& scope, std::string_view key,
                                                 std::uint8_t centre, bool first) {
  RuntimeCore::RevealPass out;
  const auto state_of = [&rt](std::uint32_t node) -> types::ScrollState* {
    const auto found = rt.scrolling_.scrolls.find(rt.arena_.nodes[node].id);
    return found == rt.scrolling_.scrolls.end() ? nullptr : &found->second;
  };
  // 1. and 2. The target, an element or else a mark of that name, and its top and height in the
  // content of its vertical scroll container.
  std::optional<std::uint32_t> container;
  double top = 0.0;
  double height = 0.0;
  double view = 0.0;
  double extent = 0.0;
  std::optional<std::uint32_t> target = scoped_target(rt.arena_.nodes, key, scope);
  std::optional<Rect> mark;
  if (!target) {
    if (const auto found = TextSteps::mark_rect(rt, key, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
        found && !types::in_leaving_subtree(rt.arena_.nodes, found->first)) {
      target = found->first;
      mark = found->second;
    }
  }
  if (target) container = nearest_scroller(rt, *target, false);
  if (container) {
    types::ScrollState* state = state_of(*container);
    if (state == nullptr) return out;
    if (mark) {
      // A mark's box is laid out, unscrolled, as the container's own box is.
      top = double(mark->y0) - rt.arena_.nodes[*container].box.y0;
      height = std::max(double(mark->y1) - mark->y0, 0.0);
    } else {
      const Rect box = RebuildSteps::read_box(rt, *target, true);
      top = box.y0 - content_edge(rt, *container, false) + state->y;
      height = box.height();
    }
    // 3. Rows of growth stacks between the target and the container.
    if (!rt.growth_.stacks.empty()) place_in_stacks(rt, *target, *container, !mark, top, height);
    view = rt.arena_.nodes[*container].box.height();
    // 4. How far the container's content reaches below its top.
    for (std::uint32_t i = *container + 1; i < rt.arena_.nodes.size(); ++i) {
      if (!rt.arena_.nodes[i].parented() || rt.arena_.nodes[i].parent != *container || types::in_leaving_subtree(rt.arena_.nodes, i)) continue;
      extent = std::max(extent, double(rt.arena_.nodes[i].box.y1) - rt.arena_.nodes[*container].box.y0);
    }
  } else {
    // 8. Rows of virtual lists that are not mounted are found through the list's row table; the
    // list's viewport scrolls to them.
    for (const auto& [path, list] : rt.virtual_rows_.virtual_lists) {
      if (!flatten::in_scope(path, scope)) continue;
      const auto row = FrameSteps::virtual_row_of(rt, path, key);
      if (!row) continue;
      for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && !container; ++i) {
        if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == list.viewport_path && state_of(i) != nullptr) container = i;
      }
      if (!container) continue;
      top = row->top;
      height = row->height;
      view = row->view;
      extent = row->extent;
      break;
    }
  }
  if (!container || !rt.arena_.nodes[*container].path) return out;
  types::ScrollState& state = *state_of(*container);
  const std::string container_path = *rt.arena_.nodes[*container].path;
  // 5. A target that shows whole in a stuck row needs nothing moved; else the rows stuck at the
  // container's top hide that much of the view.
  const std::optional<double> covered_by = ScrollingSteps::covered_top(rt, container_path, key);
  if (!covered_by) return out;
  const double covered = *covered_by;
  const ScrollSettings settings = settings_of(rt, *container);
  const double margin = reveal::margin_for(settings.margin, view, height, covered);
  // 6. The largest offset as the content stands now: the commit may have just changed it.
  state.y_max = std::max(FrameSteps::scroll_extent_y(rt, *container), 0.0);
  out.container = rt.arena_.nodes[*container].id;
  out.before = state.y;
  out.view = view;
  if (first) {
    out.glide = state.bottom_glide;
    out.speed = state.bottom_speed;
    state.bottom_glide = 0;
    state.bottom_target.reset();
    state.y_velocity = 0.0F;
  }
  // 7. The new offset, and the record that keeps the target in view while the content settles:
  // it follows new content when the reveal lands at the end of a container that follows its
  // bottom, also as the content reaches when it is all laid out.
  const auto goal_within = [&](double largest) {
    return reveal::vertical_target(reveal::Placement{state.y, top, height, view, covered, margin, centre != 0, largest});
  };
  const double goal = goal_within(state.y_max);
  const double end = std::max(extent - view, 0.0);
  const bool reached_end = sticks(settings.setting) && (state.pinned || goal >= state.y_max - 0.5) && goal_within(end) >= end - 0.5;
  if (first) {
    rt.scrolling_.forget_reveals_for(container_path);
    rt.scrolling_.reveals.push_back(sticky::Reveal{std::string(key), container_path, scope, centre != 0, reached_end});
  } else {
    for (sticky::Reveal& r : rt.scrolling_.reveals) {
      if (r.container == container_path) r.reached_end = r.reached_end || reached_end;
    }
  }
  if (std::abs(goal - state.y) < 0.5) {
    if (first) state.pinned = false;
    return out;
  }
  state.y = goal;
  state.pinned = false;
  state.nudged = true;
  state.bottom_target.reset();
  state.bottom_glide = 0;
  state.y_velocity = 0.0F;
  // 9. A virtual list that must mount other rows for the new offset is rebuilt at once, and the
  // next pass refines the offset on the mounted row.
  if (!FrameSteps::virtual_settle(rt)) return out;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    if (rt.arena_.nodes[i].id != out.container) continue;
    if (types::ScrollState* after = state_of(i)) {
      after->y_max = std::max(FrameSteps::scroll_extent_y(rt, i), 0.0);
      after->pinned = false;
    }
    break;
  }
  out.again = true;
  return out;
}

void FrameSteps::run_scroll_reveal(RuntimeCore& rt, const el::tx::ScrollReveal& request, bool glide) {
  const auto state_of = [&rt](types::NodeId id) -> types::ScrollState* {
    const auto found = rt.scrolling_.scrolls.find(id);
    return found == rt.scrolling_.scrolls.end() ? nullptr : &found->second;
  };
  // The vertical passes: as many as virtual lists need to mount the target, nine at most.
  const RuntimeCore::RevealPass first = FrameSteps::reveal_pass(rt, request.scope, request.key, request.centre, true);
  bool again = first.again;
  for (int i = 0; again && i < 8; ++i) again = FrameSteps::reveal_pass(rt, request.scope, request.key, request.centre, false).again;

  // An animated reveal jumps back near where it started and glides from there.
  if (glide && first.glide != 2) {
    if (types::ScrollState* state = state_of(first.container)) {
      if (const auto g = reveal::glide_from(first.before, state->y, first.view, first.glide != 0, first.speed)) {
        state->bottom_target = state->y;
        state->y = g->start;
        state->bottom_glide = 1;
        state->bottom_speed = g->velocity;
        state->spring.reset();
        state->settling = false;
        state->pinned = false;
        state->nudged = true;
        FrameSteps::virtual_settle(rt);
      }
    }
  }

  // Then horizontally, at once, in the nearest horizontal scroll container of the target, an
  // element or else a mark of that name.
  std::optional<std::uint32_t> at = scoped_target(rt.arena_.nodes, request.key, request.scope);
  double left = 0.0;
  double width = 0.0;
  std::optional<std::uint32_t> across = at ? nearest_scroller(rt, *at, true) : std::nullopt;
  if (at && across) {
    const types::ScrollState* state = state_of(rt.arena_.nodes[*across].id);
    if (state == nullptr) return;
    const Rect box = RebuildSteps::read_box(rt, *at, true);
    left = box.x0 - content_edge(rt, *across, true) + state->x;
    width = box.width();
  } else if (!at) {
    const auto mark = TextSteps::mark_rect(rt, request.key, request.scope ? std::optional<std::string_view>(*request.scope) : std::nullopt);
    if (!mark || types::in_leaving_subtree(rt.arena_.nodes, mark->first)) return;
    across = nearest_scroller(rt, mark->first, true);
    if (!across) return;
    left = double(mark->second.x0) - rt.arena_.nodes[*across].box.x0;
    width = std::max(double(mark->second.x1) - mark->second.x0, 0.0);
  }
  if (!across) return;
  types::ScrollState* state = state_of(rt.arena_.nodes[*across].id);
  if (state == nullptr) return;
  state->x_max = std::max(FrameSteps::scroll_extent_x(rt, *across), 0.0);
  const double x = reveal::horizontal_target(left, width, rt.arena_.nodes[*across].box.width(), state->x,
                                             settings_of(rt, *across).margin, state->x_max);
  if (x == state->x) return;
  state->x = x;
  state->x_velocity = 0.0F;
  state->x_glide = 0;
  state->nudged = true;
}

void FrameSteps::scroll_requests(RuntimeCore& rt, el::tx::Tx& frame_tx, bool hover_seen) {
  // 1. Reveal rows of virtual lists; a hover must not scroll what it points at away.
  for (auto& [path, list] : rt.virtual_rows_.virtual_lists) {
    std::optional<std::string> row = std::exchange(list.pending_reveal, std::nullopt);
    if (row && !hover_seen) frame_tx.reveals.push_back(el::tx::ScrollReveal{reveal::list_row_key(path, *row), std::nullopt, 0});
  }
  rt.scrolling_.frame_reveals = frame_tx.reveals;
  std::vector<el::tx::KeyedScroll> pins = std::move(frame_tx.keyed_scrolls);
  std::vector<el::tx::PageRequest> pages = std::move(frame_tx.pages);
  std::vector<el::tx::ScrollRequest> offsets = std::move(frame_tx.scrolls);
  frame_tx.keyed_scrolls.clear();
  frame_tx.pages.clear();
  frame_tx.scrolls.clear();
  // 2. A frame drawn at once carries its requests out without motion.
  if (frame_tx.repaint_all) {
    for (el::tx::KeyedScroll& pin : pins) pin.flag = false;
    for (el::tx::ScrollRequest& request : offsets) request.spring.reset();
  }

  // 3. The reveal batch.
  const bool caret = std::exchange(rt.frame_.caret_reveal, false);
  const bool requests = !pins.empty() || !pages.empty() || !offsets.empty();
  if (requests || caret || !frame_tx.reveals.empty()) FrameSteps::run_reveal_batch(rt, frame_tx, requests, caret);

  const bool glide_allowed = !rt.window_.reduced_motion && !rt.frame_.repaint;
  // 5. Bottom pins.
  if (!pins.empty()) FrameSteps::pin_to_bottoms(rt, pins, glide_allowed);
  // 6. Page requests.
  if (!pages.empty()) FrameSteps::run_page_requests(rt, pages);
  // 7. Offset requests.
  if (!offsets.empty()) FrameSteps::run_offset_requests(rt, offsets, glide_allowed);
  // 8.
  if (requests) rt.scrolling_.sticky_reveals.clear();
}

// The node itself or its nearest ancestor that scrolls vertically, through anchored ones.
std::optional<std::uint32_t> FrameSteps::vertical_scroller_at(const RuntimeCore& rt, std::uint32_t node) {
  for (std::uint32_t i = node;; i = rt.arena_.nodes[i].parent) {
    if (scrolls_along(settings_of(rt, i), false)) return i;
    if (!rt.arena_.nodes[i].parented()) return std::nullopt;
  }
}

types::ScrollState* FrameSteps::scroll_state_at(RuntimeCore& rt, std::uint32_t node) {
  const auto found = rt.scrolling_.scrolls.find(rt.arena_.nodes[node].id);
  return found == rt.scrolling_.scrolls.end() ? nullptr : &found->second;
}

// Brings `rect` (where it shows) into view along one axis of its nearest scroll container.
// Answers whether a vertical offset changed.
bool FrameSteps::reveal_along_axis(RuntimeCore& rt, std::uint32_t node, const Rect& rect, bool horizontal, bool use_margin) {
  const ScrollSettings own = settings_of(rt, node);
  if (!rt.arena_.nodes[node].parented() || own.anchored) return false;
  std::optional<std::uint32_t> container;
  for (std::uint32_t i = rt.arena_.nodes[node].parent;;) {
    const ScrollSettings s = settings_of(rt, i);
    if (scrolls_along(s, horizontal)) {
      container = i;
      break;
    }
    if (!rt.arena_.nodes[i].parented() || s.anchored) break;
    i = rt.arena_.nodes[i].parent;
  }
  if (!container) return false;
  const Rect& box = rt.arena_.nodes[*container].box;
  float edge = horizontal ? box.x0 : box.y0;
  if (rt.arena_.nodes[*container].parented() && !settings_of(rt, *container).anchored) {
    for (std::uint32_t i = rt.arena_.nodes[*container].parent;; i = rt.arena_.nodes[i].parent) {
      if (const types::ScrollState* s = FrameSteps::scroll_state_at(rt, i)) edge -= static_cast<float>(horizontal ? s->x : s->y);
      if (settings_of(rt, i).anchored || !rt.arena_.nodes[i].parented()) break;
    }
  }
  const double extent = horizontal ? double(box.x1) - box.x0 : double(box.y1) - box.y0;
  const double p = double(horizontal ? rect.x0 : rect.y0) - edge;
  const double s = horizontal ? double(rect.x1) - rect.x0 : double(rect.y1) - rect.y0;
  const double margin = use_margin ? std::min<double>(settings_of(rt, *container).margin, std::max((extent - s) * 0.5, 0.0)) : 0.0;
  const double d = p - margin;
  double change = 0.0;
  if (d <= 0.0 && p + s + margin >= extent) return false;
  if (d < 0.0) {
    change = d;
  } else if (p + s + margin > extent) {
    change = p + s + margin - extent;
  }
  if (change == 0.0) return false;
  types::ScrollState* state = FrameSteps::scroll_state_at(rt, *container);
  if (state == nullptr) return false;
  state->nudged = true;
  if (horizontal) {
    state->x = clamp_offset(state->x + change, state->x_max);
    state->x_velocity = 0.0F;
    state->x_glide = 0;
    return false;
  }
  state->y = clamp_offset(state->y + change, state->y_max);
  state->pinned = state->y >= state->y_max - 0.5 && sticks(settings_of(rt, *container).setting);
  state->y_velocity = 0.0F;
  state->bottom_glide = 0;
  return true;
}

// The reveal batch: the frame's reveals, then the caret reveal of the focused input.
void FrameSteps::run_reveal_batch(RuntimeCore& rt, const el::tx::Tx& frame_tx, bool requests, bool caret) {
  rt.scrolling_.reveal_records.clear();
  rt.scrolling_.sticky_reveals.clear();
  for (const el::tx::ScrollReveal& reveal : frame_tx.reveals) {
    FrameSteps::run_scroll_reveal(rt, reveal, reveal.animate && !rt.window_.reduced_motion && !rt.frame_.repaint && !frame_tx.repaint_all);
  }
  if (requests || caret) rt.step_scrolling(0.0F);
  // 4. The caret reveal.
  std::optional<std::uint32_t> field;
  for (std::uint32_t i = 0; caret && rt.focus_.focused_path && i < rt.arena_.nodes.size() && !field; ++i) {
    if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == *rt.focus_.focused_path) field = i;
  }
  if (const std::optional<Rect> rect = field ? SelectionSteps::caret_rect(rt, *field) : std::nullopt) {
    const bool moved = FrameSteps::reveal_along_axis(rt, *field, *rect, false, true);
    FrameSteps::reveal_along_axis(rt, *field, *rect, true, true);
    if (moved) FrameSteps::virtual_settle(rt);
  }
}

// Bottom pins: each container goes to its end, gliding there where the pin asks and motion allows.
void FrameSteps::pin_to_bottoms(RuntimeCore& rt, const std::vector<el::tx::KeyedScroll>& pins, bool glide_allowed) {
  rt.step_scrolling(0.0F);
  std::vector<Pin> records;
  for (const el::tx::KeyedScroll& pin : pins) {
    const auto at = first_named(rt.arena_.nodes, pin.key);
    const auto container = at ? FrameSteps::vertical_scroller_at(rt, *at) : std::nullopt;
    types::ScrollState* state = container ? FrameSteps::scroll_state_at(rt, *container) : nullptr;
    if (state == nullptr) continue;
    records.push_back(Pin{rt.arena_.nodes[*container].id, rt.arena_.nodes[*container].box.height(), state->y, pin.flag,
                          settings_of(rt, *container).setting, state->bottom_glide, state->bottom_speed});
    state->y = state->y_max;
    state->pinned = true;
    state->bottom_glide = 0;
    state->bottom_target.reset();
    state->y_velocity = 0.0F;
  }
  const auto repin = [&] {
    for (const Pin& pin : records) {
      if (const auto s = rt.scrolling_.scrolls.find(pin.id); s != rt.scrolling_.scrolls.end()) s->second.y = s->second.y_max;
    }
  };
  for (int i = 0; i < 3 && FrameSteps::virtual_settle(rt); ++i) repin();
  for (const Pin& pin : records) {
    const auto found = rt.scrolling_.scrolls.find(pin.id);
    if (found == rt.scrolling_.scrolls.end()) continue;
    types::ScrollState& state = found->second;
    const double top = state.y_max;
    if (pin.animate && glide_allowed && top - pin.before > 0.5) {
      state.bottom_glide = 1;
      state.bottom_speed = pin.glide != 0 ? pin.speed : 0.0F;
      state.spring.reset();
      state.settling = false;
      state.y = std::max(pin.before, top - 2.0 * pin.height);
      state.pinned = false;
    } else {
      state.y = top;
      state.pinned = sticks(pin.setting);
    }
  }
  FrameSteps::virtual_settle(rt);
}

void FrameSteps::run_page_requests(RuntimeCore& rt, const std::vector<el::tx::PageRequest>& pages) {
  rt.step_scrolling(0.0F);
  for (const el::tx::PageRequest& request : pages) {
    const auto at = first_named(rt.arena_.nodes, request.key);
    const auto container = at ? FrameSteps::vertical_scroller_at(rt, *at) : std::nullopt;
    if (!container) continue;
    const bool moving = rt.motion_.scene.animating() || std::any_of(rt.scrolling_.scrolls.begin(), rt.scrolling_.scrolls.end(), [](const auto& s) {
                          return s.second.gliding() || s.second.y_velocity != 0.0F || s.second.x_velocity != 0.0F;
                        });
    if (!rt.scrolling_.scrolled_under_pointer && moving) rt.scrolling_.scrolled_under_pointer = true;
    rt.hover_.hover_hit = false;
    rt.scrolling_.reveal_records.clear();
    rt.scrolling_.sticky_reveals.clear();
    types::ScrollState* state = FrameSteps::scroll_state_at(rt, *container);
    if (state == nullptr) continue;
    const double page = static_cast<double>(rt.arena_.nodes[*container].box.height() * 0.9F);
    state->y = clamp_offset(state->y + request.steps * page, state->y_max);
    state->y_velocity = 0.0F;
    state->bottom_glide = 0;
    state->nudged = true;
    state->pinned = state->y >= state->y_max - 0.5 && sticks(settings_of(rt, *container).setting);
  }
  FrameSteps::virtual_settle(rt);
}

void FrameSteps::run_offset_requests(RuntimeCore& rt, const std::vector<el::tx::ScrollRequest>& offsets, bool glide_allowed) {
  rt.step_scrolling(0.0F);
  std::vector<OffsetTarget> targets;
  std::vector<Retarget> retargets;
  // The target that brings the element `query` names to the top of its container, y below it.
  const auto element_target = [&](std::string_view query, float y) -> std::optional<std::pair<std::uint32_t, double>> {
    std::optional<float> top;
    if (const auto at = first_named(rt.arena_.nodes, query)) {
      top = rt.arena_.nodes[*at].box.y0;
    } else if (const auto mark = RebuildSteps::text_mark_rect(rt, nullptr, query); mark && !types::in_leaving_subtree(rt.arena_.nodes, mark->first)) {
      top = mark->second.y0;
    }
    if (!top) return std::nullopt;
    const auto container = FrameSteps::scroll_container_of(rt, query, false, true);
    if (!container) return std::nullopt;
    return std::pair{*container, static_cast<double>(std::max(*top - rt.arena_.nodes[*container].box.y0 - y, 0.0F))};
  };
  for (const el::tx::ScrollRequest& request : offsets) {
    if (request.to_element) {
      const float y = request.y.value_or(0.0F);
      const auto found = element_target(request.key, y);
      if (!found) continue;
      retargets.push_back(Retarget{request.key, targets.size(), y});
      targets.push_back(OffsetTarget{rt.arena_.nodes[found->first].id, false, found->second});
      if (types::ScrollState* state = FrameSteps::scroll_state_at(rt, found->first)) {
        state->y_velocity = 0.0F;
        state->bottom_glide = 0;
        state->bottom_target.reset();
      }
      continue;
    }
    const auto container = FrameSteps::scroll_container_of(rt, request.key, request.x.has_value(), request.y.has_value());
    types::ScrollState* state = container ? FrameSteps::scroll_state_at(rt, *container) : nullptr;
    if (state == nullptr) continue;
    const ScrollSettings settings = settings_of(rt, *container);
    const types::NodeId id = rt.arena_.nodes[*container].id;
    const float w = rt.arena_.nodes[*container].box.width();
    const float h = rt.arena_.nodes[*container].box.height();
    const bool glides = request.spring.has_value() && glide_allowed;
    if (glides) state->spring = request.spring;
    // A glide's starting speed is held below what its spring brings it to in one response.
    const auto limit_speed = [&](float v, double start, double target) {
      const auto distance = static_cast<float>(start - target);
      if (std::isnan(distance)) return std::numeric_limits<float>::quiet_NaN();
      const float limit = (two_pi / request.spring->first) * std::fabs(distance);
      if (v * distance < 0.0F && std::fabs(v) > limit) return distance > 0.0F ? -limit : limit;
      return v;
    };
    if (settings.axis != 0 && request.x) {
      const double target = std::isnan(*request.x) ? 0.0 : static_cast<double>(std::max(*request.x, 0.0F));
      state->x_velocity = 0.0F;
      const double reach = std::min(target, state->x_max);
      if (!glides || std::fabs(reach - state->x) <= 0.5) {
        state->x_glide = 0;
        targets.push_back(OffsetTarget{id, true, target});
      } else {
        state->x = std::clamp(state->x, reach - 2.0 * w, reach + 2.0 * w);
        state->x_target = target;
        state->x_speed = limit_speed(state->x_glide != 0 ? state->x_speed : 0.0F, state->x, reach);
        state->x_glide = 1;
      }
    }
    if (settings.axis != 1 && request.y) {
      const double target = std::isnan(*request.y) ? 0.0 : static_cast<double>(std::max(*request.y, 0.0F));
      state->y_velocity = 0.0F;
      const double reach = std::min(target, state->y_max);
      if (!glides || std::fabs(reach - state->y) <= 0.5) {
        state->bottom_glide = 0;
        state->bottom_target.reset();
        targets.push_back(OffsetTarget{id, false, target});
      } else {
        state->y = std::clamp(state->y, reach - 2.0 * h, reach + 2.0 * h);
        state->bottom_target = target;
        state->bottom_speed = limit_speed(state->bottom_glide != 0 ? state->bottom_speed : 0.0F, state->y, reach);
        state->bottom_glide = 1;
        state->settling = false;
        state->pinned = false;
      }
    }
  }
  const auto apply_targets = [&] {
    for (const OffsetTarget& t : targets) {
      const auto found = rt.scrolling_.scrolls.find(t.id);
      if (found == rt.scrolling_.scrolls.end()) continue;
      types::ScrollState& state = found->second;
      state.nudged = true;
      double& offset = t.horizontal ? state.x : state.y;
      const double before = offset;
      if (t.horizontal) {
        offset = std::min(t.target, state.x_max);
      } else {
        offset = std::min(t.target, state.y_max);
        const auto at = rt.arena_.id_index.find(t.id);
        const std::uint8_t setting = at != rt.arena_.id_index.end() && at->second < rt.arena_.nodes.size() ? settings_of(rt, at->second).setting : 0;
        state.pinned = offset >= state.y_max - 0.5 && sticks(setting);
      }
      if (std::fabs(offset - before) > 0.001) state.change_kind = 2;
    }
  };
  apply_targets();
  for (int i = 0; i < 3 && FrameSteps::virtual_settle(rt); ++i) {
    for (const Retarget& r : retargets) {
      if (const auto found = element_target(r.query, r.y)) targets[r.target].target = found->second;
    }
    apply_targets();
  }
}

}  // namespace kivra::runtime
