// The grid layout algorithm (CSS Grid Layout): the explicit grid from the templates (repeat with
// auto-fill and auto-fit, line names, areas), placement (explicit, then automatic, sparse or
// dense), implicit tracks, the track sizing algorithm with the items' intrinsic contributions,
// flexible tracks, content alignment, and each item's alignment in its area.

#include <map>
#include <set>

#include "kivra_layout/engine/box_model.hpp"
#include "kivra_layout/engine/engine.hpp"

namespace kivra_layout::engine {

namespace {

using box::Edges;
using style::Breadth;
using style::ContentAlign;
using style::ItemAlign;
using style::TrackSize;

struct GridAxisTemplate {
  std::vector<TrackSize> tracks;
  std::vector<std::vector<std::string>> names;  // per line
  std::vector<bool> auto_fit;                    // per track: part of an auto-fit repetition
};

// A track's size for counting repetitions: its fixed maximum, else its fixed minimum.
std::optional<float> grid_fixed_size(const TrackSize& t, std::optional<float> inner) {
  auto fixed = [&](Breadth b, float v) -> std::optional<float> {
    if (b == Breadth::Points) return v;
    if (b == Breadth::Percent && inner) return v * *inner;
    return std::nullopt;
  };
  if (auto m = fixed(t.max, t.max_value)) {
    if (auto lo = fixed(t.min, t.min_value)) return std::max(*m, *lo);
    return m;
  }
  return fixed(t.min, t.min_value);
}

GridAxisTemplate grid_expand(const style::GridTemplate& tpl, std::optional<float> inner, std::optional<float> max_size,
                             float gap) {
  GridAxisTemplate out;
  out.names.emplace_back();
  auto names_at = [&](std::size_t line) -> std::vector<std::string>& {
    while (out.names.size() <= line) out.names.emplace_back();
    return out.names[line];
  };
  for (std::size_t e = 0; e < tpl.entries.size(); ++e) {
    if (e < tpl.line_names.size()) {
      for (const auto& n : tpl.line_names[e]) names_at(out.tracks.size()).push_back(n);
    }
    const style::TrackEntry& entry = tpl.entries[e];
    unsigned count = entry.repeat ? entry.count : 1;
    if (entry.repeat && entry.count_kind != style::RepeatCount::Count) {
      // As many repetitions as fit the room (at least one).
      const std::optional<float> room = inner ? inner : max_size;
      count = 1;
      if (room) {
        float per = 0;
        bool all_fixed = true;
        for (const TrackSize& t : entry.tracks) {
          const auto f = grid_fixed_size(t, inner);
          if (!f) all_fixed = false;
          per += f.value_or(0);
        }
        per += gap * static_cast<float>(entry.tracks.size());
        if (all_fixed && per > 0) count = std::max(1U, static_cast<unsigned>(std::floor((*room + gap) / per)));
      }
    }
    for (unsigned r = 0; r < count; ++r) {
      for (std::size_t t = 0; t < entry.tracks.size(); ++t) {
        if (t < entry.line_names.size()) {
          for (const auto& n : entry.line_names[t]) names_at(out.tracks.size()).push_back(n);
        }
        out.tracks.push_back(entry.tracks[t]);
        out.auto_fit.push_back(entry.repeat && entry.count_kind == style::RepeatCount::AutoFit);
      }
      if (entry.tracks.size() < entry.line_names.size()) {
        for (const auto& n : entry.line_names[entry.tracks.size()]) names_at(out.tracks.size()).push_back(n);
      }
    }
  }
  if (tpl.entries.size() < tpl.line_names.size()) {
    for (const auto& n : tpl.line_names[tpl.entries.size()]) names_at(out.tracks.size()).push_back(n);
  }
  names_at(out.tracks.size());
  return out;
}

// The line index (0 = the explicit grid's first line) of a line reference, if it names one.
std::optional<int> grid_line_index(const style::GridLine& g, const GridAxisTemplate& axis, bool is_end) {
  const int explicit_lines = static_cast<int>(axis.tracks.size()) + 1;
  if (g.kind != style::LineKind::Line) return std::nullopt;
  if (g.name.empty()) {
    if (g.value > 0) return g.value - 1;
    if (g.value < 0) return explicit_lines + g.value;
    return std::nullopt;
  }
  auto find = [&](const std::string& name) -> std::optional<int> {
    std::vector<int> lines;
    for (std::size_t i = 0; i < axis.names.size(); ++i) {
      for (const auto& n : axis.names[i]) {
        if (n == name) lines.push_back(static_cast<int>(i));
      }
    }
    if (lines.empty()) return std::nullopt;
    const int nth = g.value == 0 ? 1 : g.value;
    if (nth > 0) return nth <= static_cast<int>(lines.size()) ? lines[nth - 1] : explicit_lines - 1 + (nth - static_cast<int>(lines.size()));
    return -nth <= static_cast<int>(lines.size()) ? lines[lines.size() + nth] : std::optional<int>(0);
  };
  if (auto l = find(g.name)) return l;
  if (auto l = find(g.name + (is_end ? "-end" : "-start"))) return l;
  // Every implicit line carries the name: the first one past the explicit grid.
  return explicit_lines - 1 + std::max<int>(g.value, 1);
}

struct GridSpan {
  bool definite = false;
  int start = 0, end = 1;
  int span = 1;
};

GridSpan grid_resolve(const style::GridPlacement& p, const GridAxisTemplate& axis) {
  GridSpan r;
  const auto s = grid_line_index(p.start, axis, false);
  const auto e = grid_line_index(p.end, axis, true);
  const int start_span = p.start.kind == style::LineKind::Span ? std::max<int>(p.start.value, 1) : 1;
  const int end_span = p.end.kind == style::LineKind::Span ? std::max<int>(p.end.value, 1) : 1;
  if (s && e) {
    r.definite = true;
    r.start = std::min(*s, *e);
    r.end = std::max(*s, *e);
    if (r.end == r.start) r.end = r.start + 1;
  } else if (s) {
    r.definite = true;
    r.start = *s;
    r.end = *s + end_span;
  } else if (e) {
    r.definite = true;
    r.end = *e;
    r.start = *e - start_span;
  } else {
    r.span = p.start.kind == style::LineKind::Span ? start_span : end_span;
  }
  r.span = r.definite ? r.end - r.start : r.span;
  return r;
}

struct GridItem {
  NodeId id = 0;
  const style::Style* style = nullptr;
  GridSpan span[2];  // columns, rows
  Edges margin;
  float min_contrib[2] = {}, max_contrib[2] = {};
};

class GridOccupancy {
 public:
  bool free(int r0, int r1, int c0, int c1) const {
    for (int r = r0; r < r1; ++r) {
      for (int c = c0; c < c1; ++c) {
        if (cells_.count({r, c}) != 0) return false;
      }
    }
    return true;
  }
  void take(int r0, int r1, int c0, int c1) {
    for (int r = r0; r < r1; ++r) {
      for (int c = c0; c < c1; ++c) cells_.insert({r, c});
    }
  }

