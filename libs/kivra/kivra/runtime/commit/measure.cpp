// Virtual lists at build time: the measure walk visits the branches of the view that hold a
// virtual list, brings each list's record up to date (viewport, estimate, paddings, keys, anchor,
// window and spacers) and mounts only the rows of its window. After layout, the measured heights
// of the mounted rows go back into the lists, and a list whose rows leave part of its viewport
// uncovered asks the rebuild for one more pass.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/panic.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/virtual_list.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/input/key_diagnostics.hpp"
#include "kivra/memo/cache.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/selectable/virtual_selection.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

namespace {

using kivra_layout::style::Length;
using kivra_layout::style::Side;
using kivra_layout::style::Unit;

// What a scroll viewport tells its direct children.
struct ScrollParent {
  std::string_view path;
  std::uint8_t kind = 2;  // 0 scrolls, 1 pinned to its bottom, 2 no scroll viewport
  float offered = 0.0F;
};

std::string child_path(std::string_view parent, const el::El& e, std::size_t index) {
  std::string path(parent);
  if (!path.empty()) path.push_back('/');
  if (e.key_text) {
    path.append(*e.key_text);
    return path;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
  path.push_back('#');
  path.append(digits, end);
  return path;
}

Length padding_of(const kivra_layout::style::CompactStyle& style, Side side) {
  if (const kivra_layout::style::Style* full = style.boxed()) {
    return side == Side::Top ? full->padding.top : full->padding.bottom;
  }
  return style.padding[side];
}

// Replaces repeated keys by "{key}#dup{n}" with the smallest n that names no other key; gives
// (position, key before repair) per replaced key.
std::vector<std::pair<std::size_t, std::string>> make_unique(std::vector<std::string>& keys) {
  std::vector<std::pair<std::size_t, std::string>> replaced;
  std::unordered_set<std::string> all(keys.begin(), keys.end());
  if (all.size() == keys.size()) return replaced;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (seen.insert(keys[i]).second) continue;
    std::string candidate;
    for (std::size_t n = 1;; ++n) {
      candidate = keys[i] + "#dup" + std::to_string(n);
      if (!all.contains(candidate)) break;
    }
    replaced.emplace_back(i, std::move(keys[i]));
    keys[i] = std::move(candidate);
    all.insert(keys[i]);
    seen.insert(keys[i]);
  }
  return replaced;
}

// One pass's walk over the view: the runtime's lists, scroll states and old nodes, and what the
// pass collects (departed rows, offscreen inputs). The commit step that runs it hands in the
// records it writes.
struct Walk {
  RuntimeCore& rt;
  records::VirtualRows& virtual_rows;
  records::Focus& focus;
  records::Scrolling& scrolling;
  bool repeat = false;  // a pass after the first of the turn
  bool last = false;    // the ninth pass or later: every row is mounted
  const el::El* root = nullptr;  // the root's own segment is left out of every path

  el::virtual_list::VirtualList& list_at(std::string_view path);
  void report(std::vector<input::key_diagnostics::Duplicate> duplicates);
  std::optional<std::uint32_t> old_node(std::string_view path) const;
  void walk(el::El& e, std::string_view parent_path, std::size_t index, const ScrollParent* parent, float offered,
            bool skip, const std::optional<std::string>& selection_root);
  void measure_list(el::El& e, const std::string& path, const ScrollParent* parent, bool skip,
                    const std::optional<std::string>& selection_root);
  el::El build_row(const el::virtual_rows::RowSource& source, std::string_view list_path,
                   const el::virtual_list::VirtualList& list, std::size_t index);
  void collect_inputs(const el::El& e, std::string_view parent_path, std::size_t index);
  void mount_rows(el::El& e, const std::string& path, el::virtual_list::VirtualList& list,
                  const Rc<const el::virtual_rows::RowSource>& source, bool skip,
                  const std::optional<std::string>& selection_root);
};

el::virtual_list::VirtualList& Walk::list_at(std::string_view path) {
  auto& virtual_lists = virtual_rows.virtual_lists;
  const auto found = std::ranges::find_if(virtual_lists, [&](const auto& entry) { return entry.first == path; });
  if (found != virtual_lists.end()) return found->second;
  return virtual_lists.emplace_back(std::string(path), el::virtual_list::VirtualList{}).second;
}

void Walk::report(std::vector<input::key_diagnostics::Duplicate> duplicates) {
  if (duplicates.empty()) return;
  if (rt.commit().key_diagnostics_sink) {
    for (input::key_diagnostics::Duplicate& d : duplicates) virtual_rows.row_key_messages.push_back(std::move(d.message));
  } else {
    input::key_diagnostics::warn_once(duplicates);
  }
}



std::optional<std::uint32_t> Walk::old_node(std::string_view path) const {
  const auto& nodes = rt.arena().nodes;
  const auto id = rt.arena().path_ids.find(path);
  if (id == rt.arena().path_ids.end()) return std::nullopt;
  const auto at = rt.arena().id_index.find(id->second);
  if (at != rt.arena().id_index.end() && at->second < nodes.size() && nodes[at->second].id == id->second) return at->second;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].path && *nodes[i].path == path) return i;
  }
  return std::nullopt;
}

