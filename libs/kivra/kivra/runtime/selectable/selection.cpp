// The window's one text selection over its mounted texts: which nodes are selectable, the ends
// resolved by key path against the current arena, the ranges and the text they select, select
// all, the copy, and the pointer's presses and drags.

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/unicode_text.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/nodes/text_box.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/cursor.hpp"
#include "kivra/text/engine/engine.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace ts = selectable::text_selection;
using selectable::Range;
using selectable::SelectionUnit;

namespace {

// Whether node `i` lies in the subtree of `root` (the root itself included).
bool in_subtree(const std::vector<types::Node>& nodes, std::uint32_t i, std::uint32_t root) {
  for (std::uint32_t at = i;;) {
    if (at == root) return true;
    if (!nodes[at].parented()) return false;
    at = nodes[at].parent;
  }
}

// The end of a subtree in pre-order: the first index after `root` outside it.
std::uint32_t subtree_end(const std::vector<types::Node>& nodes, std::uint32_t root) {
  std::uint32_t i = root + 1;
  while (i < nodes.size() && in_subtree(nodes, i, root)) ++i;
  return i;
}

std::span<const el::text_spec::ByteRange> uncopied_of(const el::text_spec::TextSpec* spec) {
  if (spec == nullptr || !spec->extras) return {};
  return spec->extras->uncopied;
}

}  // namespace

std::string_view RuntimeCore::node_text(std::uint32_t n) const {
  return arena_.nodes[n].text ? std::string_view(arena_.nodes[n].text->text) : std::string_view();
}

Rect RuntimeCore::drawn_rect(std::uint32_t n) const {
  const auto& screen = paint_.paint_scratch.screen;
  if (n < screen.size() && (screen[n][2] > 0.0F || screen[n][3] > 0.0F)) {
    return {screen[n][0], screen[n][1], screen[n][0] + screen[n][2], screen[n][1] + screen[n][3]};
  }
  return arena_.nodes[n].box;
}

std::optional<RuntimeCore::TextPlace> SelectionSteps::text_place(const RuntimeCore& rt, std::uint32_t n, const Rect& box) {
  if (!rt.arena_.nodes[n].text || n >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[n]) return std::nullopt;
  const text::Layout& layout = *rt.layout_.text_layouts[n];
  const el::text_spec::TextSpec& spec = *rt.arena_.nodes[n].text;
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  const layout_pass::NodeLayout* laid = n < rt.layout_.layouts.size() ? &rt.layout_.layouts[n] : nullptr;
  const float insets[3] = {laid ? laid->insets[0] : 0.0F, laid ? laid->insets[1] : 0.0F, laid ? laid->insets[2] : 0.0F};
  const render::Vec4 drawn{box.x0 * s, box.y0 * s, box.x1 * s, box.y1 * s};
  const content::TextOrigin origin =
      content::text_origin(drawn, drawn[0], drawn[1], drawn[2], insets, 1.0F, s, spec.wrap, spec.align, layout.width(), 1.0F, false);
  return RuntimeCore::TextPlace{&layout, origin.x, origin.y, s};
}

bool SelectionSteps::is_selectable_text(const RuntimeCore& rt, std::uint32_t n) {
  const types::Node& node = rt.arena_.nodes[n];
  if ((node.cold && node.cold->text_input) || !node.text || !node.text->selectable || node.text->concealed) return false;
  // A not-selectable element takes its whole subtree out of the selection.
  for (std::uint32_t at = n;;) {
    const el::El* e = rt.element_of(at);
    if (e != nullptr && e->not_selectable) return false;
    if (!rt.arena_.nodes[at].parented()) return true;
    at = rt.arena_.nodes[at].parent;
  }
}

bool SelectionSteps::selection_live(const RuntimeCore& rt, std::uint32_t n) {
  if (types::in_leaving_subtree(rt.arena_.nodes, n)) return false;
  const el::El* e = rt.element_of(n);
  if (e != nullptr && e->hidden) return false;
  return rt.focus_.in_focus_scope(n, KeySteps::focus_scope(rt));
}

std::optional<std::uint32_t> SelectionSteps::selectable_root_of(const RuntimeCore& rt, std::uint32_t n) {
  for (std::uint32_t at = n; rt.arena_.nodes[at].parented();) {
    at = rt.arena_.nodes[at].parent;
    const el::El* e = rt.element_of(at);
    if (e != nullptr && e->selection_root) return at;
  }
  return std::nullopt;
}

bool SelectionSteps::selectable_in_root(const RuntimeCore& rt, std::uint32_t n, std::optional<std::uint32_t> root) {
  return SelectionSteps::is_selectable_text(rt, n) && SelectionSteps::selection_live(rt, n) && SelectionSteps::selectable_root_of(rt, n) == root;
}

