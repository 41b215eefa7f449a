// The selection across virtual lists on the runtime's side: ends resolved in held rows, document
// order across rows, holding rows, the copy that walks rows (mounted, held or built for it within
// the caps) and requests that land in rows that are not mounted.

#include <algorithm>
#include <limits>

#include "base/unicode_text.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/flight/selects.hpp"
#include "kivra/input/key_diagnostics.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace vs = selectable::virtual_selection;
namespace ts = selectable::text_selection;

namespace {

bool below(std::string_view path, std::string_view above) {
  return path.size() > above.size() && path.starts_with(above) && path[above.size()] == '/';
}

// Whether node `i` lies in the subtree of `root` (the root itself included).
bool inside(const std::vector<types::Node>& nodes, std::uint32_t i, std::uint32_t root) {
  for (std::uint32_t at = i;;) {
    if (at == root) return true;
    if (!nodes[at].parented()) return false;
    at = nodes[at].parent;
  }
}

bool mounted_row(const el::virtual_list::VirtualList& list, std::size_t index) {
  return index >= list.start() && index < list.end();
}

// A row built for the selection, keyed and with repeated sibling keys renamed as the commit does
// for a mounted row, so its texts carry the paths they have once mounted. The renames were told
// when the row was mounted, or will be.
el::El selection_row(const el::virtual_rows::RowSource& source, states::States& window_states, std::string_view list_key,
                     const std::string& row_key, std::uint64_t index) {
  el::El row = source.build(window_states, index);
  row.key_text = row_key;
  if (!input::key_diagnostics::clean(row)) {
    (void)input::key_diagnostics::repair_at(row, std::string(list_key) + "/" + std::to_string(index));
  }
  return row;
}

}  // namespace

bool RuntimeCore::list_takes_selection(std::size_t slot) const {
  const auto& [key, list] = virtual_rows_.virtual_lists[slot];
  return !list.selection_disabled && node_by_key(key).has_value();
}

const vs::OffscreenText& RuntimeCore::held_piece(const SelectionPoint& p) const {
  return *virtual_rows_.virtual_lists[p.list].second.offscreen_texts[p.piece];
}