void Walk::walk(el::El& e, std::string_view parent_path, std::size_t index, const ScrollParent* parent, float offered,
                 bool skip, const std::optional<std::string>& selection_root) {
  if (!e.needs_measure) return;
  if (e.memo_shared) e = std::move(e).expand_memo();
  skip = skip || e.selection_skip;
  const float bound = el::virtual_list::height_bound(e.style, offered);
  const std::string path = &e == root ? std::string() : child_path(parent_path, e, index);
  if ((e.virtual_word & 1U) != 0) measure_list(e, path, parent, skip, selection_root);
  const std::optional<std::string> below = e.selection_root ? std::optional<std::string>(path) : selection_root;
  const ScrollParent here{path, e.scroll_kind, bound};
  const el::virtual_list::ChildBounds bounds =
      el::virtual_list::child_bounds(e.style, e.scroll_kind != 2, e.kids, bound);
  for (std::size_t i = 0; i < e.kids.size(); ++i) {
    el::El& kid = e.kids[i];
    if (!kid.needs_measure) continue;
    walk(kid, path, i, &here, bounds.of(kid), skip, below);
  }
}

void Walk::measure_list(el::El& e, const std::string& path, const ScrollParent* parent, bool skip,
                        const std::optional<std::string>& selection_root) {
  // The declaration faults are the view's own: they stop the program with what to mend.
  if (!e.rare || !e.rare->growth_spec) {
    base::fatal("`.virtualize(..)` at " + path + " needs `.growth(GrowthSpec)` on the same element");
  }
  if (parent == nullptr || parent->kind == 2) base::fatal("virtual stack must be the direct child of a scroll viewport");
  const StepContext& step = rt.commit().step_context;

  // The viewport: pinned or not, its offset and its height.
  const std::string viewport(parent->path);
  types::ScrollState* state = nullptr;
  if (const auto id = rt.arena().path_ids.find(viewport); id != rt.arena().path_ids.end()) {
    if (const auto s = scrolling.scrolls.find(id->second); s != scrolling.scrolls.end()) state = &s->second;
  }
  bool pinned = false;
  float offset = 0.0F;
  if (step.snap && parent->kind == 1) {
    pinned = true;
    offset = state != nullptr ? static_cast<float>(state->y) : 0.0F;
  } else if (state != nullptr) {
    pinned = state->pinned;
    offset = static_cast<float>(state->y);
  } else {
    pinned = parent->kind == 1;
  }
  float viewport_height = std::isfinite(parent->offered) ? parent->offered : rt.window().height;
  if (const auto at = old_node(viewport); at && *at < rt.layout().layouts.size()) viewport_height = rt.layout().layouts[*at].size[1];
  const std::optional<std::uint32_t> own_old = old_node(path);

  el::virtual_list::VirtualList& list = list_at(path);
  list.in_build = true;
  list.set_estimate(e.row_estimate);
  list.viewport_path = viewport;
  if (!repeat) list.viewport_height = viewport_height;

  const Length top = padding_of(e.style, Side::Top);
  const Length bottom = padding_of(e.style, Side::Bottom);
  if (top.unit != Unit::Points || bottom.unit != Unit::Points) base::fatal("virtual stack padding must be in points");
  list.pad_top = top.value;
  list.pad_bottom = bottom.value;
  const float gap = el::virtual_list::gap_y(e.style);
  if (gap != list.gap) list.set_gap(gap);

  Rc<const el::virtual_rows::RowSource> source = std::move(e.rare->row_source);
  e.rare->row_source = nullptr;
  if (source && !e.kids.empty()) {
    base::fatal("`.virtual_rows(..)` at " + path + " builds its own rows; it takes no children");
  }
  states::States& state_of_rows = rt.states();
  float local = std::max(offset - list.top, 0.0F);
  list.from_row_source = static_cast<bool>(source);

  // The row keys: compared against the record before anything is collected.
  const el::RowsRevision revision = e.rare->revision;
  bool unchanged = false;
  if (source) {
    if (source->count == list.rows()) {
      unchanged = (revision.flags != 0 && list.revision.flags != 0 && revision.value == list.revision.value) ||
                  source->count == 0;
      for (std::uint64_t i = 0; !unchanged && i < source->count; ++i) {
        if (source->key(state_of_rows, i) != list.keys()[i]) break;
        if (i + 1 == source->count) unchanged = true;
      }
    }
  } else if (e.kids.size() == list.rows()) {
    unchanged = true;
    for (std::size_t i = 0; i < e.kids.size() && unchanged; ++i) {
      unchanged = e.kids[i].key_text && *e.kids[i].key_text == list.keys()[i];
    }
  }
  list.revision = el::RowsRevision{source ? revision.flags : 0U, revision.value};
  std::optional<el::virtual_list::RowAnchor> anchor;
  if (unchanged) {
    if (!pinned) {
      if (auto hit = list.row_at(local)) anchor = el::virtual_list::RowAnchor{std::move(hit->key), hit->top};
    }
  } else {
    std::vector<std::string> keys;
    if (source) {
      keys.reserve(source->count);
      for (std::uint64_t i = 0; i < source->count; ++i) keys.push_back(source->key(state_of_rows, i));
    } else {
      keys.reserve(e.kids.size());
      for (const el::El& kid : e.kids) {
        if (!kid.key_text) base::fatal("virtual rows require stable keys");
        keys.push_back(*kid.key_text);
      }
    }
    const auto replaced = make_unique(keys);
    if (!replaced.empty()) {
      std::vector<input::key_diagnostics::Duplicate> duplicates;
      for (const auto& [at, key] : replaced) {
        duplicates.push_back(input::key_diagnostics::duplicate_row(key, path));
        if (!source) e.kids[at].key_text = keys[at];
      }
      report(std::move(duplicates));
    }
    bool keep = false;
    const bool all_known =
        keys.size() == list.rows() && std::ranges::all_of(keys, [&](const std::string& k) { return list.has(k); });
    if (!all_known) {
      keep = !pinned;
    } else if (step.no_enter || step.force || step.snap || rt.window().reduced_motion) {
      if (!own_old) {
        keep = !pinned;
      } else {
        // Rows that are still moving from the last change give no steady place to keep.
        bool moving = false;
        for (std::uint32_t i = *own_old + 1; i < rt.arena().nodes.size() && !moving; ++i) {
          if (!rt.arena().nodes[i].parented() || rt.arena().nodes[i].parent != *own_old) continue;
          const el::El* then = i < rt.commit().retained_tree.nodes.size() ? &rt.commit().retained_tree.nodes[i].element() : nullptr;
          moving = then != nullptr && (then->visual.offset_x != 0.0F || then->visual.offset_y != 0.0F);
        }
        keep = !moving && !pinned;
      }
    }
    anchor = list.set_keys(std::move(keys), rt.arena().commit_count, keep, local);
  }

  // The anchor keeps its row in place: the offset follows it by as much as the rows above moved.
  list.set_anchor(std::move(anchor));
  const float delta = list.take_anchor_delta();
  local += delta;
  if (!pinned && state != nullptr && delta != 0.0F) state->shift_by_anchor(delta);
  local = std::max(local, 0.0F);

  // The window.
  const bool free_rows = source && !step.snap && !repeat;
  if (free_rows) {
    (void)list.select_around_mounted(pinned, local);
  } else {
    (void)list.select(pinned, nullptr, local);
  }
  if (last) list.mount_all();
  list.each_departing([&](const std::string& key) { virtual_rows.departed_rows.insert(path + "/" + key); });

  // The spacers stand in for the rows outside the window.
  e.style.set_pad_top(Length::points(list.pad_top + list.spacer_above()));
  e.style.set_pad_bottom(Length::points(list.pad_bottom + list.spacer_below()));

  mount_rows(e, path, list, source, skip, selection_root);
}