 private:
  std::set<std::pair<int, int>> cells_;
};

struct GridTrack {
  TrackSize fn;
  float base = 0;
  float limit = box::kInf;
  bool collapsed = false;
  float pos = 0;
  bool flex() const { return fn.max == Breadth::Fr; }
  bool intrinsic_min() const {
    return fn.min == Breadth::Auto || fn.min == Breadth::MinContent || fn.min == Breadth::MaxContent;
  }
};

float grid_breadth(Breadth b, float v, std::optional<float> inner, float fallback) {
  if (b == Breadth::Points) return v;
  if (b == Breadth::Percent && inner) return v * *inner;
  return fallback;
}

// Whether the item spans a flexible track of axis `a`.
bool grid_spans_flex(const std::vector<GridTrack>& tracks, const GridItem& it, int a) {
  for (int i = it.span[a].start; i < it.span[a].end; ++i) {
    if (tracks[static_cast<std::size_t>(i)].flex()) return true;
  }
  return false;
}

// Initializing the track sizes (CSS Grid 12.4): base sizes from the fixed minimums, growth
// limits from the fixed maximums.
void grid_init_tracks(std::vector<GridTrack>& tracks, std::optional<float> inner) {
  for (GridTrack& t : tracks) {
    if (t.collapsed) {
      t.base = 0;
      t.limit = 0;
      continue;
    }
    t.base = t.fn.min == Breadth::Fr ? 0 : grid_breadth(t.fn.min, t.fn.min_value, inner, 0);
    t.limit = t.fn.max == Breadth::Points || (t.fn.max == Breadth::Percent && inner)
                  ? grid_breadth(t.fn.max, t.fn.max_value, inner, box::kInf)
                  : box::kInf;
    if (t.limit < t.base) t.limit = t.base;
  }
}

// The items' min-content and max-content contributions along axis `a`: columns measure from
// content alone; rows get the width of their columns.
void grid_contributions(LayoutTree& tree, std::vector<GridItem>& items, int a, std::optional<float> inner,
                        std::optional<float> other_inner, const std::vector<GridTrack>* columns, float column_gap) {
  for (GridItem& it : items) {
    std::optional<float> known_w;
    if (a == 1 && columns != nullptr) {
      float w = 0;
      for (int i = it.span[0].start; i < it.span[0].end; ++i) w += (*columns)[static_cast<std::size_t>(i)].base;
      w += column_gap * static_cast<float>(it.span[0].end - it.span[0].start - 1);
      known_w = std::max(w - it.margin.horizontal(), 0.0F);
      const box::Styled st = box::styled_sizes(*it.style, w, std::nullopt);
      if (st.size.v[0]) known_w = st.size.v[0];
    }
    const float m = a == 0 ? it.margin.horizontal() : it.margin.vertical();
    for (int kind = 0; kind < 2; ++kind) {
      const AvailableSpace space = kind == 0 ? AvailableSpace::min_content() : AvailableSpace::max_content();
      const LayoutOutput o =
          a == 0 ? box::measure_child(tree, box::Parent::Grid, it.id, std::nullopt, std::nullopt, inner, other_inner, space,
                                      AvailableSpace::max_content(), Axis::Horizontal)
                 : box::measure_child(tree, box::Parent::Grid, it.id, known_w, std::nullopt, other_inner, inner,
                                      AvailableSpace::definite(known_w.value_or(0)), space, Axis::Vertical);
      const float v = (a == 0 ? o.width : o.height) + m;
      (kind == 0 ? it.min_contrib[a] : it.max_contrib[a]) = v;
    }
  }
}

// Resolving intrinsic track sizes (12.5), items in order of span; a growth limit still infinite
// then is the base size.
void grid_resolve_intrinsic(std::vector<GridTrack>& tracks, const std::vector<GridItem>& items, int a,
                            std::optional<float> inner, float gap) {
  int max_span = 1;
  for (const GridItem& it : items) max_span = std::max(max_span, it.span[a].span);
  std::vector<bool> limit_set(tracks.size(), false);
  for (int span = 1; span <= max_span; ++span) {
    for (const GridItem& it : items) {
      if (it.span[a].span != span || grid_spans_flex(tracks, it, a)) continue;
      const auto first = static_cast<std::size_t>(it.span[a].start);
      if (span == 1) {
        GridTrack& t = tracks[first];
        if (t.collapsed) continue;
        if (t.fn.min == Breadth::MinContent || t.fn.min == Breadth::Auto) t.base = std::max(t.base, it.min_contrib[a]);
        if (t.fn.min == Breadth::MaxContent) t.base = std::max(t.base, it.max_contrib[a]);
        float want = -1;
        if (t.fn.max == Breadth::MinContent) want = it.min_contrib[a];
        if (t.fn.max == Breadth::MaxContent || t.fn.max == Breadth::Auto) want = it.max_contrib[a];
        if (t.fn.max == Breadth::FitContent) {
          const float limit = t.fn.fit_percent ? (inner ? t.fn.max_value * *inner : box::kInf) : t.fn.max_value;
          want = std::max(it.min_contrib[a], std::min(it.max_contrib[a], limit));
        }
        if (want >= 0) {
          t.limit = limit_set[first] ? std::max(t.limit, want) : want;
          limit_set[first] = true;
        }
        continue;
      }
      // A spanning item: the space its contribution needs beyond its tracks goes equally to the
      // intrinsic ones among them.
      float bases = gap * static_cast<float>(span - 1);
      std::vector<std::size_t> grow;
      for (int i = it.span[a].start; i < it.span[a].end; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        bases += tracks[idx].base;
        if (tracks[idx].intrinsic_min() && !tracks[idx].collapsed) grow.push_back(idx);
      }
      const float extra = it.min_contrib[a] - bases;
      if (extra > 0 && !grow.empty()) {
        for (std::size_t idx : grow) tracks[idx].base += extra / static_cast<float>(grow.size());
      }
    }
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    GridTrack& t = tracks[i];
    if (std::isinf(t.limit) && !t.flex()) t.limit = t.base;
    if (t.limit < t.base) t.limit = t.base;
  }
}

// Maximizing the tracks (12.6): the free space goes to the inflexible tracks, up to their limits.
void grid_maximize(std::vector<GridTrack>& tracks, float free) {
  if (free <= 0) return;
  for (int round = 0; round < 8 && free > 0.0001F; ++round) {
    std::vector<GridTrack*> open;
    for (GridTrack& t : tracks) {
      if (!t.flex() && t.limit > t.base) open.push_back(&t);
    }
    if (open.empty()) break;
    if (std::isinf(free)) {
      for (GridTrack* t : open) t->base = t->limit;
      break;
    }
    const float share = free / static_cast<float>(open.size());
    for (GridTrack* t : open) {
      const float add = std::min(share, t->limit - t->base);
      t->base += add;
      free -= add;
    }
  }
}

// Expanding the flexible tracks (12.7): the size of one fr from the room when it is known, else
// from the tracks' and items' own sizes.
void grid_expand_flexible(std::vector<GridTrack>& tracks, const std::vector<GridItem>& items, int a,
                          std::optional<float> space, float gaps) {
  bool any_flex = false;
  for (const GridTrack& t : tracks) any_flex = any_flex || (t.flex() && !t.collapsed);
  if (!any_flex) return;
  float fr = 0;
  if (space) {
    std::vector<bool> inflexible(tracks.size(), false);
    for (int round = 0; round < 16; ++round) {
      float leftover = *space - gaps;
      float flex_sum = 0;
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].flex() && !inflexible[i] && !tracks[i].collapsed) flex_sum += tracks[i].fn.max_value;
        else leftover -= tracks[i].base;
      }
      fr = std::max(leftover, 0.0F) / std::max(flex_sum, 1.0F);
      bool changed = false;
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].flex() && !inflexible[i] && tracks[i].base > fr * tracks[i].fn.max_value) {
          inflexible[i] = true;
          changed = true;
        }
      }
      if (!changed) break;
    }
  } else {
    for (const GridTrack& t : tracks) {
      if (t.flex() && !t.collapsed) fr = std::max(fr, t.fn.max_value > 1 ? t.base / t.fn.max_value : t.base);
    }
    for (const GridItem& it : items) {
      if (!grid_spans_flex(tracks, it, a)) continue;
      float flex_sum = 0;
      for (int i = it.span[a].start; i < it.span[a].end; ++i) {
        if (tracks[static_cast<std::size_t>(i)].flex()) flex_sum += tracks[static_cast<std::size_t>(i)].fn.max_value;
      }
      fr = std::max(fr, it.max_contrib[a] / std::max(flex_sum, 1.0F));
    }
  }
  for (GridTrack& t : tracks) {
    if (t.flex() && !t.collapsed) t.base = std::max(t.base, fr * t.fn.max_value);
  }
}