std::optional<RuntimeCore::SelectionPoint> RuntimeCore::resolve_point(std::string_view path,
                                                                      const std::optional<vs::VirtualEnd>& end) const {
  const auto held = [&](std::size_t slot, auto&& matches) -> std::optional<SelectionPoint> {
    const auto& texts = virtual_rows_.virtual_lists[slot].second.offscreen_texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] && matches(*texts[i])) return SelectionPoint{std::nullopt, slot, i};
    }
    return std::nullopt;
  };
  // An end record belongs to the key stored with it.
  if (end && end->full_path() == path) {
    for (std::size_t slot = 0; slot < virtual_rows_.virtual_lists.size(); ++slot) {
      const auto& [key, list] = virtual_rows_.virtual_lists[slot];
      if (key != end->list || !list_takes_selection(slot)) continue;
      const auto index = list.index_of(end->row);
      if (!index) break;
      if (mounted_row(list, *index)) {
        if (const auto n = node_by_key(end->full_path()); n && is_selectable_text(*n)) return SelectionPoint{*n};
        break;
      }
      if (auto p = held(slot, [&](const vs::OffscreenText& t) { return t.row == end->row && t.path == end->path; })) return p;
    }
  }
  if (const auto n = node_by_key(path); n && is_selectable_text(*n)) return SelectionPoint{*n};
  for (std::size_t slot = 0; slot < virtual_rows_.virtual_lists.size(); ++slot) {
    if (!list_takes_selection(slot)) continue;
    const auto& list = virtual_rows_.virtual_lists[slot].second;
    auto p = held(slot, [&](const vs::OffscreenText& t) {
      const auto index = list.index_of(t.row);
      return t.full_path == path && !(index && mounted_row(list, *index));
    });
    if (p) return p;
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::uint64_t>> RuntimeCore::row_of_node(std::uint32_t n) const {
  for (std::uint32_t child = n, at = n; arena_.nodes[at].parented();) {
    child = at;
    at = arena_.nodes[at].parent;
    if (!arena_.nodes[at].path) continue;
    for (std::size_t slot = 0; slot < virtual_rows_.virtual_lists.size(); ++slot) {
      const auto& [key, list] = virtual_rows_.virtual_lists[slot];
      if (key != *arena_.nodes[at].path) continue;
      const auto index = arena_.nodes[child].key ? list.index_of(*arena_.nodes[child].key) : std::nullopt;
      return std::pair{slot, static_cast<std::uint64_t>(index.value_or(0))};
    }
  }
  return std::nullopt;
}

RuntimeCore::OrderKey RuntimeCore::point_order(const SelectionPoint& p) const {
  if (p.node) {
    if (const auto row = row_of_node(*p.node)) {
      const auto list_node = node_by_key(virtual_rows_.virtual_lists[row->first].first);
      return {2ULL * list_node.value_or(0) + 1, row->second, *p.node};
    }
    return {2ULL * *p.node, 0, 0};
  }
  const vs::OffscreenText& piece = held_piece(p);
  const auto list_node = node_by_key(piece.list);
  const auto index = virtual_rows_.virtual_lists[p.list].second.index_of(piece.row);
  return {list_node ? 2ULL * *list_node + 1 : 1, index ? static_cast<std::uint64_t>(*index) : piece.row_index, piece.ordinal};
}

std::optional<vs::VirtualEnd> RuntimeCore::virtual_end_at(const SelectionPoint& p, std::uint64_t offset) const {
  if (!p.node) {
    const vs::OffscreenText& piece = held_piece(p);
    const auto index = virtual_rows_.virtual_lists[p.list].second.index_of(piece.row);
    return vs::VirtualEnd{piece.list, piece.row, piece.path, index ? static_cast<std::uint64_t>(*index) : piece.row_index, offset};
  }
  for (std::uint32_t child = *p.node, at = *p.node; arena_.nodes[at].parented();) {
    child = at;
    at = arena_.nodes[at].parent;
    if (!arena_.nodes[at].path) continue;
    const auto found = std::ranges::find_if(virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == *arena_.nodes[at].path; });
    if (found == virtual_rows_.virtual_lists.end()) continue;
    const auto& row_key = arena_.nodes[child].key;
    const auto index = row_key ? found->second.index_of(*row_key) : std::nullopt;
    const std::string& path = *arena_.nodes[*p.node].path;
    const std::string& row_path = *arena_.nodes[child].path;
    if (!index || (path != row_path && !below(path, row_path))) return std::nullopt;
    return vs::VirtualEnd{found->first, *row_key, path == row_path ? std::string() : path.substr(row_path.size() + 1),
                          static_cast<std::uint64_t>(*index), offset};
  }
  return std::nullopt;
}

void RuntimeCore::collect_offscreen_row(std::size_t slot, std::uint64_t index, vs::Texts& texts,
                                        vs::Formatters& formatters) const {
  const auto& [key, list] = virtual_rows_.virtual_lists[slot];
  if (index >= list.rows()) return;
  const std::string& row_key = list.keys()[index];
  // A row source builds from the window state, which it only reads.
  states::States& window_states = const_cast<RuntimeCore*>(this)->states();
  if (list.source && list.source->build) {
    const el::El row = selection_row(*list.source, window_states, key, row_key, index);
    vs::collect_virtual_row_selection(row, key, row_key, index, list.selection_root, list.selection_disabled, texts, formatters);
  } else if (const auto built = list.prebuilt.find(static_cast<std::size_t>(index)); built != list.prebuilt.end()) {
    vs::collect_virtual_row_selection(built->second, key, row_key, index, list.selection_root, list.selection_disabled, texts,
                                      formatters);
  }
}

