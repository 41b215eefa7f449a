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
#include "kivra/runtime/selectable/steps.hpp"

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

bool SelectionSteps::list_takes_selection(const RuntimeCore& rt, std::size_t slot) {
  const auto& [key, list] = rt.virtual_rows_.virtual_lists[slot];
  return !list.selection_disabled && rt.node_by_key(key).has_value();
}

const vs::OffscreenText& RuntimeCore::held_piece(const SelectionPoint& p) const {
  return *virtual_rows_.virtual_lists[p.list].second.offscreen_texts[p.piece];
}

std::optional<RuntimeCore::SelectionPoint> SelectionSteps::resolve_point(const RuntimeCore& rt, std::string_view path,
                                                                      const std::optional<vs::VirtualEnd>& end) {
  const auto held = [&](std::size_t slot, auto&& matches) -> std::optional<RuntimeCore::SelectionPoint> {
    const auto& texts = rt.virtual_rows_.virtual_lists[slot].second.offscreen_texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] && matches(*texts[i])) return RuntimeCore::SelectionPoint{std::nullopt, slot, i};
    }
    return std::nullopt;
  };
  // An end record belongs to the key stored with it.
  if (end && end->full_path() == path) {
    for (std::size_t slot = 0; slot < rt.virtual_rows_.virtual_lists.size(); ++slot) {
      const auto& [key, list] = rt.virtual_rows_.virtual_lists[slot];
      if (key != end->list || !SelectionSteps::list_takes_selection(rt, slot)) continue;
      const auto index = list.index_of(end->row);
      if (!index) break;
      if (mounted_row(list, *index)) {
        if (const auto n = rt.node_by_key(end->full_path()); n && SelectionSteps::is_selectable_text(rt, *n)) return RuntimeCore::SelectionPoint{*n};
        break;
      }
      if (auto p = held(slot, [&](const vs::OffscreenText& t) { return t.row == end->row && t.path == end->path; })) return p;
    }
  }
  if (const auto n = rt.node_by_key(path); n && SelectionSteps::is_selectable_text(rt, *n)) return RuntimeCore::SelectionPoint{*n};
  for (std::size_t slot = 0; slot < rt.virtual_rows_.virtual_lists.size(); ++slot) {
    if (!SelectionSteps::list_takes_selection(rt, slot)) continue;
    const auto& list = rt.virtual_rows_.virtual_lists[slot].second;
    auto p = held(slot, [&](const vs::OffscreenText& t) {
      const auto index = list.index_of(t.row);
      return t.full_path == path && !(index && mounted_row(list, *index));
    });
    if (p) return p;
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::uint64_t>> SelectionSteps::row_of_node(const RuntimeCore& rt, std::uint32_t n) {
  for (std::uint32_t child = n, at = n; rt.arena_.nodes[at].parented();) {
    child = at;
    at = rt.arena_.nodes[at].parent;
    if (!rt.arena_.nodes[at].path) continue;
    for (std::size_t slot = 0; slot < rt.virtual_rows_.virtual_lists.size(); ++slot) {
      const auto& [key, list] = rt.virtual_rows_.virtual_lists[slot];
      if (key != *rt.arena_.nodes[at].path) continue;
      const auto index = rt.arena_.nodes[child].key ? list.index_of(*rt.arena_.nodes[child].key) : std::nullopt;
      return std::pair{slot, static_cast<std::uint64_t>(index.value_or(0))};
    }
  }
  return std::nullopt;
}

RuntimeCore::OrderKey SelectionSteps::point_order(const RuntimeCore& rt, const RuntimeCore::SelectionPoint& p) {
  if (p.node) {
    if (const auto row = SelectionSteps::row_of_node(rt, *p.node)) {
      const auto list_node = rt.node_by_key(rt.virtual_rows_.virtual_lists[row->first].first);
      return {2ULL * list_node.value_or(0) + 1, row->second, *p.node};
    }
    return {2ULL * *p.node, 0, 0};
  }
  const vs::OffscreenText& piece = rt.held_piece(p);
  const auto list_node = rt.node_by_key(piece.list);
  const auto index = rt.virtual_rows_.virtual_lists[p.list].second.index_of(piece.row);
  return {list_node ? 2ULL * *list_node + 1 : 1, index ? static_cast<std::uint64_t>(*index) : piece.row_index, piece.ordinal};
}

std::optional<vs::VirtualEnd> SelectionSteps::virtual_end_at(const RuntimeCore& rt, const RuntimeCore::SelectionPoint& p, std::uint64_t offset) {
  if (!p.node) {
    const vs::OffscreenText& piece = rt.held_piece(p);
    const auto index = rt.virtual_rows_.virtual_lists[p.list].second.index_of(piece.row);
    return vs::VirtualEnd{piece.list, piece.row, piece.path, index ? static_cast<std::uint64_t>(*index) : piece.row_index, offset};
  }
  for (std::uint32_t child = *p.node, at = *p.node; rt.arena_.nodes[at].parented();) {
    child = at;
    at = rt.arena_.nodes[at].parent;
    if (!rt.arena_.nodes[at].path) continue;
    const auto found = std::ranges::find_if(rt.virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == *rt.arena_.nodes[at].path; });
    if (found == rt.virtual_rows_.virtual_lists.end()) continue;
    const auto& row_key = rt.arena_.nodes[child].key;
    const auto index = row_key ? found->second.index_of(*row_key) : std::nullopt;
    const std::string& path = *rt.arena_.nodes[*p.node].path;
    const std::string& row_path = *rt.arena_.nodes[child].path;
    if (!index || (path != row_path && !below(path, row_path))) return std::nullopt;
    return vs::VirtualEnd{found->first, *row_key, path == row_path ? std::string() : path.substr(row_path.size() + 1),
                          static_cast<std::uint64_t>(*index), offset};
  }
  return std::nullopt;
}