// Stretching auto tracks (12.8) into what is left.
void grid_stretch_auto(std::vector<GridTrack>& tracks, float space, float gaps) {
  float used = 0;
  std::vector<GridTrack*> autos;
  for (GridTrack& t : tracks) {
    used += t.base;
    if (t.fn.max == Breadth::Auto && !t.collapsed) autos.push_back(&t);
  }
  const float left = space - used - gaps;
  if (left > 0 && !autos.empty()) {
    for (GridTrack* t : autos) t->base += left / static_cast<float>(autos.size());
  }
}

// The track sizing algorithm for one axis.
void grid_size_tracks(LayoutTree& tree, std::vector<GridTrack>& tracks, std::vector<GridItem>& items, int a,
                      std::optional<float> inner, AvailableSpace avail, float gap, std::optional<float> other_inner,
                      const std::vector<GridTrack>* columns, float column_gap, bool stretch_auto) {
  grid_init_tracks(tracks, inner);
  grid_contributions(tree, items, a, inner, other_inner, columns, column_gap);
  grid_resolve_intrinsic(tracks, items, a, inner, gap);
  // Free space, and maximizing the tracks towards their limits.
  float used = 0;
  for (const GridTrack& t : tracks) used += t.base;
  const float gaps = gap * static_cast<float>(tracks.empty() ? 0 : tracks.size() - 1);
  std::optional<float> space;
  if (inner) space = *inner;
  else if (avail.is_definite()) space = avail.value;
  const float free = space ? *space - used - gaps : (avail.kind == SpaceKind::MaxContent ? box::kInf : 0.0F);
  grid_maximize(tracks, free);
  grid_expand_flexible(tracks, items, a, space, gaps);
  if (stretch_auto && space) grid_stretch_auto(tracks, *space, gaps);
}