void RuntimeCore::walk_offscreen_row(std::size_t slot, std::uint64_t index, vs::RowSink& sink) const {
  const auto& [key, list] = virtual_rows_.virtual_lists[slot];
  if (index >= list.rows()) return;
  const std::string& row_key = list.keys()[index];
  states::States& window_states = const_cast<RuntimeCore*>(this)->states();
  if (list.source && list.source->build) {
    const el::El row = selection_row(*list.source, window_states, key, row_key, index);
    vs::walk_virtual_row(row, key, row_key, list.selection_root, list.selection_disabled, sink);
  } else if (const auto built = list.prebuilt.find(static_cast<std::size_t>(index)); built != list.prebuilt.end()) {
    vs::walk_virtual_row(built->second, key, row_key, list.selection_root, list.selection_disabled, sink);
  }
}

void RuntimeCore::hold_row(std::string_view list_key, std::uint64_t index) {
  const auto found = std::ranges::find_if(virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == list_key; });
  if (found == virtual_rows_.virtual_lists.end()) return;
  const std::size_t slot = static_cast<std::size_t>(found - virtual_rows_.virtual_lists.begin());
  auto& list = found->second;
  if (index >= list.rows() || mounted_row(list, static_cast<std::size_t>(index))) return;
  const std::string row_key = list.keys()[index];
  const bool collected = std::ranges::any_of(list.offscreen_texts, [&](const auto& t) { return t && t->row == row_key; });
  vs::Texts texts;
  vs::Formatters formatters;
  if (!collected) collect_offscreen_row(slot, index, texts, formatters);
  auto& again = virtual_rows_.virtual_lists[slot].second;
  if (std::ranges::find(again.selection_rows, row_key) == again.selection_rows.end()) again.selection_rows.push_back(row_key);
  for (auto& t : texts) again.offscreen_texts.push_back(std::move(t));
  for (auto& f : formatters) again.copy_formatters.push_back(std::move(f));
}

bool RuntimeCore::end_held(const std::optional<std::string>& path, const std::optional<vs::VirtualEnd>& end) {
  if (!path || !end) return false;
  // A row that left the window keeps its texts, collected again as it goes.
  const auto found = std::ranges::find_if(virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == end->list; });
  if (found != virtual_rows_.virtual_lists.end()) {
    if (const auto index = found->second.index_of(end->row)) {
      hold_row(end->list, *index);
    } else if (end->row_index < found->second.rows()) {
      hold_row(end->list, end->row_index);
    }
  }
  const auto p = resolve_point(*path, end);
  return p && !p->node;
}

void RuntimeCore::hold_virtual_ends(bool resolved) {
  if (!selection_.selection.anchor_path) {
    for (auto& [key, list] : virtual_rows_.virtual_lists) {
      list.selection_rows.clear();
      list.offscreen_texts.clear();
      list.copy_formatters.clear();
    }
    return;
  }
  if (const auto a = resolve_point(*selection_.selection.anchor_path, selection_.selection.anchor_end)) {
    selection_.selection.anchor_end = virtual_end_at(*a, selection_.selection.anchor_offset);
    selection_.selection.anchor_row_end = !a->node;
    const auto f = selection_.selection.focus_path ? resolve_point(*selection_.selection.focus_path, selection_.selection.focus_end) : std::nullopt;
    selection_.selection.focus_end = f ? virtual_end_at(*f, selection_.selection.focus_offset) : std::nullopt;
    selection_.selection.focus_row_end = f && !f->node;
  }
  for (std::size_t slot = 0; slot < virtual_rows_.virtual_lists.size() && resolved; ++slot) {
    const std::string list_key = virtual_rows_.virtual_lists[slot].first;
    for (const auto* end : {&selection_.selection.anchor_end, &selection_.selection.focus_end}) {
      if (!*end || (*end)->list != list_key) continue;
      auto& list = virtual_rows_.virtual_lists[slot].second;
      const auto index = list.index_of((*end)->row);
      const std::string row = (*end)->row;
      if (std::ranges::find(list.selection_rows, row) == list.selection_rows.end()) list.selection_rows.push_back(row);
      // A held row out of the window keeps its texts, so its end still resolves.
      if (index) hold_row(list_key, *index);
    }
    auto& list = virtual_rows_.virtual_lists[slot].second;
    std::erase_if(list.offscreen_texts, [&](const auto& t) {
      return t && std::ranges::find(list.selection_rows, t->row) == list.selection_rows.end();
    });
  }
}

