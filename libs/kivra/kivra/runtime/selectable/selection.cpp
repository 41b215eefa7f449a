// The window's one text selection over its mounted texts: which nodes are selectable, the ends
// resolved by key path against the current arena, the ranges and the text they select, select
// all, the copy, and the pointer's presses and drags.

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/unicode_text.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/paint/content.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/cursor.hpp"
#include "kivra/text/engine/engine.hpp"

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

std::optional<RuntimeCore::TextPlace> RuntimeCore::text_place(std::uint32_t n, const Rect& box) const {
  if (!arena_.nodes[n].text || n >= layout_.text_layouts.size() || !layout_.text_layouts[n]) return std::nullopt;
  const text::Layout& layout = *layout_.text_layouts[n];
  const el::text_spec::TextSpec& spec = *arena_.nodes[n].text;
  const float s = window_.pixel_scale > 0.0F ? window_.pixel_scale : 1.0F;
  const layout_pass::NodeLayout* laid = n < layout_.layouts.size() ? &layout_.layouts[n] : nullptr;
  const float insets[3] = {laid ? laid->insets[0] : 0.0F, laid ? laid->insets[1] : 0.0F, laid ? laid->insets[2] : 0.0F};
  const render::Vec4 drawn{box.x0 * s, box.y0 * s, box.x1 * s, box.y1 * s};
  const content::TextOrigin origin =
      content::text_origin(drawn, drawn[0], drawn[1], drawn[2], insets, 1.0F, s, spec.wrap, spec.align, layout.width(), 1.0F, false);
  return TextPlace{&layout, origin.x, origin.y, s};
}

bool RuntimeCore::is_selectable_text(std::uint32_t n) const {
  const types::Node& node = arena_.nodes[n];
  if ((node.cold && node.cold->text_input) || !node.text || !node.text->selectable || node.text->concealed) return false;
  // A not-selectable element takes its whole subtree out of the selection.
  for (std::uint32_t at = n;;) {
    const el::El* e = element_of(at);
    if (e != nullptr && e->not_selectable) return false;
    if (!arena_.nodes[at].parented()) return true;
    at = arena_.nodes[at].parent;
  }
}

bool RuntimeCore::selection_live(std::uint32_t n) const {
  if (types::in_leaving_subtree(arena_.nodes, n)) return false;
  const el::El* e = element_of(n);
  if (e != nullptr && e->hidden) return false;
  return focus_.in_focus_scope(n, focus_scope());
}

std::optional<std::uint32_t> RuntimeCore::selectable_root_of(std::uint32_t n) const {
  for (std::uint32_t at = n; arena_.nodes[at].parented();) {
    at = arena_.nodes[at].parent;
    const el::El* e = element_of(at);
    if (e != nullptr && e->selection_root) return at;
  }
  return std::nullopt;
}

bool RuntimeCore::selectable_in_root(std::uint32_t n, std::optional<std::uint32_t> root) const {
  return is_selectable_text(n) && selection_live(n) && selectable_root_of(n) == root;
}