std::optional<std::uint32_t> RuntimeCore::node_by_key(std::string_view path) const {
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    if (arena_.nodes[i].path && *arena_.nodes[i].path == path && SelectionSteps::selection_live(*this, i)) return i;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> SelectionSteps::text_offset_at(const RuntimeCore& rt, std::uint32_t n, action::Point at) {
  const std::optional<RuntimeCore::TextPlace> place = SelectionSteps::text_place(rt, n, rt.drawn_rect(n));
  if (!place) return std::nullopt;
  std::uint64_t offset =
      text::cursor::cursor_from_point(*place->layout, at.x * place->scale - place->x, at.y * place->scale - place->y).offset;
  // A point in the ellipsis of a middle-elided text lands on the tail's first byte.
  if (n < rt.layout_.text_elisions.size() && rt.layout_.text_elisions[n]) {
    offset = selectable::elided_source_offset(offset, rt.layout_.text_elisions[n]->prefix_end, rt.layout_.text_elisions[n]->suffix_start);
  }
  return std::min<std::uint64_t>(offset, rt.arena_.nodes[n].text->text.size());
}

Range SelectionSteps::selection_unit_at(const RuntimeCore& rt, std::uint32_t n, std::uint64_t offset, SelectionUnit unit) {
  const Range r = selectable::unit_at(rt.node_text(n), offset, unit);
  const auto uncopied = uncopied_of(rt.arena_.nodes[n].text.get());
  if (unit != SelectionUnit::Word || uncopied.empty()) return r;
  return selectable::trim_uncopied(uncopied, r.first, r.second);
}

std::optional<std::uint32_t> SelectionSteps::anchor_point(const RuntimeCore& rt) {
  if (!rt.selection_.selection.anchor_path) return std::nullopt;
  const std::optional<std::uint32_t> a = rt.node_by_key(*rt.selection_.selection.anchor_path);
  if (!a || !SelectionSteps::is_selectable_text(rt, *a)) return std::nullopt;
  std::uint64_t upto = std::max(rt.selection_.selection.anchor_offset, rt.selection_.selection.anchor_unit.second);
  if (!rt.selection_.selection.focus_path) {
    upto = std::max(upto, rt.selection_.selection.focus_offset);
  } else if (const auto f = rt.node_by_key(*rt.selection_.selection.focus_path); f && SelectionSteps::is_selectable_text(rt, *f) && *f > *a) {
    // The earlier end relies on its text up to its end.
    upto = rt.selection_.selection.anchor_text.size();
  }
  if (!selectable::kept(rt.selection_.selection.anchor_text, rt.node_text(*a), upto)) return std::nullopt;
  return a;
}

std::optional<std::uint32_t> SelectionSteps::focus_point(const RuntimeCore& rt, std::uint32_t anchor) {
  if (!rt.selection_.selection.focus_path) return anchor;
  const std::optional<std::uint32_t> f = rt.node_by_key(*rt.selection_.selection.focus_path);
  if (!f || !SelectionSteps::is_selectable_text(rt, *f)) return std::nullopt;
  const std::uint64_t upto = *f > anchor ? rt.selection_.selection.focus_offset : rt.selection_.selection.focus_text.size();
  const auto root = SelectionSteps::selectable_root_of(rt, anchor);
  if (!root || SelectionSteps::selectable_root_of(rt, *f) != root) return std::nullopt;
  if (!selectable::kept(rt.selection_.selection.focus_text, rt.node_text(*f), upto)) return std::nullopt;
  return f;
}

bool SelectionSteps::selection_is_backward(const RuntimeCore& rt) {
  const auto a = SelectionSteps::anchor_point(rt);
  const auto f = a ? SelectionSteps::focus_point(rt, *a) : std::nullopt;
  if (!a || !f) return false;
  if (*a == *f) return rt.selection_.selection.focus_offset < rt.selection_.selection.anchor_offset;
  return *f < *a;
}

std::vector<records::Selection::SelectedRange> SelectionSteps::selected_ranges(const RuntimeCore& rt) {
  std::vector<records::Selection::SelectedRange> out;
  const auto a = SelectionSteps::anchor_point(rt);
  const auto f = a ? SelectionSteps::focus_point(rt, *a) : std::nullopt;
  if ((!a || !f) && rt.selection_.selection.anchor_path) {
    // An end in a held row: the mounted texts of the root between the two ends in document order.
    const auto pa = SelectionSteps::resolve_point(rt, *rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_end);
    const auto pf = !rt.selection_.selection.focus_path ? pa : SelectionSteps::resolve_point(rt, *rt.selection_.selection.focus_path, rt.selection_.selection.focus_end);
    if (!pa || !pf || *pa == *pf || (pa->node && pf->node)) return out;
    const auto root_key = pa->node ? std::optional<std::string>() : rt.held_piece(*pa).root;
    const auto root = pa->node ? SelectionSteps::selectable_root_of(rt, *pa->node) : root_key ? rt.node_by_key(*root_key) : std::nullopt;
    if (!root) return out;
    const bool forward = SelectionSteps::point_order(rt, *pa) < SelectionSteps::point_order(rt, *pf);
    const RuntimeCore::OrderKey lo = SelectionSteps::point_order(rt, forward ? *pa : *pf);
    const RuntimeCore::OrderKey hi = SelectionSteps::point_order(rt, forward ? *pf : *pa);
    const std::uint64_t lo_offset = forward ? rt.selection_.selection.anchor_offset : rt.selection_.selection.focus_offset;
    const std::uint64_t hi_offset = forward ? rt.selection_.selection.focus_offset : rt.selection_.selection.anchor_offset;
    for (std::uint32_t i = *root + 1; i < subtree_end(rt.arena_.nodes, *root); ++i) {
      if (!SelectionSteps::selectable_in_root(rt, i, root)) continue;
      const RuntimeCore::OrderKey k = SelectionSteps::point_order(rt, RuntimeCore::SelectionPoint{i});
      if (k < lo || k > hi) continue;
      const std::uint64_t len = rt.node_text(i).size();
      const std::uint64_t start = k == lo ? std::min(lo_offset, len) : 0;
      const std::uint64_t end = k == hi ? std::min(hi_offset, len) : len;
      if (start < end) out.push_back({i, start, end});
    }
    return out;
  }
  if (!a || !f) return out;
  if (*a == *f) {
    const std::uint64_t lo = std::min(rt.selection_.selection.anchor_offset, rt.selection_.selection.focus_offset);
    const std::uint64_t hi = std::max(rt.selection_.selection.anchor_offset, rt.selection_.selection.focus_offset);
    if (lo < hi && hi <= rt.node_text(*a).size()) out.push_back({*a, lo, hi});
    return out;
  }
  const bool forward = *a < *f;
  const std::uint32_t from = forward ? *a : *f;
  const std::uint32_t to = forward ? *f : *a;
  const std::uint64_t from_offset = forward ? rt.selection_.selection.anchor_offset : rt.selection_.selection.focus_offset;
  const std::uint64_t to_offset = forward ? rt.selection_.selection.focus_offset : rt.selection_.selection.anchor_offset;
  const auto root = SelectionSteps::selectable_root_of(rt, *a);
  for (std::uint32_t i = from; i <= to; ++i) {
    if (!SelectionSteps::selectable_in_root(rt, i, root)) continue;
    const std::uint64_t len = rt.node_text(i).size();
    const std::uint64_t start = i == from ? std::min(from_offset, len) : 0;
    const std::uint64_t end = i == to ? std::min(to_offset, len) : len;
    if (start < end) out.push_back({i, start, end});
  }
  return out;
}

void SelectionSteps::select_between(RuntimeCore& rt, std::uint32_t from, std::uint32_t to) {
  rt.selection_.selection.anchor_path = *rt.arena_.nodes[from].path;
  rt.selection_.selection.anchor_text = std::string(rt.node_text(from));
  const std::uint64_t length = rt.node_text(to).size();
  if (to == from) {
    rt.selection_.selection.focus_path.reset();
    rt.selection_.selection.anchor_unit = {0, length};
  } else {
    rt.selection_.selection.focus_path = *rt.arena_.nodes[to].path;
    rt.selection_.selection.focus_text = std::string(rt.node_text(to));
    rt.selection_.selection.anchor_unit = {0, 0};
  }
  rt.selection_.selection.focus_offset = length;
  rt.selection_.selection.anchor_offset = 0;
  rt.selection_.selection.unit = SelectionUnit::Char;
  rt.selection_.selection.selecting = false;
  rt.selection_.selection.anchor_end.reset();
  rt.selection_.selection.focus_end.reset();
  SelectionSteps::note_selection(rt);
}

void SelectionSteps::note_selection(RuntimeCore& rt) {
  // The span is stamped again by the next commit's repair.
  rt.selection_.selection.span_stamp.reset();
  rt.selection_.selection.row_stamps.clear();
  SelectionSteps::hold_selection_rows(rt);
  if (const auto a = SelectionSteps::anchor_point(rt)) {
    const auto root = SelectionSteps::selectable_root_of(rt, *a);
    rt.selection_.last_selection_root = *rt.arena_.nodes[root.value_or(*a)].path;
  }
  rt.frame_.repaint_requested = true;
}

void SelectionSteps::clear_selection(RuntimeCore& rt) {
  const bool had = rt.selection_.selection.anchor_path.has_value();
  auto records = std::move(rt.selection_.selection.records);
  rt.selection_.selection = records::Selection::SelectionEnds{};
  rt.selection_.selection.records = std::move(records);
  selectable::virtual_selection::clear_held(rt.virtual_rows_);
  SelectionSteps::hold_selection_rows(rt);
  if (had) rt.frame_.repaint_requested = true;
}

Rc<const ts::TextSelection> RuntimeCore::text_selection() const {
  if (!selection_.selection.anchor_path) return nullptr;
  records::Selection::SelectionCache& c = selection_.selection_cache;
  if (c.filled && c.commit == arena_.commit_count && c.anchor == selection_.selection.anchor_path && c.focus == selection_.selection.focus_path &&
      c.anchor_offset == selection_.selection.anchor_offset && c.focus_offset == selection_.selection.focus_offset && c.selecting == selection_.selection.selecting &&
      c.paints == frame_.paint_builds) {
    return c.built;
  }
  Rc<const ts::TextSelection> built;
  if (SelectionSteps::selection_spans_unmounted(*this)) {
    if (auto collected = SelectionSteps::virtual_selected_text(*this, std::nullopt, true)) {
      built = std::make_shared<const ts::TextSelection>(std::move(*collected));
    }
  } else if (const std::vector<records::Selection::SelectedRange> ranges = SelectionSteps::selected_ranges(*this); !ranges.empty()) {
    auto made = std::make_shared<ts::TextSelection>();
    for (const records::Selection::SelectedRange& r : ranges) made->pieces.push_back(SelectionSteps::selected_piece(*this, r.node, r.start, r.end, std::nullopt));
    made->text = SelectionSteps::join_selected_text(*this, ranges);
    made->backward = SelectionSteps::selection_is_backward(*this);
    built = std::move(made);
  }
  c = records::Selection::SelectionCache{arena_.commit_count, selection_.selection.anchor_path, selection_.selection.focus_path, selection_.selection.anchor_offset,
                     selection_.selection.focus_offset, selection_.selection.selecting, frame_.paint_builds, built, true};
  return built;
}

ts::SelectedText SelectionSteps::selected_piece(const RuntimeCore& rt, std::uint32_t n, std::uint64_t start, std::uint64_t end,
                                             std::optional<std::uint32_t> relative_to) {
  ts::SelectedText piece;
  const std::string path = rt.arena_.nodes[n].path ? *rt.arena_.nodes[n].path : std::string();
  if (!relative_to) {
    piece.key = path;
  } else if (*relative_to != n) {
    const std::string base = rt.arena_.nodes[*relative_to].path ? *rt.arena_.nodes[*relative_to].path + "/" : std::string();
    piece.key = !base.empty() && path.starts_with(base) ? path.substr(base.size()) : path;
  }
  const el::text_spec::TextSpec* spec = rt.arena_.nodes[n].text.get();
  piece.len = spec != nullptr ? spec->text.size() : 0;
  const auto uncopied = uncopied_of(spec);
  const Range bounds = uncopied.empty() ? Range{0, piece.len} : selectable::trim_uncopied(uncopied, 0, piece.len);
  if (spec != nullptr) {
    piece.text = spec->copy_slice(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)).value_or(std::string());
  }
  piece.own_key = rt.arena_.nodes[n].key;
  piece.start = start;
  piece.end = end;
  piece.whole = start < end && piece.len > 0 && bounds.first >= start && end >= bounds.second;
  return piece;
}