bool RuntimeCore::selection_spans_unmounted() const {
  if (!selection_.selection.anchor_path) return false;
  const auto a = resolve_point(*selection_.selection.anchor_path, selection_.selection.anchor_end);
  const auto f = !selection_.selection.focus_path ? a : resolve_point(*selection_.selection.focus_path, selection_.selection.focus_end);
  if (!a || !f) return false;
  // An end in a held row has no mounted text to paint or read: even one alone is copied from there.
  if (!a->node || !f->node) return true;
  if (*a == *f) return false;
  const OrderKey ka = point_order(*a);
  const OrderKey kf = point_order(*f);
  const OrderKey& lo = std::min(ka, kf);
  const OrderKey& hi = std::max(ka, kf);
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [key, list] : virtual_rows_.virtual_lists) {
    const auto n = node_by_key(key);
    if (!n || list.rows() == 0) continue;
    const std::uint64_t at = 2ULL * *n + 1;
    // Rows before the window, or after it, that lie between the ends.
    if (list.start() > 0 && lo < OrderKey{at, list.start(), 0} && hi > OrderKey{at, 0, 0}) return true;
    if (list.end() < list.rows() && lo < OrderKey{at, list.rows() - 1, top} && hi > OrderKey{at, list.end() - 1, top}) return true;
  }
  return false;
}