std::optional<std::uint32_t> RuntimeCore::node_by_key(std::string_view path) const {
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    if (arena_.nodes[i].path && *arena_.nodes[i].path == path && selection_live(i)) return i;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> RuntimeCore::text_offset_at(std::uint32_t n, action::Point at) const {
  const std::optional<TextPlace> place = text_place(n, drawn_rect(n));
  if (!place) return std::nullopt;
  std::uint64_t offset =
      text::cursor::cursor_from_point(*place->layout, at.x * place->scale - place->x, at.y * place->scale - place->y).offset;
  // A point in the ellipsis of a middle-elided text lands on the tail's first byte.
  if (n < layout_.text_elisions.size() && layout_.text_elisions[n]) {
    offset = selectable::elided_source_offset(offset, layout_.text_elisions[n]->prefix_end, layout_.text_elisions[n]->suffix_start);
  }
  return std::min<std::uint64_t>(offset, arena_.nodes[n].text->text.size());
}

Range RuntimeCore::selection_unit_at(std::uint32_t n, std::uint64_t offset, SelectionUnit unit) const {
  const Range r = selectable::unit_at(node_text(n), offset, unit);
  const auto uncopied = uncopied_of(arena_.nodes[n].text.get());
  if (unit != SelectionUnit::Word || uncopied.empty()) return r;
  return selectable::trim_uncopied(uncopied, r.first, r.second);
}

std::optional<std::uint32_t> RuntimeCore::anchor_point() const {
  if (!selection_.selection.anchor_path) return std::nullopt;
  const std::optional<std::uint32_t> a = node_by_key(*selection_.selection.anchor_path);
  if (!a || !is_selectable_text(*a)) return std::nullopt;
  std::uint64_t upto = std::max(selection_.selection.anchor_offset, selection_.selection.anchor_unit.second);
  if (!selection_.selection.focus_path) {
    upto = std::max(upto, selection_.selection.focus_offset);
  } else if (const auto f = node_by_key(*selection_.selection.focus_path); f && is_selectable_text(*f) && *f > *a) {
    // The earlier end relies on its text up to its end.
    upto = selection_.selection.anchor_text.size();
  }
  if (!selectable::kept(selection_.selection.anchor_text, node_text(*a), upto)) return std::nullopt;
  return a;
}

std::optional<std::uint32_t> RuntimeCore::focus_point(std::uint32_t anchor) const {
  if (!selection_.selection.focus_path) return anchor;
  const std::optional<std::uint32_t> f = node_by_key(*selection_.selection.focus_path);
  if (!f || !is_selectable_text(*f)) return std::nullopt;
  const std::uint64_t upto = *f > anchor ? selection_.selection.focus_offset : selection_.selection.focus_text.size();
  const auto root = selectable_root_of(anchor);
  if (!root || selectable_root_of(*f) != root) return std::nullopt;
  if (!selectable::kept(selection_.selection.focus_text, node_text(*f), upto)) return std::nullopt;
  return f;
}

bool RuntimeCore::selection_is_backward() const {
  const auto a = anchor_point();
  const auto f = a ? focus_point(*a) : std::nullopt;
  if (!a || !f) return false;
  if (*a == *f) return selection_.selection.focus_offset < selection_.selection.anchor_offset;
  return *f < *a;
}

std::vector<RuntimeCore::SelectedRange> RuntimeCore::selected_ranges() const {
  std::vector<SelectedRange> out;
  const auto a = anchor_point();
  const auto f = a ? focus_point(*a) : std::nullopt;
  if ((!a || !f) && selection_.selection.anchor_path) {
    // An end in a held row: the mounted texts of the root between the two ends in document order.
    const auto pa = resolve_point(*selection_.selection.anchor_path, selection_.selection.anchor_end);
    const auto pf = !selection_.selection.focus_path ? pa : resolve_point(*selection_.selection.focus_path, selection_.selection.focus_end);
    if (!pa || !pf || *pa == *pf || (pa->node && pf->node)) return out;
    const auto root_key = pa->node ? std::optional<std::string>() : held_piece(*pa).root;
    const auto root = pa->node ? selectable_root_of(*pa->node) : root_key ? node_by_key(*root_key) : std::nullopt;
    if (!root) return out;
    const bool forward = point_order(*pa) < point_order(*pf);
    const OrderKey lo = point_order(forward ? *pa : *pf);
    const OrderKey hi = point_order(forward ? *pf : *pa);
    const std::uint64_t lo_offset = forward ? selection_.selection.anchor_offset : selection_.selection.focus_offset;
    const std::uint64_t hi_offset = forward ? selection_.selection.focus_offset : selection_.selection.anchor_offset;
    for (std::uint32_t i = *root + 1; i < subtree_end(arena_.nodes, *root); ++i) {
      if (!selectable_in_root(i, root)) continue;
      const OrderKey k = point_order(SelectionPoint{i});
      if (k < lo || k > hi) continue;
      const std::uint64_t len = node_text(i).size();
      const std::uint64_t start = k == lo ? std::min(lo_offset, len) : 0;
      const std::uint64_t end = k == hi ? std::min(hi_offset, len) : len;
      if (start < end) out.push_back({i, start, end});
    }
    return out;
  }
  if (!a || !f) return out;
  if (*a == *f) {
    const std::uint64_t lo = std::min(selection_.selection.anchor_offset, selection_.selection.focus_offset);
    const std::uint64_t hi = std::max(selection_.selection.anchor_offset, selection_.selection.focus_offset);
    if (lo < hi && hi <= node_text(*a).size()) out.push_back({*a, lo, hi});
    return out;
  }
  const bool forward = *a < *f;
  const std::uint32_t from = forward ? *a : *f;
  const std::uint32_t to = forward ? *f : *a;
  const std::uint64_t from_offset = forward ? selection_.selection.anchor_offset : selection_.selection.focus_offset;
  const std::uint64_t to_offset = forward ? selection_.selection.focus_offset : selection_.selection.anchor_offset;
  const auto root = selectable_root_of(*a);
  for (std::uint32_t i = from; i <= to; ++i) {
    if (!selectable_in_root(i, root)) continue;
    const std::uint64_t len = node_text(i).size();
    const std::uint64_t start = i == from ? std::min(from_offset, len) : 0;
    const std::uint64_t end = i == to ? std::min(to_offset, len) : len;
    if (start < end) out.push_back({i, start, end});
  }
  return out;
}

void RuntimeCore::select_between(std::uint32_t from, std::uint32_t to) {
  selection_.selection.anchor_path = *arena_.nodes[from].path;
  selection_.selection.anchor_text = std::string(node_text(from));
  const std::uint64_t length = node_text(to).size();
  if (to == from) {
    selection_.selection.focus_path.reset();
    selection_.selection.anchor_unit = {0, length};
  } else {
    selection_.selection.focus_path = *arena_.nodes[to].path;
    selection_.selection.focus_text = std::string(node_text(to));
    selection_.selection.anchor_unit = {0, 0};
  }
  selection_.selection.focus_offset = length;
  selection_.selection.anchor_offset = 0;
  selection_.selection.unit = SelectionUnit::Char;
  selection_.selection.selecting = false;
  selection_.selection.anchor_end.reset();
  selection_.selection.focus_end.reset();
  note_selection();
}

void RuntimeCore::note_selection() {
  // The span is stamped again by the next commit's repair.
  selection_.selection.span_stamp.reset();
  selection_.selection.row_stamps.clear();
  hold_selection_rows();
  if (const auto a = anchor_point()) {
    const auto root = selectable_root_of(*a);
    selection_.last_selection_root = *arena_.nodes[root.value_or(*a)].path;
  }
  frame_.repaint_requested = true;
}

void RuntimeCore::clear_selection() {
  const bool had = selection_.selection.anchor_path.has_value();
  auto records = std::move(selection_.selection.records);
  selection_.selection = SelectionEnds{};
  selection_.selection.records = std::move(records);
  selectable::virtual_selection::clear_held(*this);
  hold_selection_rows();
  if (had) frame_.repaint_requested = true;
}

Rc<const ts::TextSelection> RuntimeCore::text_selection() const {
  if (!selection_.selection.anchor_path) return nullptr;
  SelectionCache& c = selection_.selection_cache;
  if (c.filled && c.commit == arena_.commit_count && c.anchor == selection_.selection.anchor_path && c.focus == selection_.selection.focus_path &&
      c.anchor_offset == selection_.selection.anchor_offset && c.focus_offset == selection_.selection.focus_offset && c.selecting == selection_.selection.selecting &&
      c.paints == frame_.paint_builds) {
    return c.built;
  }
  Rc<const ts::TextSelection> built;
  if (selection_spans_unmounted()) {
    if (auto collected = virtual_selected_text(std::nullopt, true)) {
      built = std::make_shared<const ts::TextSelection>(std::move(*collected));
    }
  } else if (const std::vector<SelectedRange> ranges = selected_ranges(); !ranges.empty()) {
    auto made = std::make_shared<ts::TextSelection>();
    for (const SelectedRange& r : ranges) made->pieces.push_back(selected_piece(r.node, r.start, r.end, std::nullopt));
    made->text = join_selected_text(ranges);
    made->backward = selection_is_backward();
    built = std::move(made);
  }
  c = SelectionCache{arena_.commit_count, selection_.selection.anchor_path, selection_.selection.focus_path, selection_.selection.anchor_offset,
                     selection_.selection.focus_offset, selection_.selection.selecting, frame_.paint_builds, built, true};
  return built;
}

ts::SelectedText RuntimeCore::selected_piece(std::uint32_t n, std::uint64_t start, std::uint64_t end,
                                             std::optional<std::uint32_t> relative_to) const {
  ts::SelectedText piece;
  const std::string path = arena_.nodes[n].path ? *arena_.nodes[n].path : std::string();
  if (!relative_to) {
    piece.key = path;
  } else if (*relative_to != n) {
    const std::string base = arena_.nodes[*relative_to].path ? *arena_.nodes[*relative_to].path + "/" : std::string();
    piece.key = !base.empty() && path.starts_with(base) ? path.substr(base.size()) : path;
  }
  const el::text_spec::TextSpec* spec = arena_.nodes[n].text.get();
  piece.len = spec != nullptr ? spec->text.size() : 0;
  const auto uncopied = uncopied_of(spec);
  const Range bounds = uncopied.empty() ? Range{0, piece.len} : selectable::trim_uncopied(uncopied, 0, piece.len);
  if (spec != nullptr) {
    piece.text = spec->copy_slice(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)).value_or(std::string());
  }
  piece.own_key = arena_.nodes[n].key;
  piece.start = start;
  piece.end = end;
  piece.whole = start < end && piece.len > 0 && bounds.first >= start && end >= bounds.second;
  return piece;
}