void SelectionSteps::collect_offscreen_row(const RuntimeCore& rt, std::size_t slot, std::uint64_t index, vs::Texts& texts,
                                        vs::Formatters& formatters) {
  const auto& [key, list] = rt.virtual_rows_.virtual_lists[slot];
  if (index >= list.rows()) return;
  const std::string& row_key = list.keys()[index];
  // A row source builds from the window state, which it only reads.
  states::States& window_states = const_cast<RuntimeCore*>(&rt)->states();
  if (list.source && list.source->build) {
    const el::El row = selection_row(*list.source, window_states, key, row_key, index);
    vs::collect_virtual_row_selection(row, key, row_key, index, list.selection_root, list.selection_disabled, texts, formatters);
  } else if (const auto built = list.prebuilt.find(static_cast<std::size_t>(index)); built != list.prebuilt.end()) {
    vs::collect_virtual_row_selection(built->second, key, row_key, index, list.selection_root, list.selection_disabled, texts,
                                      formatters);
  }
}

void SelectionSteps::walk_offscreen_row(const RuntimeCore& rt, std::size_t slot, std::uint64_t index, vs::RowSink& sink) {
  const auto& [key, list] = rt.virtual_rows_.virtual_lists[slot];
  if (index >= list.rows()) return;
  const std::string& row_key = list.keys()[index];
  states::States& window_states = const_cast<RuntimeCore*>(&rt)->states();
  if (list.source && list.source->build) {
    const el::El row = selection_row(*list.source, window_states, key, row_key, index);
    vs::walk_virtual_row(row, key, row_key, list.selection_root, list.selection_disabled, sink);
  } else if (const auto built = list.prebuilt.find(static_cast<std::size_t>(index)); built != list.prebuilt.end()) {
    vs::walk_virtual_row(built->second, key, row_key, list.selection_root, list.selection_disabled, sink);
  }
}