std::string SelectionSteps::join_selected_text(const RuntimeCore& rt, const std::vector<records::Selection::SelectedRange>& ranges) {
  std::string out;
  std::optional<std::uint32_t> previous;
  for (const records::Selection::SelectedRange& r : ranges) {
    if (!rt.arena_.nodes[r.node].text) continue;
    const auto piece = rt.arena_.nodes[r.node].text->copy_slice(static_cast<std::uint32_t>(r.start), static_cast<std::uint32_t>(r.end));
    if (!piece) continue;
    if (previous) {
      const Rect p = rt.drawn_rect(*previous);
      const Rect c = rt.drawn_rect(r.node);
      // Side by side on one visual line: a tab; else a line feed, unless one ends the text.
      if (c.y0 < p.y1 - 0.5F && c.x0 >= p.x1 - 0.5F) {
        out += '\t';
      } else if (out.empty() || out.back() != '\n') {
        out += '\n';
      }
    }
    out += *piece;
    previous = r.node;
  }
  return out;
}

std::optional<std::string> RuntimeCore::selected_text() const {
  // Rows outside a list's window are walked, held or built, within the copy's caps.
  if (SelectionSteps::selection_spans_unmounted(*this)) {
    const auto a = SelectionSteps::resolve_point(*this, *selection_.selection.anchor_path, selection_.selection.anchor_end);
    const auto f = !selection_.selection.focus_path ? a : SelectionSteps::resolve_point(*this, *selection_.selection.focus_path, selection_.selection.focus_end);
    if (!a || !f) return std::nullopt;
    // An end in a held row stands for its list's node.
    const auto node_of = [&](const SelectionPoint& p) {
      return p.node ? p.node : node_by_key(virtual_rows_.virtual_lists[p.list].first);
    };
    const auto anchor_node = node_of(*a);
    const auto focus_node = node_of(*f);
    if (!anchor_node || !focus_node) return std::nullopt;
    for (std::uint32_t at = *anchor_node;;) {
      const auto& cold = arena_.nodes[at].cold;
      const auto* rare = cold && cold->handlers ? cold->handlers->rare.get() : nullptr;
      if (rare != nullptr && rare->copy_format && in_subtree(arena_.nodes, *focus_node, at)) {
        auto collected = SelectionSteps::virtual_selected_text(*this, at, true);
        if (!collected) return std::nullopt;
        if (auto formatted = (*rare->copy_format)(*collected)) return formatted;
        return std::move(collected->text);
      }
      if (!arena_.nodes[at].parented()) break;
      at = arena_.nodes[at].parent;
    }
    // No formatter reads the pieces: only the joined text is made.
    auto collected = SelectionSteps::virtual_selected_text(*this, std::nullopt, false);
    if (!collected) return std::nullopt;
    return std::move(collected->text);
  }
  const std::vector<records::Selection::SelectedRange> ranges = SelectionSteps::selected_ranges(*this);
  if (ranges.empty()) return std::nullopt;
  std::string text = SelectionSteps::join_selected_text(*this, ranges);
  const std::uint32_t first = ranges.front().node;
  const std::uint32_t last = ranges.back().node;
  for (std::uint32_t at = first;;) {
    const auto& cold = arena_.nodes[at].cold;
    const auto* rare = cold && cold->handlers ? cold->handlers->rare.get() : nullptr;
    if (rare != nullptr && rare->copy_format && in_subtree(arena_.nodes, last, at)) {
      // The formatter sees every selectable text of its element, the unselected ones empty.
      ts::TextSelection whole;
      const auto root = SelectionSteps::selectable_root_of(*this, first);
      for (std::uint32_t i = at; i < subtree_end(arena_.nodes, at); ++i) {
        if (root ? !SelectionSteps::selectable_in_root(*this, i, root) : i != first) continue;
        const auto range = std::ranges::find_if(ranges, [&](const records::Selection::SelectedRange& r) { return r.node == i; });
        whole.pieces.push_back(range == ranges.end() ? SelectionSteps::selected_piece(*this, i, 0, 0, at) : SelectionSteps::selected_piece(*this, i, range->start, range->end, at));
      }
      whole.text = text;
      whole.backward = SelectionSteps::selection_is_backward(*this);
      if (auto formatted = (*rare->copy_format)(whole)) return formatted;
      break;
    }
    if (!arena_.nodes[at].parented()) break;
    at = arena_.nodes[at].parent;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

bool RuntimeCore::select_all() {
  const auto target_of = [&](std::uint32_t n) { return SelectionSteps::selectable_root_of(*this, n).value_or(n); };
  std::optional<std::uint32_t> target;
  if (const auto a = SelectionSteps::anchor_point(*this)) {
    target = target_of(*a);
  } else {
    if (selection_.last_selection_root) {
      if (const auto r = node_by_key(*selection_.last_selection_root)) {
        const el::El* e = element_of(*r);
        if (e != nullptr && e->selection_root) {
          for (std::uint32_t i = *r + 1; i < subtree_end(arena_.nodes, *r) && !target; ++i) {
            if (SelectionSteps::selectable_in_root(*this, i, *r)) target = *r;
          }
        } else if (SelectionSteps::is_selectable_text(*this, *r)) {
          target = *r;
        }
      }
    }
    if (!target) {
      // The window's selectable texts must share one target.
      for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
        if (!SelectionSteps::is_selectable_text(*this, i) || !SelectionSteps::selection_live(*this, i)) continue;
        if (!target) {
          target = target_of(i);
        } else if (target_of(i) != *target) {
          return false;
        }
      }
      if (!target) return false;
    }
  }
  const el::El* e = element_of(*target);
  if (SelectionSteps::select_all_rows(*this, *target)) {
    // A virtual list in the root: its rows that are not mounted are built for the ends.
  } else if (e != nullptr && e->selection_root) {
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    for (std::uint32_t i = *target + 1; i < subtree_end(arena_.nodes, *target); ++i) {
      if (!SelectionSteps::selectable_in_root(*this, i, *target)) continue;
      if (!first) first = i;
      last = i;
    }
    if (!first) return false;
    SelectionSteps::select_between(*this, *first, *last);
  } else {
    SelectionSteps::select_between(*this, *target, *target);
  }
  if (tooling_.event_logging && arena_.nodes[*target].path) log_event("select all " + *arena_.nodes[*target].path);
  return true;
}

bool SelectionSteps::copy_selection(RuntimeCore& rt, el::tx::Tx& tx) {
  if (rt.selection_.selection.anchor_path && !SelectionSteps::anchor_point(rt) && !SelectionSteps::resolve_point(rt, *rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_end)) {
    SelectionSteps::clear_selection(rt);
    return false;
  }
  const std::optional<std::string> text = rt.selected_text();
  if (!text) return false;
  if (rt.tooling_.event_logging) rt.log_event("copy " + *rt.selection_.selection.anchor_path);
  tx.copy_text(*text);
  return true;
}

bool SelectionSteps::text_press(RuntimeCore& rt, action::Point at, std::optional<std::uint32_t> hit, double time) {
  const std::optional<std::uint64_t> offset =
      hit && SelectionSteps::is_selectable_text(rt, *hit) && SelectionSteps::selection_live(rt, *hit) && !TextSteps::link_at(rt, *hit, at.x, at.y) ? SelectionSteps::text_offset_at(rt, *hit, at)
                                                                                            : std::nullopt;
  if (!offset) {
    SelectionSteps::clear_selection(rt);
    rt.pointer_.text_clicks.clear();
    return false;
  }
  const std::uint32_t n = *hit;
  const std::string& path = *rt.arena_.nodes[n].path;
  std::uint32_t count = rt.pointer_.text_clicks.press(path, time, at.x, at.y, rt.pointer_.double_click_interval);
  if (count > 3) count = rt.pointer_.text_clicks.count = 3;
  const auto anchor = SelectionSteps::anchor_point(rt);
  const auto root = SelectionSteps::selectable_root_of(rt, n);
  if (count == 1 && rt.keys_.shift_held && anchor && (*anchor == n || (root && SelectionSteps::selectable_root_of(rt, *anchor) == root))) {
    // Shift extends: the anchor stays, the focus moves here.
    rt.selection_.selection.unit = SelectionUnit::Char;
    rt.selection_.selection.anchor_unit = {rt.selection_.selection.anchor_offset, rt.selection_.selection.anchor_offset};
    rt.selection_.selection.focus_offset = *offset;
    if (*anchor == n) {
      rt.selection_.selection.focus_path.reset();
    } else {
      rt.selection_.selection.focus_path = path;
      rt.selection_.selection.focus_text = std::string(rt.node_text(n));
    }
    rt.selection_.selection.focus_row_end = false;
  } else {
    rt.selection_.selection.unit = count == 1 ? SelectionUnit::Char : count == 2 ? SelectionUnit::Word : SelectionUnit::Line;
    const Range unit = SelectionSteps::selection_unit_at(rt, n, *offset, rt.selection_.selection.unit);
    rt.selection_.selection.anchor_unit = unit;
    rt.selection_.selection.anchor_offset = unit.first;
    rt.selection_.selection.focus_offset = unit.second;
    rt.selection_.selection.anchor_path = path;
    rt.selection_.selection.anchor_text = std::string(rt.node_text(n));
    rt.selection_.selection.focus_path.reset();
    rt.selection_.selection.anchor_row_end = rt.selection_.selection.focus_row_end = false;
  }
  rt.selection_.selection.selecting = true;
  SelectionSteps::note_selection(rt);
  return true;
}

void SelectionSteps::selection_drag_step(RuntimeCore& rt, action::Point at) {
  const std::optional<std::uint32_t> anchor = SelectionSteps::anchor_point(rt);
  if (!anchor) {
    SelectionSteps::clear_selection(rt);
    return;
  }
  std::uint32_t t = *anchor;
  std::optional<std::uint64_t> offset;
  if (const auto root = SelectionSteps::selectable_root_of(rt, *anchor)) {
    // The root's texts as visual rows: entries sorted by top, joined while they overlap.
    struct Entry {
      std::uint32_t node;
      Rect box;
    };
    std::vector<Entry> entries;
    for (std::uint32_t i = *root + 1; i < subtree_end(rt.arena_.nodes, *root); ++i) {
      if (!SelectionSteps::selectable_in_root(rt, i, root)) continue;
      const Rect box = rt.drawn_rect(i);
      if (box.x1 <= box.x0 && box.y1 <= box.y0) continue;
      entries.push_back({i, box});
    }
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) { return a.box.y0 < b.box.y0; });
    struct Row {
      float top;
      float bottom;
      std::vector<Entry> entries;
    };
    std::vector<Row> rows;
    for (const Entry& e : entries) {
      if (!rows.empty() && rows.back().bottom > e.box.y0) {
        rows.back().bottom = std::max(rows.back().bottom, e.box.y1);
        rows.back().entries.push_back(e);
      } else {
        rows.push_back({e.box.y0, e.box.y1, {e}});
      }
    }
    const auto in_row = std::ranges::find_if(rows, [&](const Row& r) { return r.top <= at.y && at.y < r.bottom; });
    if (in_row != rows.end()) {
      float best = std::numeric_limits<float>::max();
      for (const Entry& e : in_row->entries) {
        const float d = at.x < e.box.x0 ? e.box.x0 - at.x : at.x >= e.box.x1 ? at.x - e.box.x1 : 0.0F;
        if (d < best) {
          best = d;
          t = e.node;
        }
      }
      offset = SelectionSteps::text_offset_at(rt, t, at);
    } else {
      const Row* above = nullptr;
      const Row* below = nullptr;
      for (const Row& r : rows) {
        if (r.top <= at.y) above = &r;
        if (r.top > at.y && below == nullptr) below = &r;
      }
      const auto lowest = [](const Row& r) {
        return std::ranges::min_element(r.entries, {}, &Entry::node)->node;
      };
      const auto highest = [](const Row& r) {
        return std::ranges::max_element(r.entries, {}, &Entry::node)->node;
      };
      if (above != nullptr && (below == nullptr || lowest(*below) > *anchor)) {
        t = highest(*above);
        offset = rt.node_text(t).size();
      } else if (below != nullptr) {
        t = lowest(*below);
        offset = 0;
      }
    }
  } else {
    offset = SelectionSteps::text_offset_at(rt, t, at);
  }
  if (!offset) return;
  const Range unit = SelectionSteps::selection_unit_at(rt, t, *offset, rt.selection_.selection.unit);
  std::uint64_t a = 0;
  std::uint64_t f = 0;
  bool same = false;
  if (t == *anchor) {
    std::tie(a, f) = selectable::extend(rt.selection_.selection.anchor_unit.first, rt.selection_.selection.anchor_unit.second, unit.first, unit.second);
    same = !rt.selection_.selection.focus_path;
  } else {
    a = t > *anchor ? rt.selection_.selection.anchor_unit.first : rt.selection_.selection.anchor_unit.second;
    f = t > *anchor ? unit.second : unit.first;
    same = rt.selection_.selection.focus_path == *rt.arena_.nodes[t].path;
  }
  if (same && a == rt.selection_.selection.anchor_offset && f == rt.selection_.selection.focus_offset) return;
  rt.selection_.selection.anchor_offset = a;
  rt.selection_.selection.focus_offset = f;
  if (t == *anchor) {
    rt.selection_.selection.focus_path.reset();
    rt.selection_.selection.focus_row_end = false;
  } else if (!same) {
    rt.selection_.selection.focus_path = *rt.arena_.nodes[t].path;
    rt.selection_.selection.focus_text = std::string(rt.node_text(t));
    rt.selection_.selection.focus_row_end = false;
  }
  if (same) {
    SelectionSteps::hold_selection_rows(rt);
    rt.frame_.repaint_requested = true;
  } else {
    SelectionSteps::note_selection(rt);
  }
}