std::string RuntimeCore::join_selected_text(const std::vector<SelectedRange>& ranges) const {
  std::string out;
  std::optional<std::uint32_t> previous;
  for (const SelectedRange& r : ranges) {
    if (!arena_.nodes[r.node].text) continue;
    const auto piece = arena_.nodes[r.node].text->copy_slice(static_cast<std::uint32_t>(r.start), static_cast<std::uint32_t>(r.end));
    if (!piece) continue;
    if (previous) {
      const Rect p = drawn_rect(*previous);
      const Rect c = drawn_rect(r.node);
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
  if (selection_spans_unmounted()) {
    const auto a = resolve_point(*selection_.selection.anchor_path, selection_.selection.anchor_end);
    const auto f = !selection_.selection.focus_path ? a : resolve_point(*selection_.selection.focus_path, selection_.selection.focus_end);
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
        auto collected = virtual_selected_text(at, true);
        if (!collected) return std::nullopt;
        if (auto formatted = (*rare->copy_format)(*collected)) return formatted;
        return std::move(collected->text);
      }
      if (!arena_.nodes[at].parented()) break;
      at = arena_.nodes[at].parent;
    }
    // No formatter reads the pieces: only the joined text is made.
    auto collected = virtual_selected_text(std::nullopt, false);
    if (!collected) return std::nullopt;
    return std::move(collected->text);
  }
  const std::vector<SelectedRange> ranges = selected_ranges();
  if (ranges.empty()) return std::nullopt;
  std::string text = join_selected_text(ranges);
  const std::uint32_t first = ranges.front().node;
  const std::uint32_t last = ranges.back().node;
  for (std::uint32_t at = first;;) {
    const auto& cold = arena_.nodes[at].cold;
    const auto* rare = cold && cold->handlers ? cold->handlers->rare.get() : nullptr;
    if (rare != nullptr && rare->copy_format && in_subtree(arena_.nodes, last, at)) {
      // The formatter sees every selectable text of its element, the unselected ones empty.
      ts::TextSelection whole;
      const auto root = selectable_root_of(first);
      for (std::uint32_t i = at; i < subtree_end(arena_.nodes, at); ++i) {
        if (root ? !selectable_in_root(i, root) : i != first) continue;
        const auto range = std::ranges::find_if(ranges, [&](const SelectedRange& r) { return r.node == i; });
        whole.pieces.push_back(range == ranges.end() ? selected_piece(i, 0, 0, at) : selected_piece(i, range->start, range->end, at));
      }
      whole.text = text;
      whole.backward = selection_is_backward();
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
  const auto target_of = [&](std::uint32_t n) { return selectable_root_of(n).value_or(n); };
  std::optional<std::uint32_t> target;
  if (const auto a = anchor_point()) {
    target = target_of(*a);
  } else {
    if (selection_.last_selection_root) {
      if (const auto r = node_by_key(*selection_.last_selection_root)) {
        const el::El* e = element_of(*r);
        if (e != nullptr && e->selection_root) {
          for (std::uint32_t i = *r + 1; i < subtree_end(arena_.nodes, *r) && !target; ++i) {
            if (selectable_in_root(i, *r)) target = *r;
          }
        } else if (is_selectable_text(*r)) {
          target = *r;
        }
      }
    }
    if (!target) {
      // The window's selectable texts must share one target.
      for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
        if (!is_selectable_text(i) || !selection_live(i)) continue;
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
  if (select_all_rows(*target)) {
    // A virtual list in the root: its rows that are not mounted are built for the ends.
  } else if (e != nullptr && e->selection_root) {
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    for (std::uint32_t i = *target + 1; i < subtree_end(arena_.nodes, *target); ++i) {
      if (!selectable_in_root(i, *target)) continue;
      if (!first) first = i;
      last = i;
    }
    if (!first) return false;
    select_between(*first, *last);
  } else {
    select_between(*target, *target);
  }
  if (tooling_.event_logging && arena_.nodes[*target].path) log_event("select all " + *arena_.nodes[*target].path);
  return true;
}

bool RuntimeCore::copy_selection(el::tx::Tx& tx) {
  if (selection_.selection.anchor_path && !anchor_point() && !resolve_point(*selection_.selection.anchor_path, selection_.selection.anchor_end)) {
    clear_selection();
    return false;
  }
  const std::optional<std::string> text = selected_text();
  if (!text) return false;
  if (tooling_.event_logging) log_event("copy " + *selection_.selection.anchor_path);
  tx.copy_text(*text);
  return true;
}

bool RuntimeCore::text_press(action::Point at, double time) {
  const std::optional<std::uint32_t> hit = hit_target(at.x, at.y);
  const std::optional<std::uint64_t> offset =
      hit && is_selectable_text(*hit) && selection_live(*hit) && !link_at(*hit, at.x, at.y) ? text_offset_at(*hit, at)
                                                                                            : std::nullopt;
  if (!offset) {
    clear_selection();
    pointer_.text_clicks.clear();
    return false;
  }
  const std::uint32_t n = *hit;
  const std::string& path = *arena_.nodes[n].path;
  std::uint32_t count = pointer_.text_clicks.press(path, time, at.x, at.y, pointer_.double_click_interval);
  if (count > 3) count = pointer_.text_clicks.count = 3;
  const auto anchor = anchor_point();
  const auto root = selectable_root_of(n);
  if (count == 1 && keys_.shift_held && anchor && (*anchor == n || (root && selectable_root_of(*anchor) == root))) {
    // Shift extends: the anchor stays, the focus moves here.
    selection_.selection.unit = SelectionUnit::Char;
    selection_.selection.anchor_unit = {selection_.selection.anchor_offset, selection_.selection.anchor_offset};
    selection_.selection.focus_offset = *offset;
    if (*anchor == n) {
      selection_.selection.focus_path.reset();
    } else {
      selection_.selection.focus_path = path;
      selection_.selection.focus_text = std::string(node_text(n));
    }
    selection_.selection.focus_row_end = false;
  } else {
    selection_.selection.unit = count == 1 ? SelectionUnit::Char : count == 2 ? SelectionUnit::Word : SelectionUnit::Line;
    const Range unit = selection_unit_at(n, *offset, selection_.selection.unit);
    selection_.selection.anchor_unit = unit;
    selection_.selection.anchor_offset = unit.first;
    selection_.selection.focus_offset = unit.second;
    selection_.selection.anchor_path = path;
    selection_.selection.anchor_text = std::string(node_text(n));
    selection_.selection.focus_path.reset();
    selection_.selection.anchor_row_end = selection_.selection.focus_row_end = false;
  }
  selection_.selection.selecting = true;
  note_selection();
  return true;
}

void RuntimeCore::selection_drag_step(action::Point at) {
  const std::optional<std::uint32_t> anchor = anchor_point();
  if (!anchor) {
    clear_selection();
    return;
  }
  std::uint32_t t = *anchor;
  std::optional<std::uint64_t> offset;
  if (const auto root = selectable_root_of(*anchor)) {
    // The root's texts as visual rows: entries sorted by top, joined while they overlap.
    struct Entry {
      std::uint32_t node;
      Rect box;
    };
    std::vector<Entry> entries;
    for (std::uint32_t i = *root + 1; i < subtree_end(arena_.nodes, *root); ++i) {
      if (!selectable_in_root(i, root)) continue;
      const Rect box = drawn_rect(i);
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
      offset = text_offset_at(t, at);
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
        offset = node_text(t).size();
      } else if (below != nullptr) {
        t = lowest(*below);
        offset = 0;
      }
    }
  } else {
    offset = text_offset_at(t, at);
  }
  if (!offset) return;
  const Range unit = selection_unit_at(t, *offset, selection_.selection.unit);
  std::uint64_t a = 0;
  std::uint64_t f = 0;
  bool same = false;
  if (t == *anchor) {
    std::tie(a, f) = selectable::extend(selection_.selection.anchor_unit.first, selection_.selection.anchor_unit.second, unit.first, unit.second);
    same = !selection_.selection.focus_path;
  } else {
    a = t > *anchor ? selection_.selection.anchor_unit.first : selection_.selection.anchor_unit.second;
    f = t > *anchor ? unit.second : unit.first;
    same = selection_.selection.focus_path == *arena_.nodes[t].path;
  }
  if (same && a == selection_.selection.anchor_offset && f == selection_.selection.focus_offset) return;
  selection_.selection.anchor_offset = a;
  selection_.selection.focus_offset = f;
  if (t == *anchor) {
    selection_.selection.focus_path.reset();
    selection_.selection.focus_row_end = false;
  } else if (!same) {
    selection_.selection.focus_path = *arena_.nodes[t].path;
    selection_.selection.focus_text = std::string(node_text(t));
    selection_.selection.focus_row_end = false;
  }
  if (same) {
    hold_selection_rows();
    frame_.repaint_requested = true;
  } else {
    note_selection();
  }
}

bool RuntimeCore::end_selection_drag(bool moved) {
  bool selected = false;
  if (moved) {
    const auto a = anchor_point();
    const auto f = a ? focus_point(*a) : std::nullopt;
    selected = !selected_ranges().empty() || (a && f && *a != *f);
  }
  selection_.selection.selecting = false;
  return selected;
}

void RuntimeCore::apply_selection_request(SelectionRequest request, bool silent) {
  // The first live node that answers to the key.
  const auto answering = [&]() -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
      if (arena_.nodes[i].named(request.key) && selection_live(i)) return i;
    }
    return std::nullopt;
  };
  switch (request.kind) {
    case SelectionRequest::Kind::Clear:
      clear_selection();
      break;
    case SelectionRequest::Kind::Range: {
      // Rows of virtual lists that are not mounted are not searched yet: such a key selects
      // nothing.
      const auto n = answering();
      if (!n || !is_selectable_text(*n)) {
        select_in_virtual_rows(request);
        break;
      }
      const std::string_view text = node_text(*n);
      const std::uint64_t start = base::unicode::floor_char_boundary(text, static_cast<std::size_t>(std::min<std::uint64_t>(request.start, text.size())));
      const std::uint64_t end = base::unicode::floor_char_boundary(
          text, static_cast<std::size_t>(std::min<std::uint64_t>(std::max(request.start, request.end), text.size())));
      selection_.selection.anchor_path = *arena_.nodes[*n].path;
      selection_.selection.anchor_text = std::string(text);
      selection_.selection.anchor_offset = start;
      selection_.selection.focus_offset = std::max(start, end);
      selection_.selection.anchor_unit = {start, selection_.selection.focus_offset};
      selection_.selection.unit = SelectionUnit::Char;
      selection_.selection.selecting = false;
      selection_.selection.focus_path.reset();
      selection_.selection.anchor_row_end = selection_.selection.focus_row_end = false;
      note_selection();
      break;
    }
    case SelectionRequest::Kind::All: {
      const auto n = answering();
      if (!n) {
        select_in_virtual_rows(request);
        break;
      }
      if (select_all_rows(*n)) break;
      const std::uint32_t end_of = subtree_end(arena_.nodes, *n);
      const el::El* e = element_of(*n);
      if (e != nullptr && e->selection_root) {
        std::optional<std::uint32_t> first;
        std::optional<std::uint32_t> last;
        for (std::uint32_t i = *n + 1; i < end_of; ++i) {
          if (!selectable_in_root(i, *n)) continue;
          if (!first) first = i;
          last = i;
        }
        if (first) {
          select_between(*first, *last);
          break;
        }
      }
      std::optional<std::uint32_t> k;
      for (std::uint32_t i = *n; i < end_of && !k; ++i) {
        if (is_selectable_text(i) && selection_live(i)) k = i;
      }
      if (!k) break;
      const auto root = selectable_root_of(*k);
      std::uint32_t last = *k;
      for (std::uint32_t i = *k + 1; root && i < end_of; ++i) {
        if (selectable_in_root(i, root)) last = i;
      }
      select_between(*k, last);
      break;
    }
  }
  // A silent request is reported to nobody: the bookkeeping catches up now.
  if (silent) (void)selection_changes();
}

std::vector<std::pair<std::string, ts::SelectionChange>> RuntimeCore::selection_changes() {
  std::vector<std::pair<std::string, ts::SelectionChange>> out;
  const SelectionSnapshot now{arena_.commit_count, selection_.selection.anchor_path, selection_.selection.focus_path, selection_.selection.anchor_offset,
                              selection_.selection.focus_offset, selection_.selection.selecting};
  bool suppress_unchanged = true;
  if (selection_.reported_selection) {
    if (*selection_.reported_selection == now) return out;
    // A drag that just ended is told once more, changed or not.
    suppress_unchanged = selection_.selection.selecting || !selection_.reported_selection->selecting;
  }
  selection_.reported_selection = now;
  std::vector<std::uint32_t> holders;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    const auto* rare = rare_of(arena_.nodes[i]);
    if (rare != nullptr && rare->on_selection_change && arena_.nodes[i].path && selection_live(i)) holders.push_back(i);
  }
  auto& records = selection_.selection.records;
  if (records.empty() && holders.empty()) return out;
  std::vector<std::uint32_t> selected;
  for (const SelectedRange& r : selected_ranges()) selected.push_back(r.node);
  const auto holds = [&](std::uint32_t h) {
    return std::ranges::any_of(selected, [&](std::uint32_t n) { return in_subtree(arena_.nodes, n, h); });
  };
  if (records.empty() && std::ranges::none_of(holders, holds)) return out;
  const Rc<const ts::TextSelection> fresh = selected.empty() ? nullptr : text_selection();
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
    const std::string& key = *arena_.nodes[h].path;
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
    if (!unchanged || !suppress_unchanged) out.emplace_back(key, ts::SelectionChange{next, old != nullptr, selection_.selection.selecting});
    if (next) records.emplace_back(key, next);
  }
  return out;
}