// The container as the steps see it: its own and inner sizes, the room inside it, its largest
// inner sizes and its gaps.
struct GridContainer {
  GridContainer(const style::Style& style, const LayoutInput& in)
      : s(style), st(box::styled_sizes(s, in.parent_width, in.parent_height)), own(box::own_size(s, in, st)),
        pb(box::padding_border(s, in.parent_width)) {
    const Edges margin = box::resolve_sides(s.margin, in.parent_width);
    const AvailableSpace avail[2] = {in.available_width, in.available_height};
    for (int a = 0; a < 2; ++a) {
      if (own.v[a]) inner[a] = std::max(*own.v[a] - pb.sum(a), 0.0F);
      inner_avail[a] = inner[a] ? AvailableSpace::definite(*inner[a])
                                : box::shrink_space(avail[a], pb.sum(a) + (a == 0 ? margin.horizontal() : margin.vertical()));
      if (st.max.v[a]) inner_max[a] = std::max(*st.max.v[a] - pb.sum(a), 0.0F);
      if (!inner_max[a] && inner_avail[a].is_definite()) inner_max[a] = inner_avail[a].value;
    }
    gap[0] = box::resolve_or_zero(s.column_gap, inner[0]);
    gap[1] = box::resolve_or_zero(s.row_gap, inner[1]);
  }