bool SelectionSteps::end_selection_drag(RuntimeCore& rt, bool moved) {
  bool selected = false;
  if (moved) {
    const auto a = SelectionSteps::anchor_point(rt);
    const auto f = a ? SelectionSteps::focus_point(rt, *a) : std::nullopt;
    selected = !SelectionSteps::selected_ranges(rt).empty() || (a && f && *a != *f);
  }
  rt.selection_.selection.selecting = false;
  return selected;
}

void SelectionSteps::apply_selection_request(RuntimeCore& rt, SelectionRequest request, bool silent) {
  // The first live node that answers to the key.
  const auto answering = [&]() -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
      if (rt.arena_.nodes[i].named(request.key) && SelectionSteps::selection_live(rt, i)) return i;
    }
    return std::nullopt;
  };
  switch (request.kind) {
    case SelectionRequest::Kind::Clear:
      SelectionSteps::clear_selection(rt);
      break;
    case SelectionRequest::Kind::Range: {
      // Rows of virtual lists that are not mounted are not searched yet: such a key selects
      // nothing.
      const auto n = answering();
      if (!n || !SelectionSteps::is_selectable_text(rt, *n)) {
        SelectionSteps::select_in_virtual_rows(rt, request);
        break;
      }
      const std::string_view text = rt.node_text(*n);
      const std::uint64_t start = base::unicode::floor_char_boundary(text, static_cast<std::size_t>(std::min<std::uint64_t>(request.start, text.size())));
      const std::uint64_t end = base::unicode::floor_char_boundary(
          text, static_cast<std::size_t>(std::min<std::uint64_t>(std::max(request.start, request.end), text.size())));
      rt.selection_.selection.anchor_path = *rt.arena_.nodes[*n].path;
      rt.selection_.selection.anchor_text = std::string(text);
      rt.selection_.selection.anchor_offset = start;
      rt.selection_.selection.focus_offset = std::max(start, end);
      rt.selection_.selection.anchor_unit = {start, rt.selection_.selection.focus_offset};
      rt.selection_.selection.unit = SelectionUnit::Char;
      rt.selection_.selection.selecting = false;
      rt.selection_.selection.focus_path.reset();
      rt.selection_.selection.anchor_row_end = rt.selection_.selection.focus_row_end = false;
      SelectionSteps::note_selection(rt);
      break;
    }
    case SelectionRequest::Kind::All: {
      const auto n = answering();
      if (!n) {
        SelectionSteps::select_in_virtual_rows(rt, request);
        break;
      }
      if (SelectionSteps::select_all_rows(rt, *n)) break;
      const std::uint32_t end_of = subtree_end(rt.arena_.nodes, *n);
      const el::El* e = rt.element_of(*n);
      if (e != nullptr && e->selection_root) {
        std::optional<std::uint32_t> first;
        std::optional<std::uint32_t> last;
        for (std::uint32_t i = *n + 1; i < end_of; ++i) {
          if (!SelectionSteps::selectable_in_root(rt, i, *n)) continue;
          if (!first) first = i;
          last = i;
        }
        if (first) {
          SelectionSteps::select_between(rt, *first, *last);
          break;
        }
      }
      std::optional<std::uint32_t> k;
      for (std::uint32_t i = *n; i < end_of && !k; ++i) {
        if (SelectionSteps::is_selectable_text(rt, i) && SelectionSteps::selection_live(rt, i)) k = i;
      }
      if (!k) break;
      const auto root = SelectionSteps::selectable_root_of(rt, *k);
      std::uint32_t last = *k;
      for (std::uint32_t i = *k + 1; root && i < end_of; ++i) {
        if (SelectionSteps::selectable_in_root(rt, i, root)) last = i;
      }
      SelectionSteps::select_between(rt, *k, last);
      break;
    }
  }
  // A silent request is reported to nobody: the bookkeeping catches up now.
  if (silent) (void)SelectionSteps::selection_changes(rt);
}