std::optional<ts::TextSelection> RuntimeCore::virtual_selected_text(std::optional<std::uint32_t> scope, bool pieces) const {
  if (!selection_.selection.anchor_path) return std::nullopt;
  const auto a = resolve_point(*selection_.selection.anchor_path, selection_.selection.anchor_end);
  if (!a) return std::nullopt;
  const auto f = !selection_.selection.focus_path ? a : resolve_point(*selection_.selection.focus_path, selection_.selection.focus_end);
  if (!f) return std::nullopt;
  vs::RowCopy copy;
  copy.keep_pieces = pieces;
  std::optional<std::string> prefix;
  if (scope && arena_.nodes[*scope].path) prefix = *arena_.nodes[*scope].path;
  if (prefix) copy.prefix = *prefix;
  const bool backward = point_order(*f) < point_order(*a) ||
                        (*a == *f && selection_.selection.focus_offset < selection_.selection.anchor_offset);
  copy.selection.backward = backward;
  // One text.
  if (*a == *f) {
    const std::uint64_t lo = std::min(selection_.selection.anchor_offset, selection_.selection.focus_offset);
    const std::uint64_t hi = std::max(selection_.selection.anchor_offset, selection_.selection.focus_offset);
    const std::uint64_t len = a->node ? node_text(*a->node).size() : held_piece(*a).text.text.size();
    if (lo >= hi || len < hi) return std::nullopt;
    if (a->node) {
      ts::SelectedText piece = selected_piece(*a->node, lo, hi, scope);
      copy.append_text(piece, piece.text, false);
    } else {
      copy.append(held_piece(*a), lo, hi, true);
    }
    return copy.selection;
  }
  const bool a_first = point_order(*a) < point_order(*f);
  const SelectionPoint& start = a_first ? *a : *f;
  const SelectionPoint& end = a_first ? *f : *a;
  const std::uint64_t start_offset = a_first ? selection_.selection.anchor_offset : selection_.selection.focus_offset;
  const std::uint64_t end_offset = a_first ? selection_.selection.focus_offset : selection_.selection.anchor_offset;
  const OrderKey start_key = point_order(start);
  const OrderKey end_key = point_order(end);
  // Only text of the anchor's root is collected.
  std::optional<std::string> root;
  if (a->node) {
    if (const auto r = selectable_root_of(*a->node)) root = *arena_.nodes[*r].path;
  } else {
    root = held_piece(*a).root;
  }
  if (!root) return std::nullopt;
  const auto root_node = node_by_key(*root);
  if (!root_node) return std::nullopt;
  std::optional<std::uint32_t> previous;  // the last mounted node appended, for its box
  const auto take_node = [&](std::uint32_t n) {
    if (!selectable_in_root(n, root_node)) return true;
    const OrderKey k = point_order(SelectionPoint{n});
    if (k < start_key || k > end_key) return true;
    const std::uint64_t len = node_text(n).size();
    const std::uint64_t s = SelectionPoint{n} == start ? std::min(start_offset, len) : 0;
    const std::uint64_t e = SelectionPoint{n} == end && end_offset <= len ? end_offset : len;
    if (s >= e) return true;
    ts::SelectedText piece = selected_piece(n, s, e, scope);
    bool side = false;
    if (previous) {
      const Rect p = drawn_rect(*previous);
      const Rect c = drawn_rect(n);
      side = c.y0 < p.y1 - 0.5F && c.x0 >= p.x1 - 0.5F;
    }
    previous = n;
    const std::string text = piece.text;
    return copy.append_text(std::move(piece), text, side);
  };
  const auto take_piece = [&](const vs::OffscreenText& piece, std::uint64_t at, std::size_t slot, std::size_t index,
                              bool first_of_row) {
    if (piece.root != root) return true;
    const OrderKey k{at, index, piece.ordinal};
    if (k < start_key || k > end_key) return true;
    const std::uint64_t len = piece.text.text.size();
    const bool is_start = !start.node && start.list == slot && &held_piece(start) == &piece;
    const bool is_end = !end.node && end.list == slot && &held_piece(end) == &piece;
    const std::uint64_t s = is_start ? std::min(start_offset, len) : 0;
    const std::uint64_t e = is_end && end_offset <= len ? end_offset : len;
    if (s >= e) return true;
    previous.reset();
    return copy.append(piece, s, e, first_of_row);
  };
  // The list the selection walks row by row.
  std::optional<vs::VirtualEnd> start_end = virtual_end_at(start, 0);
  std::optional<vs::VirtualEnd> end_end = virtual_end_at(end, 0);
  std::optional<std::string> list_key = start_end ? start_end->list : end_end ? std::optional(end_end->list) : std::nullopt;
  if (!list_key) {
    for (std::uint32_t i = *root_node; i < arena_.nodes.size() && !list_key; ++i) {
      if (i != *root_node && !inside(arena_.nodes, i, *root_node)) break;
      if (!arena_.nodes[i].path) continue;
      for (const auto& entry : virtual_rows_.virtual_lists) {
        if (entry.first == *arena_.nodes[i].path) list_key = entry.first;
      }
    }
  }
  if (!list_key) return std::nullopt;
  const auto list_node = node_by_key(*list_key);
  const auto found = std::ranges::find_if(virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == *list_key; });
  if (!list_node || found == virtual_rows_.virtual_lists.end()) return std::nullopt;
  const std::size_t slot = static_cast<std::size_t>(found - virtual_rows_.virtual_lists.begin());
  const auto& list = found->second;
  const std::uint64_t at = 2ULL * *list_node + 1;
  // Before the list.
  for (std::uint32_t i = *root_node + 1; i < *list_node; ++i) {
    if (!take_node(i)) return copy.selection;
  }
  // The rows.
  if (list.rows() > 0) {
    const std::uint64_t first = start_end && start_end->list == *list_key ? start_end->row_index : 0;
    std::uint64_t last = list.rows() - 1;
    if (end_end && end_end->list == *list_key) last = std::min(last, end_end->row_index);
    for (std::uint64_t row = first; row <= last && first <= last; ++row) {
      const std::string& row_key = list.keys()[row];
      if (mounted_row(list, static_cast<std::size_t>(row))) {
        const std::string row_path = *list_key + "/" + row_key;
        for (std::uint32_t i = *list_node + 1; i < arena_.nodes.size() && inside(arena_.nodes, i, *list_node); ++i) {
          if (!arena_.nodes[i].path || (*arena_.nodes[i].path != row_path && !below(*arena_.nodes[i].path, row_path))) continue;
          if (!take_node(i)) return copy.selection;
        }
        continue;
      }
      bool first_of_row = true;
      const auto walk = [&](const vs::Texts& pieces) {
        for (const auto& piece : pieces) {
          if (!piece || piece->row != row_key) continue;
          const std::uint64_t before = copy.taken;
          if (!take_piece(*piece, at, slot, static_cast<std::size_t>(row), first_of_row)) return false;
          if (copy.taken > before) first_of_row = false;
        }
        return true;
      };
      if (std::ranges::any_of(list.offscreen_texts, [&](const auto& t) { return t && t->row == row_key; })) {
        if (!walk(list.offscreen_texts)) return copy.selection;
        continue;
      }
      // The budget ends the copy with what it holds.
      if (copy.built >= vs::kCopyRowBudget || copy.selection.text.size() >= vs::kCopyTextCap) {
        if (copy.selection.text.empty()) return std::nullopt;
        return copy.selection;
      }
      ++copy.built;
      if (!pieces) {
        // A row built only for a plain copy lies wholly between the ends: each text of the root
        // is read whole from the row's element, and nothing of the row outlives it.
        struct Plain final : vs::RowSink {
          vs::RowCopy& copy;
          const std::optional<std::string>& root;
          bool first_of_row = true;
          Plain(vs::RowCopy& c, const std::optional<std::string>& r) : copy(c), root(r) {}
          void formatter(const std::string&, const el::virtual_list::CopyFormatter&) override {}
          bool text(const el::text_spec::TextSpec& text, const el::El&, const std::string&, const std::string&,
                    const std::optional<std::string>& piece_root, std::uint64_t, bool row_break) override {
            if (piece_root != root || text.text.empty()) return true;
            const bool more = copy.append_plain(text, row_break, first_of_row);
            first_of_row = false;
            return more;
          }
        } plain(copy, root);
        walk_offscreen_row(slot, row, plain);
        if (copy.capped) return copy.selection;
        continue;
      }
      vs::Texts built;
      vs::Formatters formatters;
      collect_offscreen_row(slot, row, built, formatters);
      if (!walk(built)) return copy.selection;
    }
  }
  // After the list, while inside the root.
  std::uint32_t after = *list_node + 1;
  while (after < arena_.nodes.size() && inside(arena_.nodes, after, *list_node)) ++after;
  for (std::uint32_t i = after; i < arena_.nodes.size() && inside(arena_.nodes, i, *root_node); ++i) {
    if (!take_node(i)) break;
  }
  if (copy.selection.text.empty()) return std::nullopt;
  return copy.selection;
}