el::El Walk::build_row(const el::virtual_rows::RowSource& source, std::string_view list_path,
                       const el::virtual_list::VirtualList& list, std::size_t index) {
  const std::string& key = list.keys().at(index);
  el::El row;
  memo::in_virtual_row(memo::virtual_row_tag(list_path, key), [&] { row = source.build(rt.states(), index); });
  row.key_text = key;
  ++virtual_rows.rows_built;
  if (!input::key_diagnostics::clean(row)) {
    report(input::key_diagnostics::repair_at(row, std::string(list_path) + "/" + key));
  }
  return row;
}

void Walk::collect_inputs(const el::El& e, std::string_view parent_path, std::size_t index) {
  const std::string path = child_path(parent_path, e, index);
  if (e.input_record && e.input_record->editor) {
    auto& offscreen_inputs = focus.offscreen_inputs;
    const auto found = std::ranges::find_if(offscreen_inputs, [&](const auto& entry) { return entry.first == path; });
    records::Focus::OffscreenInput input{std::make_shared<const el::InputRecord>(*e.input_record),
                                      e.input ? std::make_shared<const el::InputSpec>(*e.input) : nullptr};
    if (found != offscreen_inputs.end()) {
      found->second = std::move(input);
    } else {
      offscreen_inputs.emplace_back(path, std::move(input));
    }
  }
  std::size_t i = 0;
  if (e.memo_shared) {
    for (const el::El& kid : e.memo_shared->children) collect_inputs(kid, path, i++);
  }
  for (const el::El& kid : e.kids) collect_inputs(kid, path, i++);
}