std::vector<std::pair<std::string, ts::SelectionChange>> SelectionSteps::selection_changes(RuntimeCore& rt) {
  std::vector<std::pair<std::string, ts::SelectionChange>> out;
  const records::Selection::SelectionSnapshot now{rt.arena_.commit_count, rt.selection_.selection.anchor_path, rt.selection_.selection.focus_path, rt.selection_.selection.anchor_offset,
                              rt.selection_.selection.focus_offset, rt.selection_.selection.selecting};
  bool suppress_unchanged = true;
  if (rt.selection_.reported_selection) {
    if (*rt.selection_.reported_selection == now) return out;
    // A drag that just ended is told once more, changed or not.
    suppress_unchanged = rt.selection_.selection.selecting || !rt.selection_.reported_selection->selecting;
  }
  rt.selection_.reported_selection = now;
  std::vector<std::uint32_t> holders;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const auto* rare = rare_of(rt.arena_.nodes[i]);
    if (rare != nullptr && rare->on_selection_change && rt.arena_.nodes[i].path && SelectionSteps::selection_live(rt, i)) holders.push_back(i);
  }
  auto& records = rt.selection_.selection.records;
  if (records.empty() && holders.empty()) return out;
  std::vector<std::uint32_t> selected;
  for (const records::Selection::SelectedRange& r : SelectionSteps::selected_ranges(rt)) selected.push_back(r.node);
  const auto holds = [&](std::uint32_t h) {
    return std::ranges::any_of(selected, [&](std::uint32_t n) { return in_subtree(rt.arena_.nodes, n, h); });
  };
  if (records.empty() && std::ranges::none_of(holders, holds)) return out;
  const Rc<const ts::TextSelection> fresh = selected.empty() ? nullptr : rt.text_selection();
  const auto same = [](const ts::TextSelection& a, const ts::TextSelection& b) {
    if (a.text != b.text || a.backward != b.backward || a.pieces.size() != b.pieces.size()) return false;
    for (std::size_t i = 0; i < a.pieces.size(); ++i) {
      const ts::SelectedText& p = a.pieces[i];
      const ts::SelectedText& q = b.pieces[i];
      if (p.own_key != q.own_key || p.start != q.start || p.end != q.end || p.len != q.len || p.whole != q.whole ||
          p.text != q.text || (p.key != q.key && !selectable::same_keyed_path(p.key, q.key))) {
        return false;
      }
    }
    return true;
  };
  for (const std::uint32_t h : holders) {
    const std::string& key = *rt.arena_.nodes[h].path;
    const Rc<const ts::TextSelection> next = holds(h) ? fresh : nullptr;
    auto stored = std::ranges::find_if(records, [&](const auto& r) { return r.first == key; });
    if (stored == records.end()) stored = std::ranges::find_if(records, [&](const auto& r) { return selectable::same_keyed_path(r.first, key); });
    Rc<const ts::TextSelection> old;
    if (stored != records.end()) {
      old = std::move(stored->second);
      records.erase(stored);
    }
    if (!old && !next) continue;
    const bool unchanged = old && next && (old == next || same(*old, *next));
    if (!unchanged || !suppress_unchanged) out.emplace_back(key, ts::SelectionChange{next, old != nullptr, rt.selection_.selection.selecting});
    if (next) records.emplace_back(key, next);
  }
  return out;
}