  const style::Style& s;
  box::Styled st;
  box::Size2 own;
  Edges pb;
  std::optional<float> inner[2];
  AvailableSpace inner_avail[2];
  std::optional<float> inner_max[2];
  float gap[2] = {0, 0};
};

// The explicit grid: the templates' tracks and line names, with the lines the areas name.
void grid_explicit(const GridContainer& gc, GridAxisTemplate (&axis)[2]) {
  const style::Style& s = gc.s;
  axis[0] = grid_expand(s.grid_template_columns, gc.inner[0], gc.inner_max[0], gc.gap[0]);
  axis[1] = grid_expand(s.grid_template_rows, gc.inner[1], gc.inner_max[1], gc.gap[1]);
  // Areas name their edge lines "name-start" and "name-end".
  for (const style::GridArea& area : s.grid_template_areas) {
    auto add = [](GridAxisTemplate& t, int line, std::string name) {
      while (t.names.size() <= static_cast<std::size_t>(line)) t.names.emplace_back();
      t.names[static_cast<std::size_t>(line)].push_back(std::move(name));
    };
    add(axis[0], area.column_start - 1, area.name + "-start");
    add(axis[0], area.column_end - 1, area.name + "-end");
    add(axis[1], area.row_start - 1, area.name + "-start");
    add(axis[1], area.row_end - 1, area.name + "-end");
    for (int a = 0; a < 2; ++a) {
      const int end = a == 0 ? area.column_end : area.row_end;
      while (static_cast<int>(axis[a].tracks.size()) < end - 1) {
        axis[a].tracks.push_back(TrackSize{});
        axis[a].auto_fit.push_back(false);
      }
    }
  }
}

// The children in flow, with the lines their styles name.
std::vector<GridItem> grid_items(LayoutTree& tree, NodeId node, const GridContainer& gc, const GridAxisTemplate (&axis)[2]) {
  std::vector<GridItem> items;
  const std::size_t n = tree.child_count(node);
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId child = tree.child(node, i);
    const style::Style& cs = tree.style(child);
    if (!box::in_flow(cs)) continue;
    GridItem it;
    it.id = child;
    it.style = &cs;
    it.span[0] = grid_resolve(cs.grid_column, axis[0]);
    it.span[1] = grid_resolve(cs.grid_row, axis[1]);
    it.margin = box::resolve_sides(cs.margin, gc.inner[0]);
    items.push_back(it);
  }
  return items;
}