std::vector<action::Action> RuntimeCore::selection_change_actions() {
  std::vector<action::Action> out;
  for (auto& [key, change] : selection_changes()) {
    out.push_back(action::Action::make<action::Kind::virtual_selection>(
        action::SelectionChanged{std::move(key), std::make_shared<const ts::SelectionChange>(std::move(change))}));
  }
  return out;
}

bool RuntimeCore::report_selection_changes(el::tx::Tx& frame_tx) {
  bool ran = false;
  for (const action::Action& a : selection_change_actions()) ran = run_action(a, frame_tx) || ran;
  return ran;
}

void RuntimeCore::selection_settle(el::tx::Tx& frame_tx) {
  // A request this frame's handlers made is taken against the tree just committed.
  if (auto request = std::exchange(frame_tx.selection_request, nullptr)) selection_.pending_selection_request = *request;
  if (auto request = std::exchange(selection_.pending_selection_request, std::nullopt)) {
    apply_selection_request(std::move(*request), request->silent);
  }
}

cursor::Cursor RuntimeCore::pointer_cursor() const {
  if (!pointer_.pointer || pointer_.pointer->x < 0.0F || pointer_.pointer->y < 0.0F || pointer_.pointer->x >= window_.width || pointer_.pointer->y >= window_.height) return {};
  std::optional<std::uint32_t> c;
  if (!pointer_.press) {
    const auto target = hit_target(pointer_.pointer->x, pointer_.pointer->y);
    c = target && is_selectable_text(*target) ? target : hit_test(pointer_.pointer->x, pointer_.pointer->y);
  } else if (selection_.selection.selecting) {
    c = selection_.selection.anchor_path ? node_by_key(*selection_.selection.anchor_path) : std::nullopt;
    // An anchor in a row out of its list's window: the focus's text, else the anchor's root,
    // else its list.
    if (const auto a = !c && selection_.selection.anchor_path ? resolve_point(*selection_.selection.anchor_path, selection_.selection.anchor_end) : std::nullopt;
        a && !a->node) {
      if (selection_.selection.focus_path) c = node_by_key(*selection_.selection.focus_path);
      const selectable::virtual_selection::OffscreenText& piece = held_piece(*a);
      if (!c && piece.root) c = node_by_key(*piece.root);
      if (!c) c = node_by_key(piece.list);
    }
  } else {
    for (std::uint32_t i = 0; i < arena_.nodes.size() && !c; ++i) {
      if (arena_.nodes[i].path && *arena_.nodes[i].path == pointer_.press->key && !is_exiting(i)) c = i;
    }
    const el::El* e = c ? element_of(*c) : nullptr;
    if (c && ((e != nullptr && e->hidden) || !focus_.in_focus_scope(*c, focus_scope()))) c.reset();
  }
  if (!c) return {};
  const auto own = [&](std::uint32_t n) -> const std::optional<cursor::Cursor>* {
    const auto& cold = arena_.nodes[n].cold;
    return cold && cold->handlers && cold->handlers->cursor ? &cold->handlers->cursor : nullptr;
  };
  const el::El* e = element_of(*c);
  const bool field = (arena_.nodes[*c].cold && arena_.nodes[*c].cold->text_input) || (e != nullptr && e->role != nullptr && std::string_view(e->role) == "textbox");
  if (own(*c) == nullptr && field) return {cursor::CursorKind::Text, {}};
  // A link in selectable text shows the pointing hand, except while a drag selects over it.
  if (!selection_.selection.selecting && is_selectable_text(*c) && link_at(*c, pointer_.pointer->x, pointer_.pointer->y)) return {cursor::CursorKind::Pointer, {}};
  for (std::uint32_t at = *c;;) {
    if (const auto* found = own(at)) return **found;
    if (!arena_.nodes[at].parented()) return {};
    at = arena_.nodes[at].parent;
  }
}

}  // namespace kivra::runtime