void SelectionSteps::hold_row(RuntimeCore& rt, std::string_view list_key, std::uint64_t index) {
  const auto found = std::ranges::find_if(rt.virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == list_key; });
  if (found == rt.virtual_rows_.virtual_lists.end()) return;
  const std::size_t slot = static_cast<std::size_t>(found - rt.virtual_rows_.virtual_lists.begin());
  auto& list = found->second;
  if (index >= list.rows() || mounted_row(list, static_cast<std::size_t>(index))) return;
  const std::string row_key = list.keys()[index];
  const bool collected = std::ranges::any_of(list.offscreen_texts, [&](const auto& t) { return t && t->row == row_key; });
  vs::Texts texts;
  vs::Formatters formatters;
  if (!collected) SelectionSteps::collect_offscreen_row(rt, slot, index, texts, formatters);
  auto& again = rt.virtual_rows_.virtual_lists[slot].second;
  if (std::ranges::find(again.selection_rows, row_key) == again.selection_rows.end()) again.selection_rows.push_back(row_key);
  for (auto& t : texts) again.offscreen_texts.push_back(std::move(t));
  for (auto& f : formatters) again.copy_formatters.push_back(std::move(f));
}

bool SelectionSteps::end_held(RuntimeCore& rt, const std::optional<std::string>& path, const std::optional<vs::VirtualEnd>& end) {
  if (!path || !end) return false;
  // A row that left the window keeps its texts, collected again as it goes.
  const auto found = std::ranges::find_if(rt.virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == end->list; });
  if (found != rt.virtual_rows_.virtual_lists.end()) {
    if (const auto index = found->second.index_of(end->row)) {
      SelectionSteps::hold_row(rt, end->list, *index);
    } else if (end->row_index < found->second.rows()) {
      SelectionSteps::hold_row(rt, end->list, end->row_index);
    }
  }
  const auto p = SelectionSteps::resolve_point(rt, *path, end);
  return p && !p->node;
}

void SelectionSteps::hold_virtual_ends(RuntimeCore& rt, bool resolved) {
  if (!rt.selection_.selection.anchor_path) {
    for (auto& [key, list] : rt.virtual_rows_.virtual_lists) {
      list.selection_rows.clear();
      list.offscreen_texts.clear();
      list.copy_formatters.clear();
    }
    return;
  }
  if (const auto a = SelectionSteps::resolve_point(rt, *rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_end)) {
    rt.selection_.selection.anchor_end = SelectionSteps::virtual_end_at(rt, *a, rt.selection_.selection.anchor_offset);
    rt.selection_.selection.anchor_row_end = !a->node;
    const auto f = rt.selection_.selection.focus_path ? SelectionSteps::resolve_point(rt, *rt.selection_.selection.focus_path, rt.selection_.selection.focus_end) : std::nullopt;
    rt.selection_.selection.focus_end = f ? SelectionSteps::virtual_end_at(rt, *f, rt.selection_.selection.focus_offset) : std::nullopt;
    rt.selection_.selection.focus_row_end = f && !f->node;
  }
  for (std::size_t slot = 0; slot < rt.virtual_rows_.virtual_lists.size() && resolved; ++slot) {
    const std::string list_key = rt.virtual_rows_.virtual_lists[slot].first;
    for (const auto* end : {&rt.selection_.selection.anchor_end, &rt.selection_.selection.focus_end}) {
      if (!*end || (*end)->list != list_key) continue;
      auto& list = rt.virtual_rows_.virtual_lists[slot].second;
      const auto index = list.index_of((*end)->row);
      const std::string row = (*end)->row;
      if (std::ranges::find(list.selection_rows, row) == list.selection_rows.end()) list.selection_rows.push_back(row);
      // A held row out of the window keeps its texts, so its end still resolves.
      if (index) SelectionSteps::hold_row(rt, list_key, *index);
    }
    auto& list = rt.virtual_rows_.virtual_lists[slot].second;
    std::erase_if(list.offscreen_texts, [&](const auto& t) {
      return t && std::ranges::find(list.selection_rows, t->row) == list.selection_rows.end();
    });
  }
}