// Placing the items (CSS Grid 8.5): the definite ones, then those locked to a row (or column),
// then the rest along the auto flow. Definite lines may lie before the explicit grid: everything
// is shifted by `offset`.
void grid_place(const style::Style& s, std::vector<GridItem>& items, const GridAxisTemplate (&axis)[2], int (&offset)[2]) {
  for (const GridItem& it : items) {
    for (int a = 0; a < 2; ++a) {
      if (it.span[a].definite) offset[a] = std::max(offset[a], -it.span[a].start);
    }
  }
  for (GridItem& it : items) {
    for (int a = 0; a < 2; ++a) {
      if (it.span[a].definite) {
        it.span[a].start += offset[a];
        it.span[a].end += offset[a];
      }
    }
  }
  const style::AutoFlow flow = s.grid_auto_flow.value_or(style::AutoFlow::Row);
  const bool dense = flow == style::AutoFlow::RowDense || flow == style::AutoFlow::ColumnDense;
  const int major = (flow == style::AutoFlow::Row || flow == style::AutoFlow::RowDense) ? 0 : 1;  // moves first
  const int minor = 1 - major;
  GridOccupancy occ;
  auto take = [&](const GridItem& it) {
    occ.take(it.span[1].start, it.span[1].end, it.span[0].start, it.span[0].end);
  };
  auto is_free = [&](int major_start, int major_end, int minor_start, int minor_end) {
    return major == 0 ? occ.free(minor_start, minor_end, major_start, major_end)
                      : occ.free(major_start, major_end, minor_start, minor_end);
  };
  for (const GridItem& it : items) {
    if (it.span[0].definite && it.span[1].definite) take(it);
  }
  // Items locked to a row (or column in column flow).
  std::map<int, int> lane_cursor;
  for (GridItem& it : items) {
    if (!(it.span[minor].definite && !it.span[major].definite)) continue;
    int pos = dense ? 0 : lane_cursor[it.span[minor].start];
    while (!is_free(pos, pos + it.span[major].span, it.span[minor].start, it.span[minor].end)) ++pos;
    it.span[major].definite = true;
    it.span[major].start = pos;
    it.span[major].end = pos + it.span[major].span;
    lane_cursor[it.span[minor].start] = it.span[major].end;
    take(it);
  }
  int major_count = static_cast<int>(axis[major].tracks.size()) + offset[major];
  for (const GridItem& it : items) {
    major_count = std::max(major_count, it.span[major].definite ? it.span[major].end : it.span[major].span);
  }
  int cur_major = 0;
  int cur_minor = 0;
  for (GridItem& it : items) {
    if (it.span[0].definite && it.span[1].definite) continue;
    if (dense) {
      cur_major = 0;
      cur_minor = 0;
    }
    const int span_major = it.span[major].span;
    const int span_minor = it.span[minor].span;
    if (it.span[major].definite) {
      if (!dense && it.span[major].start < cur_major) ++cur_minor;
      cur_major = it.span[major].start;
      while (!is_free(cur_major, it.span[major].end, cur_minor, cur_minor + span_minor)) ++cur_minor;
    } else {
      for (;;) {
        if (cur_major + span_major > major_count) {
          cur_major = 0;
          ++cur_minor;
          continue;
        }
        if (is_free(cur_major, cur_major + span_major, cur_minor, cur_minor + span_minor)) break;
        ++cur_major;
      }
      it.span[major].start = cur_major;
      it.span[major].end = cur_major + span_major;
      it.span[major].definite = true;
    }
    it.span[minor].start = cur_minor;
    it.span[minor].end = cur_minor + span_minor;
    it.span[minor].definite = true;
    take(it);
    if (!dense) cur_major = it.span[major].end;
  }
}

// The tracks of axis `a`: implicit ones before and after the explicit grid take the auto track
// sizes; an auto-fit track no item spans collapses.
std::vector<GridTrack> grid_tracks(const style::Style& s, const GridAxisTemplate& axis, const std::vector<GridItem>& items,
                                   int a, int offset) {
  std::vector<GridTrack> tracks;
  int count = static_cast<int>(axis.tracks.size()) + offset;
  for (const GridItem& it : items) count = std::max(count, it.span[a].end);
  const std::vector<TrackSize>& autos = a == 0 ? s.grid_auto_columns : s.grid_auto_rows;
  for (int i = 0; i < count; ++i) {
    const int explicit_index = i - offset;
    GridTrack t;
    if (explicit_index >= 0 && explicit_index < static_cast<int>(axis.tracks.size())) {
      t.fn = axis.tracks[static_cast<std::size_t>(explicit_index)];
      if (axis.auto_fit[static_cast<std::size_t>(explicit_index)]) {
        t.collapsed = true;
        for (const GridItem& it : items) {
          if (it.span[a].start <= i && i < it.span[a].end) t.collapsed = false;
        }
      }
    } else if (!autos.empty()) {
      const int k = explicit_index >= 0 ? explicit_index - static_cast<int>(axis.tracks.size()) : explicit_index;
      const int m = static_cast<int>(autos.size());
      t.fn = autos[static_cast<std::size_t>(((k % m) + m) % m)];
    }
    tracks.push_back(t);
  }
  return tracks;
}