void Walk::mount_rows(el::El& e, const std::string& path, el::virtual_list::VirtualList& list,
                      const Rc<const el::virtual_rows::RowSource>& source, bool skip,
                      const std::optional<std::string>& selection_root) {
  list.selection_root = e.selection_root ? std::optional<std::string>(path) : selection_root;
  list.selection_skip = skip;
  list.row_callbacks.clear();
  list.copy_formatters.clear();
  const std::size_t start = list.start();
  const std::size_t end = list.end();
  const auto outside = [&](std::size_t i) { return i < start || i >= end; };
  std::vector<std::size_t> selection_rows;
  for (const std::string& key : list.selection_rows) {
    if (const auto at = list.index_of(key); at && outside(*at)) selection_rows.push_back(*at);
  }
  const auto collect_selection = [&](const el::El& row, std::size_t at) {
    selectable::virtual_selection::collect_virtual_row_selection(row, path, list.keys()[at], at, list.selection_root,
                                                                 skip, list.offscreen_pending, list.copy_formatters);
  };
  if (source) {
    std::vector<bool> quiet;
    quiet.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) quiet.push_back(list.mounts_quietly(i, rt.arena().commit_count));
    // The focused row, held while it is out of the window so that typing still reaches its input.
    std::optional<std::size_t> held;
    const std::optional<std::string>& focused = rt.focus().focused_path;
    if (list.focus_row && focused && focused->size() > path.size() && focused->starts_with(path) &&
        (*focused)[path.size()] == '/') {
      if (const auto at = list.index_of(*list.focus_row); at && outside(*at)) held = *at;
    }
    if (held) {
      el::El row = build_row(*source, path, list, *held);
      collect_inputs(row, path, *held);
      if (std::ranges::find(selection_rows, *held) != selection_rows.end()) collect_selection(row, *held);
    }
    for (const std::size_t at : selection_rows) {
      if (held && at == *held) continue;
      collect_selection(build_row(*source, path, list, at), at);
    }
    std::vector<el::El> rows;
    rows.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      el::El row = build_row(*source, path, list, i);
      row.mount_quietly = quiet[i - start];
      rows.push_back(std::move(row));
    }
    e.kids = std::move(rows);
    list.source = source;
    return;
  }
  list.source = nullptr;
  if (!repeat && e.focus_part && e.focus_part->tracks_selection) {
    std::optional<std::string> selected;
    for (const el::El& kid : e.kids) {
      if (kid.focus_part && kid.focus_part->selected) {
        selected = kid.key_text;
        break;
      }
    }
    if (selected != list.selected_child) {
      list.selected_child = selected;
      list.newly_selected = selected;
    }
  }
  std::vector<el::El> kept;
  kept.reserve(std::min(end, e.kids.size()) - std::min(start, end));
  for (std::size_t j = 0; j < e.kids.size(); ++j) {
    el::El& kid = e.kids[j];
    if (!outside(j)) {
      kid.mount_quietly = list.mounts_quietly(j, rt.arena().commit_count);
      kept.push_back(std::move(kid));
      continue;
    }
    collect_inputs(kid, path, j);
    if (std::ranges::find(selection_rows, j) != selection_rows.end()) collect_selection(kid, j);
    list.prebuilt.insert_or_assign(j, std::move(kid));
  }
  e.kids = std::move(kept);
}

}  // namespace

el::El CommitSteps::build_virtual_row(RuntimeCore& rt, const el::virtual_rows::RowSource& source, std::string_view list_path,
                                     const el::virtual_list::VirtualList& list, std::size_t index) {
  Walk walk{rt, rt.virtual_rows_, rt.focus_, rt.scrolling_};
  el::El row = walk.build_row(source, list_path, list, index);
  if (rt.commit_.key_diagnostics_sink) {
    for (std::string& message : rt.virtual_rows_.row_key_messages) rt.commit_.key_diagnostics_sink->push_back(std::move(message));
    rt.virtual_rows_.row_key_messages.clear();
  }
  return row;
}