bool SelectionSteps::selection_spans_unmounted(const RuntimeCore& rt) {
  if (!rt.selection_.selection.anchor_path) return false;
  const auto a = SelectionSteps::resolve_point(rt, *rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_end);
  const auto f = !rt.selection_.selection.focus_path ? a : SelectionSteps::resolve_point(rt, *rt.selection_.selection.focus_path, rt.selection_.selection.focus_end);
  if (!a || !f) return false;
  // An end in a held row has no mounted text to paint or read: even one alone is copied from there.
  if (!a->node || !f->node) return true;
  if (*a == *f) return false;
  const RuntimeCore::OrderKey ka = SelectionSteps::point_order(rt, *a);
  const RuntimeCore::OrderKey kf = SelectionSteps::point_order(rt, *f);
  const RuntimeCore::OrderKey& lo = std::min(ka, kf);
  const RuntimeCore::OrderKey& hi = std::max(ka, kf);
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [key, list] : rt.virtual_rows_.virtual_lists) {
    const auto n = rt.node_by_key(key);
    if (!n || list.rows() == 0) continue;
    const std::uint64_t at = 2ULL * *n + 1;
    // Rows before the window, or after it, that lie between the ends.
    if (list.start() > 0 && lo < RuntimeCore::OrderKey{at, list.start(), 0} && hi > RuntimeCore::OrderKey{at, 0, 0}) return true;
    if (list.end() < list.rows() && lo < RuntimeCore::OrderKey{at, list.rows() - 1, top} && hi > RuntimeCore::OrderKey{at, list.end() - 1, top}) return true;
  }
  return false;
}