// The container's size along axis `a` from its tracks, and the tracks' positions after
// justify-content or align-content; collapsed tracks take their gaps with them. Returns the size.
float grid_align_tracks(const GridContainer& gc, std::vector<GridTrack>& tracks, int a, float& inner_final) {
  const style::Style& s = gc.s;
  int open_tracks = 0;
  for (const GridTrack& t : tracks) open_tracks += t.collapsed ? 0 : 1;
  float sum = gc.gap[a] * static_cast<float>(std::max(open_tracks - 1, 0));
  for (const GridTrack& t : tracks) sum += t.base;
  const float size = gc.own.v[a] ? *gc.own.v[a] : box::clamp(sum + gc.pb.sum(a), gc.st.min.v[a], gc.st.max.v[a]);
  inner_final = std::max(size - gc.pb.sum(a), 0.0F);
  const style::ContentAlignment align = (a == 0 ? s.justify_content : s.align_content)
                                            .value_or(style::ContentAlignment{ContentAlign::Start, style::AlignModifier::None});
  int open = 0;
  for (const GridTrack& t : tracks) open += t.collapsed ? 0 : 1;
  const float free = inner_final - sum;
  const auto [first, between] =
      box::distribute_content(align.keyword, align.modifier, free, static_cast<std::size_t>(std::max(open, 1)));
  float pos = gc.pb.start(a) + first;
  bool placed_one = false;
  for (GridTrack& t : tracks) {
    if (t.collapsed) {
      t.pos = pos;
      continue;
    }
    if (placed_one) pos += gc.gap[a] + between;
    t.pos = pos;
    pos += t.base;
    placed_one = true;
  }
  return size;
}

// The tracks' sizes and the gaps between them, as the grid's inspector shows them.
std::unique_ptr<GridDetails> grid_details(const std::vector<GridTrack> (&tracks)[2]) {
  auto details = std::make_unique<GridDetails>();
  for (int a = 0; a < 2; ++a) {
    auto& sizes = a == 0 ? details->column_sizes : details->row_sizes;
    auto& gaps = a == 0 ? details->column_gaps : details->row_gaps;
    for (std::size_t i = 0; i < tracks[a].size(); ++i) {
      sizes.push_back(tracks[a][i].base);
      if (i + 1 < tracks[a].size()) gaps.push_back(tracks[a][i + 1].pos - tracks[a][i].pos - tracks[a][i].base);
    }
  }
  return details;
}