std::vector<action::Action> SelectionSteps::selection_change_actions(RuntimeCore& rt) {
  std::vector<action::Action> out;
  for (auto& [key, change] : SelectionSteps::selection_changes(rt)) {
    out.push_back(action::Action::make<action::Kind::virtual_selection>(
        action::SelectionChanged{std::move(key), std::make_shared<const ts::SelectionChange>(std::move(change))}));
  }
  return out;
}

bool SelectionSteps::report_selection_changes(RuntimeCore& rt, el::tx::Tx& frame_tx) {
  bool ran = false;
  for (const action::Action& a : SelectionSteps::selection_change_actions(rt)) ran = rt.run_action(a, frame_tx) || ran;
  return ran;
}

void SelectionSteps::selection_settle(RuntimeCore& rt, el::tx::Tx& frame_tx) {
  // A request this frame's handlers made is taken against the tree just committed.
  if (auto request = std::exchange(frame_tx.selection_request, nullptr)) rt.selection_.pending_selection_request = *request;
  if (auto request = std::exchange(rt.selection_.pending_selection_request, std::nullopt)) {
    SelectionSteps::apply_selection_request(rt, std::move(*request), request->silent);
  }
}

std::optional<Rect> SelectionSteps::caret_rect(const RuntimeCore& rt, std::uint32_t node) {
  if (!rt.arena_.nodes[node].cold || !rt.arena_.nodes[node].cold->text_input) return std::nullopt;
  // Where the field shows: scrolled, placed against its anchor, and held by a stuck row.
  const Rect box = sticky::anchored_target(rt, node, rt.window_.width, rt.window_.height);
  const el::El* e = rt.element_of(node);
  const el::InputRecord* input = e != nullptr ? e->input_record.get() : nullptr;
  const std::optional<RuntimeCore::TextPlace> place = input != nullptr && input->editor ? SelectionSteps::text_place(rt, node, box) : std::nullopt;
  // Without laid-out text the caret stands at the start of the input, as tall as the input.
  if (!place) return Rect{box.x0, box.y0, box.x0 + 1.0F, box.y1};
  const float s = place->scale;
  const text::Layout& layout = *place->layout;
  const edit::TextEdit& editor = *input->editor;
  float x = place->x;
  if (input->single_line && rt.arena_.nodes[node].path) {
    // A single-line field scrolled to keep its caret in view shows its text shifted left.
    const layout_pass::NodeLayout* laid = node < rt.layout_.layouts.size() ? &rt.layout_.layouts[node] : nullptr;
    const float inner = box.width() - (laid ? laid->insets[0] + laid->insets[2] : 0.0F);
    const auto stored = rt.layout_.single_line_offsets.find(*rt.arena_.nodes[node].path);
    x -= text_layout::single_line_offset(editor, layout.text(), layout,
                                         stored == rt.layout_.single_line_offsets.end() ? 0.0F : stored->second, s, s * inner);
  }
  const auto at = static_cast<std::uint32_t>(text_layout::caret_index(editor, layout.text()));
  const text::cursor::CaretRect geometry = text::cursor::cursor_geometry(text::cursor::Cursor{at}, layout, 1.5F * s);
  const float top = (place->y + static_cast<float>(geometry.y0)) / s;
  float height = static_cast<float>(geometry.y1 - geometry.y0) / s;
  if (!(height > 0.0F)) height = rt.arena_.nodes[node].text->font.resolved_line_height();
  const float left = (x + static_cast<float>(geometry.x0)) / s;
  return Rect{left, top, left + 1.5F, top + height};
}

}  // namespace kivra::runtime