std::optional<ts::TextSelection> SelectionSteps::virtual_selected_text(const RuntimeCore& rt, std::optional<std::uint32_t> scope, bool pieces) {
  if (!rt.selection_.selection.anchor_path) return std::nullopt;
  const auto a = SelectionSteps::resolve_point(rt, *rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_end);
  if (!a) return std::nullopt;
  const auto f = !rt.selection_.selection.focus_path ? a : SelectionSteps::resolve_point(rt, *rt.selection_.selection.focus_path, rt.selection_.selection.focus_end);
  if (!f) return std::nullopt;
  vs::RowCopy copy;
  copy.keep_pieces = pieces;
  std::optional<std::string> prefix;
  if (scope && rt.arena_.nodes[*scope].path) prefix = *rt.arena_.nodes[*scope].path;
  if (prefix) copy.prefix = *prefix;
  const bool backward = SelectionSteps::point_order(rt, *f) < SelectionSteps::point_order(rt, *a) ||
                        (*a == *f && rt.selection_.selection.focus_offset < rt.selection_.selection.anchor_offset);
  copy.selection.backward = backward;
  // One text.
  if (*a == *f) {
    const std::uint64_t lo = std::min(rt.selection_.selection.anchor_offset, rt.selection_.selection.focus_offset);
    const std::uint64_t hi = std::max(rt.selection_.selection.anchor_offset, rt.selection_.selection.focus_offset);
    const std::uint64_t len = a->node ? rt.node_text(*a->node).size() : rt.held_piece(*a).text.text.size();
    if (lo >= hi || len < hi) return std::nullopt;
    if (a->node) {
      ts::SelectedText piece = SelectionSteps::selected_piece(rt, *a->node, lo, hi, scope);
      copy.append_text(piece, piece.text, false);
    } else {
      copy.append(rt.held_piece(*a), lo, hi, true);
    }
    return copy.selection;
  }
  const bool a_first = SelectionSteps::point_order(rt, *a) < SelectionSteps::point_order(rt, *f);
  const RuntimeCore::SelectionPoint& start = a_first ? *a : *f;
  const RuntimeCore::SelectionPoint& end = a_first ? *f : *a;
  const std::uint64_t start_offset = a_first ? rt.selection_.selection.anchor_offset : rt.selection_.selection.focus_offset;
  const std::uint64_t end_offset = a_first ? rt.selection_.selection.focus_offset : rt.selection_.selection.anchor_offset;
  const RuntimeCore::OrderKey start_key = SelectionSteps::point_order(rt, start);
  const RuntimeCore::OrderKey end_key = SelectionSteps::point_order(rt, end);
  // Only text of the anchor's root is collected.
  std::optional<std::string> root;
  if (a->node) {
    if (const auto r = SelectionSteps::selectable_root_of(rt, *a->node)) root = *rt.arena_.nodes[*r].path;
  } else {
    root = rt.held_piece(*a).root;
  }
  if (!root) return std::nullopt;
  const auto root_node = rt.node_by_key(*root);
  if (!root_node) return std::nullopt;
  std::optional<std::uint32_t> previous;  // the last mounted node appended, for its box
  const auto take_node = [&](std::uint32_t n) {
    if (!SelectionSteps::selectable_in_root(rt, n, root_node)) return true;
    const RuntimeCore::OrderKey k = SelectionSteps::point_order(rt, RuntimeCore::SelectionPoint{n});
    if (k < start_key || k > end_key) return true;
    const std::uint64_t len = rt.node_text(n).size();
    const std::uint64_t s = RuntimeCore::SelectionPoint{n} == start ? std::min(start_offset, len) : 0;
    const std::uint64_t e = RuntimeCore::SelectionPoint{n} == end && end_offset <= len ? end_offset : len;
    if (s >= e) return true;
    ts::SelectedText piece = SelectionSteps::selected_piece(rt, n, s, e, scope);
    bool side = false;
    if (previous) {
      const Rect p = rt.drawn_rect(*previous);
      const Rect c = rt.drawn_rect(n);
      side = c.y0 < p.y1 - 0.5F && c.x0 >= p.x1 - 0.5F;
    }
    previous = n;
    const std::string text = piece.text;
    return copy.append_text(std::move(piece), text, side);
  };
  const auto take_piece = [&](const vs::OffscreenText& piece, std::uint64_t at, std::size_t slot, std::size_t index,
                              bool first_of_row) {
    if (piece.root != root) return true;
    const RuntimeCore::OrderKey k{at, index, piece.ordinal};
    if (k < start_key || k > end_key) return true;
    const std::uint64_t len = piece.text.text.size();
    const bool is_start = !start.node && start.list == slot && &rt.held_piece(start) == &piece;
    const bool is_end = !end.node && end.list == slot && &rt.held_piece(end) == &piece;
    const std::uint64_t s = is_start ? std::min(start_offset, len) : 0;
    const std::uint64_t e = is_end && end_offset <= len ? end_offset : len;
    if (s >= e) return true;
    previous.reset();
    return copy.append(piece, s, e, first_of_row);
  };
  // The list the selection walks row by row.
  std::optional<vs::VirtualEnd> start_end = SelectionSteps::virtual_end_at(rt, start, 0);
  std::optional<vs::VirtualEnd> end_end = SelectionSteps::virtual_end_at(rt, end, 0);
  std::optional<std::string> list_key = start_end ? start_end->list : end_end ? std::optional(end_end->list) : std::nullopt;
  if (!list_key) {
    for (std::uint32_t i = *root_node; i < rt.arena_.nodes.size() && !list_key; ++i) {
      if (i != *root_node && !inside(rt.arena_.nodes, i, *root_node)) break;
      if (!rt.arena_.nodes[i].path) continue;
      for (const auto& entry : rt.virtual_rows_.virtual_lists) {
        if (entry.first == *rt.arena_.nodes[i].path) list_key = entry.first;
      }
    }
  }
  if (!list_key) return std::nullopt;
  const auto list_node = rt.node_by_key(*list_key);
  const auto found = std::ranges::find_if(rt.virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == *list_key; });
  if (!list_node || found == rt.virtual_rows_.virtual_lists.end()) return std::nullopt;
  const std::size_t slot = static_cast<std::size_t>(found - rt.virtual_rows_.virtual_lists.begin());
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
        for (std::uint32_t i = *list_node + 1; i < rt.arena_.nodes.size() && inside(rt.arena_.nodes, i, *list_node); ++i) {
          if (!rt.arena_.nodes[i].path || (*rt.arena_.nodes[i].path != row_path && !below(*rt.arena_.nodes[i].path, row_path))) continue;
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
        SelectionSteps::walk_offscreen_row(rt, slot, row, plain);
        if (copy.capped) return copy.selection;
        continue;
      }
      vs::Texts built;
      vs::Formatters formatters;
      SelectionSteps::collect_offscreen_row(rt, slot, row, built, formatters);
      if (!walk(built)) return copy.selection;
    }
  }
  // After the list, while inside the root.
  std::uint32_t after = *list_node + 1;
  while (after < rt.arena_.nodes.size() && inside(rt.arena_.nodes, after, *list_node)) ++after;
  for (std::uint32_t i = after; i < rt.arena_.nodes.size() && inside(rt.arena_.nodes, i, *root_node); ++i) {
    if (!take_node(i)) break;
  }
  if (copy.selection.text.empty()) return std::nullopt;
  return copy.selection;
}