std::string RuntimeCore::point_text(const SelectionPoint& p) const {
  return std::string(p.node ? node_text(*p.node) : std::string_view(held_piece(p).text.text));
}

std::string RuntimeCore::point_key(const SelectionPoint& p) const {
  return p.node ? *arena_.nodes[*p.node].path : held_piece(p).full_path;
}

void RuntimeCore::select_points(const SelectionPoint& from, const SelectionPoint& to, const std::string& from_key,
                                const std::string& to_key) {
  selection_.selection.anchor_path = from_key;
  selection_.selection.anchor_text = point_text(from);
  selection_.selection.anchor_offset = 0;
  selection_.selection.anchor_end = virtual_end_at(from, 0);
  const std::uint64_t length = point_text(to).size();
  if (from == to) {
    selection_.selection.focus_path.reset();
    selection_.selection.focus_end.reset();
    selection_.selection.anchor_unit = {0, length};
  } else {
    selection_.selection.focus_path = to_key;
    selection_.selection.focus_text = point_text(to);
    selection_.selection.focus_end = virtual_end_at(to, length);
    selection_.selection.anchor_unit = {0, 0};
  }
  selection_.selection.focus_offset = length;
  selection_.selection.unit = selectable::SelectionUnit::Char;
  selection_.selection.selecting = false;
  selection_.selection.anchor_row_end = !from.node;
  selection_.selection.focus_row_end = !to.node;
  note_selection();
}