void CommitSteps::collect_row_inputs(RuntimeCore& rt, const el::El& row, std::string_view list_path, std::size_t index) {
  Walk{rt, rt.virtual_rows_, rt.focus_, rt.scrolling_}.collect_inputs(row, list_path, index);
}

void CommitSteps::measure_virtuals(RuntimeCore& rt, el::El& root) {
  rt.focus_.offscreen_inputs.clear();
  rt.virtual_rows_.departed_rows.clear();
  rt.virtual_rows_.row_key_messages.clear();
  ++rt.virtual_rows_.build_pass;
  for (auto& [path, list] : rt.virtual_rows_.virtual_lists) list.in_build = false;
  if (!root.needs_measure) return;
  const bool auto_height = rt.window_.height <= 0.0F || rt.window_.content_fit;
  Walk walk{rt, rt.virtual_rows_, rt.focus_, rt.scrolling_, rt.virtual_rows_.build_pass > 1, rt.virtual_rows_.build_pass > 8, &root};
  walk.walk(root, "", 0, nullptr, auto_height ? std::numeric_limits<float>::infinity() : rt.window_.height, false, std::nullopt);
}

bool CommitSteps::record_row_heights(RuntimeCore& rt) {
  bool again = false;
  const auto by_path = [&](std::string_view path) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < rt.arena_.nodes.size() && i < rt.layout_.layouts.size(); ++i) {
      if (rt.arena_.nodes[i].path && *rt.arena_.nodes[i].path == path) return i;
    }
    return std::nullopt;
  };
  for (auto& [list_path, list] : rt.virtual_rows_.virtual_lists) {
    if (!list.in_build) continue;
    const std::optional<std::uint32_t> at = by_path(list_path);
    if (!at) continue;
    // The rows lie in list order, so each is looked for right after the one before it.
    std::size_t next = list.start();
    const std::size_t laid = std::min(rt.arena_.nodes.size(), rt.layout_.layouts.size());
    for (std::uint32_t i = *at + 1; i < laid; ++i) {
      if (!rt.arena_.nodes[i].parented() || rt.arena_.nodes[i].parent != *at) continue;
      if (!rt.arena_.nodes[i].key) base::fatal("a mounted virtual row has no key");
      if (const auto row = list.index_near(*rt.arena_.nodes[i].key, rt.arena_.nodes[i].id.value, next)) {
        list.set_height_at(*row, rt.layout_.layouts[i].size[1]);
        next = *row + 1;
      }
    }
    const std::optional<std::uint32_t> viewport = by_path(list.viewport_path);
    if (!viewport) continue;
    list.viewport_height = rt.layout_.layouts[*viewport].size[1];
    list.top = std::max(rt.layout_.layouts[*at].absolute.y0 - rt.layout_.layouts[*viewport].absolute.y0, 0.0F);
    const std::uint8_t kind =
        *viewport < rt.commit_.retained_tree.nodes.size() ? rt.commit_.retained_tree.nodes[*viewport].element().scroll_kind : std::uint8_t{2};
    types::ScrollState* state = nullptr;
    if (const auto s = rt.scrolling_.scrolls.find(rt.arena_.nodes[*viewport].id); s != rt.scrolling_.scrolls.end()) state = &s->second;
    bool pinned = false;
    double offset = 0.0;
    if (rt.commit_.step_context.snap && kind == 1) {
      pinned = true;
      offset = state != nullptr ? state->y : 0.0;
    } else if (state == nullptr) {
      pinned = kind == 1;
    } else if (state->pinned) {
      pinned = true;
      offset = state->y;
    } else {
      // Rows above the anchor that grew or shrank move the offset so that the anchored row stays.
      state->shift_by_anchor(list.take_anchor_delta());
      offset = state->y;
    }
    float local = std::max(static_cast<float>(offset) - list.top, 0.0F);
    const float bottom = list.row_end(list.end());
    bool more = false;
    if (pinned) {
      more = list.start() > 0 && std::max(bottom - list.spacer_above(), 0.0F) < list.viewport_height;
    } else {
      local = std::clamp(local, 0.0F, list.max_offset());
      if (list.start() > 0 && local < list.spacer_above() + list.pad_top) {
        more = true;
      } else if (list.end() < list.rows() && local + list.viewport_height > bottom + list.pad_top) {
        more = true;
      }
    }
    again = again || more;
  }
  return again;
}

}  // namespace kivra::runtime