std::string RuntimeCore::point_text(const SelectionPoint& p) const {
  return std::string(p.node ? node_text(*p.node) : std::string_view(held_piece(p).text.text));
}

std::string SelectionSteps::point_key(const RuntimeCore& rt, const RuntimeCore::SelectionPoint& p) {
  return p.node ? *rt.arena_.nodes[*p.node].path : rt.held_piece(p).full_path;
}

void SelectionSteps::select_points(RuntimeCore& rt, const RuntimeCore::SelectionPoint& from, const RuntimeCore::SelectionPoint& to, const std::string& from_key,
                                const std::string& to_key) {
  rt.selection_.selection.anchor_path = from_key;
  rt.selection_.selection.anchor_text = rt.point_text(from);
  rt.selection_.selection.anchor_offset = 0;
  rt.selection_.selection.anchor_end = SelectionSteps::virtual_end_at(rt, from, 0);
  const std::uint64_t length = rt.point_text(to).size();
  if (from == to) {
    rt.selection_.selection.focus_path.reset();
    rt.selection_.selection.focus_end.reset();
    rt.selection_.selection.anchor_unit = {0, length};
  } else {
    rt.selection_.selection.focus_path = to_key;
    rt.selection_.selection.focus_text = rt.point_text(to);
    rt.selection_.selection.focus_end = SelectionSteps::virtual_end_at(rt, to, length);
    rt.selection_.selection.anchor_unit = {0, 0};
  }
  rt.selection_.selection.focus_offset = length;
  rt.selection_.selection.unit = selectable::SelectionUnit::Char;
  rt.selection_.selection.selecting = false;
  rt.selection_.selection.anchor_row_end = !from.node;
  rt.selection_.selection.focus_row_end = !to.node;
  SelectionSteps::note_selection(rt);
}