bool RuntimeCore::select_all_rows(std::uint32_t n) {
  // The first virtual list with rows in the subtree.
  const std::uint32_t stop = [&] {
    std::uint32_t i = n + 1;
    while (i < arena_.nodes.size() && inside(arena_.nodes, i, n)) ++i;
    return i;
  }();
  std::optional<std::size_t> slot;
  std::optional<std::uint32_t> list_node;
  for (std::uint32_t i = n; i < stop && !slot; ++i) {
    if (!arena_.nodes[i].path) continue;
    for (std::size_t s = 0; s < virtual_rows_.virtual_lists.size(); ++s) {
      if (virtual_rows_.virtual_lists[s].first == *arena_.nodes[i].path && virtual_rows_.virtual_lists[s].second.rows() > 0) {
        slot = s;
        list_node = i;
      }
    }
  }
  if (!slot) return false;
  const el::El* e = element_of(n);
  std::optional<std::uint32_t> root_node = e != nullptr && e->selection_root ? std::optional(n) : selectable_root_of(n);
  std::optional<std::string> root = root_node ? std::optional(*arena_.nodes[*root_node].path) : std::nullopt;
  const auto text_of_root = [&](std::uint32_t i) {
    return is_selectable_text(i) && selection_live(i) && (!root_node || selectable_root_of(i) == root_node);
  };
  const std::string list_key = virtual_rows_.virtual_lists[*slot].first;
  const std::size_t rows = virtual_rows_.virtual_lists[*slot].second.rows();
  // One end: a mounted text outside the list, else the nearest row's first or last text.
  const auto end_at = [&](bool first) -> std::optional<std::pair<SelectionPoint, std::string>> {
    if (first) {
      for (std::uint32_t i = n; i < *list_node; ++i) {
        if (text_of_root(i)) return std::pair{SelectionPoint{i}, *arena_.nodes[i].path};
      }
    } else {
      std::uint32_t after = *list_node + 1;
      while (after < stop && inside(arena_.nodes, after, *list_node)) ++after;
      for (std::uint32_t i = stop; i > after; --i) {
        if (text_of_root(i - 1)) return std::pair{SelectionPoint{i - 1}, *arena_.nodes[i - 1].path};
      }
    }
    for (std::size_t k = 0; k < rows; ++k) {
      const std::size_t row = first ? k : rows - 1 - k;
      const auto& list = virtual_rows_.virtual_lists[*slot].second;
      const std::string row_path = list_key + "/" + list.keys()[row];
      if (mounted_row(list, row)) {
        std::optional<std::uint32_t> found;
        for (std::uint32_t i = *list_node + 1; i < stop && inside(arena_.nodes, i, *list_node); ++i) {
          if (!arena_.nodes[i].path || (*arena_.nodes[i].path != row_path && !below(*arena_.nodes[i].path, row_path)) || !text_of_root(i)) continue;
          found = i;
          if (first) break;
        }
        if (found) return std::pair{SelectionPoint{*found}, *arena_.nodes[*found].path};
        continue;
      }
      vs::Texts texts;
      vs::Formatters formatters;
      collect_offscreen_row(*slot, row, texts, formatters);
      std::optional<std::string> path;
      for (const auto& t : texts) {
        if (root && t->root != root) continue;
        path = t->full_path;
        if (first) break;
      }
      if (!path) continue;
      hold_row(list_key, row);
      const auto p = resolve_point(*path, std::nullopt);
      if (!p) return std::nullopt;
      return std::pair{*p, *path};
    }
    return std::nullopt;
  };
  const auto from = end_at(true);
  const auto to = from ? end_at(false) : std::nullopt;
  if (!from || !to) return false;
  // Holding the second row may have moved the first's piece: both are found again.
  const auto p = resolve_point(from->second, std::nullopt);
  const auto q = resolve_point(to->second, std::nullopt);
  if (!p || !q) return false;
  select_points(*p, *q, from->second, to->second);
  return true;
}