// Aligns one item in its grid area (CSS Box Alignment: justify-self, align-self, auto margins)
// and lays it out there; `content` takes the extent of what it holds.
void grid_place_item(LayoutTree& tree, const style::Style& s, const GridItem& it, const std::vector<GridTrack> (&tracks)[2],
                     const float (&inner_final)[2], float (&content)[2]) {
  float area_pos[2];
  float area_size[2];
  for (int a = 0; a < 2; ++a) {
    const GridTrack& first = tracks[a][static_cast<std::size_t>(it.span[a].start)];
    const GridTrack& last = tracks[a][static_cast<std::size_t>(it.span[a].end - 1)];
    area_pos[a] = first.pos;
    area_size[a] = std::max(last.pos + last.base - first.pos, 0.0F);
  }
  const style::Style& cs = *it.style;
  const box::Styled cst = box::styled_sizes(cs, area_size[0], area_size[1]);
  const float m_start[2] = {it.margin.left, it.margin.top};
  const float m_end[2] = {it.margin.right, it.margin.bottom};
  const bool auto_start[2] = {cs.margin.left.unit == style::Unit::Auto, cs.margin.top.unit == style::Unit::Auto};
  const bool auto_end[2] = {cs.margin.right.unit == style::Unit::Auto, cs.margin.bottom.unit == style::Unit::Auto};
  float item_size[2];
  ItemAlign align[2];
  for (int a = 0; a < 2; ++a) {
    const auto& own_align = a == 0 ? cs.justify_self : cs.align_self;
    const auto& parent_align = a == 0 ? s.justify_items : s.align_items;
    align[a] = own_align ? own_align->keyword
                         : (parent_align ? parent_align->keyword
                                         : (cst.size.v[a] || cs.aspect_ratio ? ItemAlign::Start : ItemAlign::Stretch));
  }
  for (int a = 0; a < 2; ++a) {
    const float room = std::max(area_size[a] - m_start[a] - m_end[a], 0.0F);
    if (cst.size.v[a]) {
      item_size[a] = box::clamp(*cst.size.v[a], cst.min.v[a], cst.max.v[a]);
    } else if (align[a] == ItemAlign::Stretch && !auto_start[a] && !auto_end[a]) {
      item_size[a] = box::clamp(room, cst.min.v[a], cst.max.v[a]);
    } else {
      std::optional<float> known_w;
      if (a == 1) known_w = item_size[0];
      const LayoutOutput o =
          a == 0 ? box::measure_child(tree, box::Parent::Grid, it.id, std::nullopt, std::nullopt, inner_final[0], inner_final[1],
                                      AvailableSpace::definite(room), AvailableSpace::max_content(), Axis::Horizontal)
                 : box::measure_child(tree, box::Parent::Grid, it.id, known_w, std::nullopt, inner_final[0], inner_final[1],
                                      AvailableSpace::definite(item_size[0]), AvailableSpace::definite(room),
                                      Axis::Vertical);
      item_size[a] = box::clamp(std::min(a == 0 ? o.width : o.height, room), cst.min.v[a], cst.max.v[a]);
    }
  }
  float pos[2];
  for (int a = 0; a < 2; ++a) {
    const float free = area_size[a] - item_size[a] - m_start[a] - m_end[a];
    float offset_in = 0;
    if (auto_start[a] && auto_end[a]) offset_in = free / 2;
    else if (auto_start[a]) offset_in = free;
    else if (!auto_end[a]) {
      if (align[a] == ItemAlign::Center) offset_in = free / 2;
      else if (align[a] == ItemAlign::End || align[a] == ItemAlign::FlexEnd || align[a] == ItemAlign::SelfEnd) offset_in = free;
    }
    pos[a] = area_pos[a] + m_start[a] + offset_in;
    content[a] = std::max(content[a], pos[a] + item_size[a] + m_end[a]);
  }
  box::place_child(tree, box::Parent::Grid, it.id, pos[0], pos[1], item_size[0], item_size[1], inner_final[0], inner_final[1]);
}

}  // namespace

LayoutOutput compute_grid_layout(LayoutTree& tree, NodeId node, const LayoutInput& in) {
  const GridContainer gc(tree.style(node), in);
  const style::Style& s = gc.s;
  GridAxisTemplate axis[2];
  grid_explicit(gc, axis);
  std::vector<GridItem> items = grid_items(tree, node, gc, axis);
  int offset[2] = {0, 0};
  grid_place(s, items, axis, offset);

  std::vector<GridTrack> tracks[2] = {grid_tracks(s, axis[0], items, 0, offset[0]), grid_tracks(s, axis[1], items, 1, offset[1])};
  const bool stretch_cols = !s.justify_content || s.justify_content->keyword == ContentAlign::Stretch;
  const bool stretch_rows = !s.align_content || s.align_content->keyword == ContentAlign::Stretch;
  grid_size_tracks(tree, tracks[0], items, 0, gc.inner[0], gc.inner_avail[0], gc.gap[0], gc.inner[1], nullptr, gc.gap[0],
                   stretch_cols);
  grid_size_tracks(tree, tracks[1], items, 1, gc.inner[1], gc.inner_avail[1], gc.gap[1], gc.inner[0], &tracks[0], gc.gap[0],
                   stretch_rows);

  float size[2];
  float inner_final[2];
  for (int a = 0; a < 2; ++a) size[a] = grid_align_tracks(gc, tracks[a], a, inner_final[a]);

  LayoutOutput out;
  out.width = size[0];
  out.height = size[1];
  if (in.mode != RunMode::PerformLayout) return out;

  auto details = grid_details(tracks);
  float content[2] = {0, 0};
  for (const GridItem& it : items) grid_place_item(tree, s, it, tracks, inner_final, content);
  const Edges border = box::resolve_sides(s.border, in.parent_width);
  box::place_absolute_children(tree, box::Parent::Grid, node, border.left, border.top, size[0] - border.horizontal(),
                               size[1] - border.vertical());
  tree.set_grid_details(node, std::move(details));
  out.values[1] = content[0];
  out.values[3] = content[1];
  return out;
}

}  // namespace kivra_layout::engine