bool SelectionSteps::select_all_rows(RuntimeCore& rt, std::uint32_t n) {
  // The first virtual list with rows in the subtree.
  const std::uint32_t stop = [&] {
    std::uint32_t i = n + 1;
    while (i < rt.arena_.nodes.size() && inside(rt.arena_.nodes, i, n)) ++i;
    return i;
  }();
  std::optional<std::size_t> slot;
  std::optional<std::uint32_t> list_node;
  for (std::uint32_t i = n; i < stop && !slot; ++i) {
    if (!rt.arena_.nodes[i].path) continue;
    for (std::size_t s = 0; s < rt.virtual_rows_.virtual_lists.size(); ++s) {
      if (rt.virtual_rows_.virtual_lists[s].first == *rt.arena_.nodes[i].path && rt.virtual_rows_.virtual_lists[s].second.rows() > 0) {
        slot = s;
        list_node = i;
      }
    }
  }
  if (!slot) return false;
  const el::El* e = rt.element_of(n);
  std::optional<std::uint32_t> root_node = e != nullptr && e->selection_root ? std::optional(n) : SelectionSteps::selectable_root_of(rt, n);
  std::optional<std::string> root = root_node ? std::optional(*rt.arena_.nodes[*root_node].path) : std::nullopt;
  const auto text_of_root = [&](std::uint32_t i) {
    return SelectionSteps::is_selectable_text(rt, i) && SelectionSteps::selection_live(rt, i) && (!root_node || SelectionSteps::selectable_root_of(rt, i) == root_node);
  };
  const std::string list_key = rt.virtual_rows_.virtual_lists[*slot].first;
  const std::size_t rows = rt.virtual_rows_.virtual_lists[*slot].second.rows();
  // One end: a mounted text outside the list, else the nearest row's first or last text.
  const auto end_at = [&](bool first) -> std::optional<std::pair<RuntimeCore::SelectionPoint, std::string>> {
    if (first) {
      for (std::uint32_t i = n; i < *list_node; ++i) {
        if (text_of_root(i)) return std::pair{RuntimeCore::SelectionPoint{i}, *rt.arena_.nodes[i].path};
      }
    } else {
      std::uint32_t after = *list_node + 1;
      while (after < stop && inside(rt.arena_.nodes, after, *list_node)) ++after;
      for (std::uint32_t i = stop; i > after; --i) {
        if (text_of_root(i - 1)) return std::pair{RuntimeCore::SelectionPoint{i - 1}, *rt.arena_.nodes[i - 1].path};
      }
    }
    for (std::size_t k = 0; k < rows; ++k) {
      const std::size_t row = first ? k : rows - 1 - k;
      const auto& list = rt.virtual_rows_.virtual_lists[*slot].second;
      const std::string row_path = list_key + "/" + list.keys()[row];
      if (mounted_row(list, row)) {
        std::optional<std::uint32_t> found;
        for (std::uint32_t i = *list_node + 1; i < stop && inside(rt.arena_.nodes, i, *list_node); ++i) {
          if (!rt.arena_.nodes[i].path || (*rt.arena_.nodes[i].path != row_path && !below(*rt.arena_.nodes[i].path, row_path)) || !text_of_root(i)) continue;
          found = i;
          if (first) break;
        }
        if (found) return std::pair{RuntimeCore::SelectionPoint{*found}, *rt.arena_.nodes[*found].path};
        continue;
      }
      vs::Texts texts;
      vs::Formatters formatters;
      SelectionSteps::collect_offscreen_row(rt, *slot, row, texts, formatters);
      std::optional<std::string> path;
      for (const auto& t : texts) {
        if (root && t->root != root) continue;
        path = t->full_path;
        if (first) break;
      }
      if (!path) continue;
      SelectionSteps::hold_row(rt, list_key, row);
      const auto p = SelectionSteps::resolve_point(rt, *path, std::nullopt);
      if (!p) return std::nullopt;
      return std::pair{*p, *path};
    }
    return std::nullopt;
  };
  const auto from = end_at(true);
  const auto to = from ? end_at(false) : std::nullopt;
  if (!from || !to) return false;
  // Holding the second row may have moved the first's piece: both are found again.
  const auto p = SelectionSteps::resolve_point(rt, from->second, std::nullopt);
  const auto q = SelectionSteps::resolve_point(rt, to->second, std::nullopt);
  if (!p || !q) return false;
  SelectionSteps::select_points(rt, *p, *q, from->second, to->second);
  return true;
}