bool RuntimeCore::select_in_virtual_rows(const SelectionRequest& request) {
  if (request.kind == SelectionRequest::Kind::Clear) return false;
  const std::string& key = request.key;
  const auto row_matches = [&](const std::string& row) {
    if (key == row || (key.size() > row.size() && key.starts_with(row) && key[row.size()] == '/')) return true;
    for (std::size_t from = 0; from <= key.size();) {
      const std::size_t slash = std::min(key.find('/', from), key.size());
      if (std::string_view(key).substr(from, slash - from) == row) return true;
      from = slash + 1;
    }
    return false;
  };
  for (std::size_t slot = 0; slot < virtual_rows_.virtual_lists.size(); ++slot) {
    if (!list_takes_selection(slot)) continue;
    const std::string list_key = virtual_rows_.virtual_lists[slot].first;
    std::vector<std::uint64_t> rows;
    {
      const auto& list = virtual_rows_.virtual_lists[slot].second;
      for (std::uint64_t i = 0; i < list.rows(); ++i) {
        if (!mounted_row(list, static_cast<std::size_t>(i)) && row_matches(list.keys()[i])) rows.push_back(i);
      }
      for (std::uint64_t i = 0; rows.empty() && i < list.rows() && rows.size() < vs::kCopyRowBudget; ++i) {
        if (!mounted_row(list, static_cast<std::size_t>(i))) rows.push_back(i);
      }
    }
    for (const std::uint64_t row : rows) {
      vs::Texts texts;
      vs::Formatters formatters;
      collect_offscreen_row(slot, row, texts, formatters);
      const std::string row_key = virtual_rows_.virtual_lists[slot].second.keys()[row];
      // Pieces and the row answer to a key as mounted elements do: by path, or by their key with
      // the nearest keyed segments above it.
      const auto piece_matches = [&](const vs::OffscreenText& t) {
        return t.full_path == key || flight::selects(key, t.full_path, t.key ? std::optional<std::string_view>(*t.key) : std::nullopt);
      };
      if (request.kind == SelectionRequest::Kind::All) {
        const std::string row_path = list_key + "/" + row_key;
        const bool whole_row = row_path == key || flight::selects(key, row_path, row_key);
        std::vector<const vs::OffscreenText*> chosen;
        for (const auto& t : texts) {
          if (whole_row || piece_matches(*t)) chosen.push_back(t.get());
        }
        if (chosen.empty()) continue;
        const vs::OffscreenText* last = chosen.front();
        for (const auto* t : chosen) {
          if (chosen.front()->root && t->root == chosen.front()->root) last = t;
        }
        const std::string first_path = chosen.front()->full_path;
        const std::string last_path = last->full_path;
        hold_row(list_key, row);
        const auto p = resolve_point(first_path, std::nullopt);
        const auto q = resolve_point(last_path, std::nullopt);
        if (!p || !q) return true;
        select_points(*p, *q, first_path, last_path);
        return true;
      }
      const auto piece = std::ranges::find_if(texts, [&](const auto& t) { return piece_matches(*t); });
      if (piece == texts.end()) continue;
      const std::string_view text = (*piece)->text.text;
      const std::uint64_t s = base::unicode::floor_char_boundary(text, static_cast<std::size_t>(std::min<std::uint64_t>(request.start, text.size())));
      const std::uint64_t e = base::unicode::floor_char_boundary(
          text, static_cast<std::size_t>(std::min<std::uint64_t>(std::max(request.start, request.end), text.size())));
      const std::string path = (*piece)->full_path;
      const std::string copied(text);
      hold_row(list_key, row);
      const auto p = resolve_point(path, std::nullopt);
      if (!p) return true;
      selection_.selection.anchor_end = virtual_end_at(*p, s);
      selection_.selection.anchor_path = path;
      selection_.selection.anchor_text = copied;
      selection_.selection.anchor_offset = s;
      selection_.selection.focus_offset = std::max(s, e);
      selection_.selection.anchor_unit = {s, selection_.selection.focus_offset};
      selection_.selection.unit = selectable::SelectionUnit::Char;
      selection_.selection.selecting = false;
      selection_.selection.focus_path.reset();
      selection_.selection.focus_end.reset();
      selection_.selection.anchor_row_end = !p->node;
      selection_.selection.focus_row_end = false;
      note_selection();
      return true;
    }
  }
  return false;
}

}  // namespace kivra::runtime