bool SelectionSteps::select_in_virtual_rows(RuntimeCore& rt, const SelectionRequest& request) {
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
  for (std::size_t slot = 0; slot < rt.virtual_rows_.virtual_lists.size(); ++slot) {
    if (!SelectionSteps::list_takes_selection(rt, slot)) continue;
    const std::string list_key = rt.virtual_rows_.virtual_lists[slot].first;
    std::vector<std::uint64_t> rows;
    {
      const auto& list = rt.virtual_rows_.virtual_lists[slot].second;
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
      SelectionSteps::collect_offscreen_row(rt, slot, row, texts, formatters);
      const std::string row_key = rt.virtual_rows_.virtual_lists[slot].second.keys()[row];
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
        SelectionSteps::hold_row(rt, list_key, row);
        const auto p = SelectionSteps::resolve_point(rt, first_path, std::nullopt);
        const auto q = SelectionSteps::resolve_point(rt, last_path, std::nullopt);
        if (!p || !q) return true;
        SelectionSteps::select_points(rt, *p, *q, first_path, last_path);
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
      SelectionSteps::hold_row(rt, list_key, row);
      const auto p = SelectionSteps::resolve_point(rt, path, std::nullopt);
      if (!p) return true;
      rt.selection_.selection.anchor_end = SelectionSteps::virtual_end_at(rt, *p, s);
      rt.selection_.selection.anchor_path = path;
      rt.selection_.selection.anchor_text = copied;
      rt.selection_.selection.anchor_offset = s;
      rt.selection_.selection.focus_offset = std::max(s, e);
      rt.selection_.selection.anchor_unit = {s, rt.selection_.selection.focus_offset};
      rt.selection_.selection.unit = selectable::SelectionUnit::Char;
      rt.selection_.selection.selecting = false;
      rt.selection_.selection.focus_path.reset();
      rt.selection_.selection.focus_end.reset();
      rt.selection_.selection.anchor_row_end = !p->node;
      rt.selection_.selection.focus_row_end = false;
      SelectionSteps::note_selection(rt);
      return true;
    }
  }
  return false;
}

void SelectionSteps::hold_selection_rows(RuntimeCore& rt) {
  // An end resolves to a node of the arena or to a held row's text, whether or not its row-end
  // flag has caught up with a row that just left the window.
  const auto resolves = [&](const std::optional<std::string>& path,
                            const std::optional<selectable::virtual_selection::VirtualEnd>& end) {
    return path && (std::any_of(rt.arena_.nodes.begin(), rt.arena_.nodes.end(), [&](const types::Node& n) { return n.path && *n.path == *path; }) ||
                    SelectionSteps::resolve_point(rt, *path, end).has_value());
  };
  const bool resolved =
      (resolves(rt.selection_.selection.anchor_path, rt.selection_.selection.anchor_end) || (rt.selection_.selection.anchor_path && rt.selection_.selection.anchor_row_end)) &&
      (!rt.selection_.selection.focus_path || resolves(rt.selection_.selection.focus_path, rt.selection_.selection.focus_end) || rt.selection_.selection.focus_row_end);
  for (auto& [list_path, list] : rt.virtual_rows_.virtual_lists) {
    list.selection_rows.clear();
    if (!resolved) continue;
    for (const std::optional<std::string>* end : {&rt.selection_.selection.anchor_path, &rt.selection_.selection.focus_path}) {
      if (!*end || !below(**end, list_path)) continue;
      const std::string_view rest = std::string_view(**end).substr(list_path.size() + 1);
      const std::string row(rest.substr(0, rest.find('/')));
      if (list.has(row) && std::find(list.selection_rows.begin(), list.selection_rows.end(), row) == list.selection_rows.end()) {
        list.selection_rows.push_back(row);
      }
    }
  }
  SelectionSteps::hold_virtual_ends(rt, resolved);
}

}  // namespace kivra::runtime
