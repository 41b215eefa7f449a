#include "kivra/playground/tree.hpp"

#include <algorithm>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "kivra/playground/playground.hpp"

namespace kivra::playground::tree {

namespace {

std::string_view name_of(const Playground& pg, std::uint32_t id) {
  const std::optional<std::string_view> name = pg.entry_name(id);
  if (!name) base::fatal("playground entry " + std::to_string(id) + " is beyond its " + std::to_string(pg.entry_count()) + " entries");
  return *name;
}

// Whether the entry's group path is `path` or lies below it.
bool inside(std::string_view group, std::string_view path) {
  return group == path || (group.size() > path.size() && group.starts_with(path) && group[path.size()] == '/');
}

}  // namespace

std::string Row::header_key(std::uint32_t first, std::uint32_t depth) {
  if (depth == 0) return "playground-group-" + std::to_string(first);
  return "playground-group-" + std::to_string(first) + "-" + std::to_string(depth);
}

std::pair<std::string_view, std::string_view> group_of(const Playground& pg, std::uint32_t id) {
  return split(name_of(pg, id), id < pg.scene_count ? "Scenes" : "Pages");
}

std::vector<std::string_view> prefixes(const Playground& pg, std::uint32_t id) {
  const std::string_view group = group_of(pg, id).first;
  std::vector<std::string_view> out;
  for (std::size_t at = group.find('/'); at != std::string_view::npos; at = group.find('/', at + 1)) {
    out.push_back(group.substr(0, at));
  }
  out.push_back(group);
  return out;
}

bool filter_blank(const Playground& pg) { return base::unicode::trim(pg.filter.text()).empty(); }

bool matches(const Playground& pg, std::uint32_t id) {
  const std::string_view trimmed = base::unicode::trim(pg.filter.text());
  if (trimmed.empty()) return true;
  const std::string name = base::unicode::to_lower(name_of(pg, id));
  const std::string words = base::unicode::to_lower(trimmed);
  for (const std::string_view word : base::unicode::split_white_space(words)) {
    if (!word.empty() && name.find(word) == std::string::npos) return false;
  }
  return true;
}

bool is_collapsed(const Playground& pg, std::string_view path) {
  if (!filter_blank(pg)) return false;
  return std::ranges::find(pg.collapsed, path) != pg.collapsed.end();
}

std::vector<Row> build(const Playground& pg) {
  std::vector<Row> rows;
  std::vector<std::string_view> open;
  const auto first_in = [&pg](std::string_view path) -> std::uint32_t {
    for (const std::uint32_t id : pg.order) {
      if (inside(group_of(pg, id).first, path)) return id;
    }
    return 0;
  };
  for (const std::uint32_t id : pg.order) {
    if (!matches(pg, id)) continue;
    const std::vector<std::string_view> p = prefixes(pg, id);
    std::size_t j = 0;
    while (j < p.size() && j < open.size() && p[j] == open[j]) ++j;
    for (std::size_t k = j; k < p.size(); ++k) {
      const bool hidden = std::any_of(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k),
                                      [&pg](std::string_view q) { return is_collapsed(pg, q); });
      if (k == 0 || !hidden) rows.push_back(Row{Row::Group, p[k], first_in(p[k]), 0, static_cast<std::uint32_t>(k)});
    }
    if (std::ranges::none_of(p, [&pg](std::string_view q) { return is_collapsed(pg, q); })) {
      rows.push_back(Row{Row::Item, {}, 0, id, static_cast<std::uint32_t>(p.size())});
    }
    open = p;
  }
  return rows;
}

void order(const Playground& pg, const std::vector<std::uint32_t>& ids, std::size_t depth,
           const std::vector<std::string>& group_order, std::vector<std::uint32_t>& out) {
  struct Bucket {
    std::optional<std::string_view> key;
    std::vector<std::uint32_t> ids;
  };
  std::vector<Bucket> buckets;
  for (const std::uint32_t id : ids) {
    const std::vector<std::string_view> p = prefixes(pg, id);
    if (depth >= p.size()) {
      buckets.push_back(Bucket{std::nullopt, {id}});
      continue;
    }
    const auto found = std::ranges::find_if(buckets, [&](const Bucket& b) { return b.key == p[depth]; });
    if (found != buckets.end()) {
      found->ids.push_back(id);
    } else {
      buckets.push_back(Bucket{p[depth], {id}});
    }
  }
  if (depth == 0 && buckets.size() >= 2) {
    const auto rank = [&group_order](const Bucket& b) {
      if (!b.key) return group_order.size();
      const auto at = std::ranges::find(group_order, *b.key);
      return static_cast<std::size_t>(at - group_order.begin());
    };
    std::ranges::stable_sort(buckets, {}, rank);
  }
  for (const Bucket& b : buckets) {
    if (b.key) {
      order(pg, b.ids, depth + 1, group_order, out);
    } else {
      out.insert(out.end(), b.ids.begin(), b.ids.end());
    }
  }
}

std::optional<std::string_view> parent(std::string_view path) {
  const std::size_t at = path.rfind('/');
  if (at == std::string_view::npos) return std::nullopt;
  return path.substr(0, at);
}

std::vector<std::string_view> ancestors(std::optional<std::string_view> path) {
  std::vector<std::string_view> out;
  for (; path; path = parent(*path)) out.push_back(*path);
  return out;
}

std::vector<std::string_view> all_groups(const Playground& pg) {
  std::vector<std::string_view> out;
  for (const std::uint32_t id : pg.order) {
    for (const std::string_view p : prefixes(pg, id)) {
      if (std::ranges::find(out, p) == out.end()) out.push_back(p);
    }
  }
  return out;
}

std::optional<std::uint32_t> first_entry(const Playground& pg) {
  for (const Row& row : build(pg)) {
    if (row.kind == Row::Item) return row.entry;
  }
  return std::nullopt;
}

void keep_cursor_visible(Playground& pg) {
  if (!pg.open) return;
  std::vector<std::string_view> paths;
  if (pg.focused_header) {
    paths = ancestors(parent(*pg.focused_header));
    std::ranges::reverse(paths);
  } else {
    if (pg.current >= pg.entry_count()) return;
    paths = prefixes(pg, pg.current);
  }
  for (const std::string_view p : paths) {
    if (is_collapsed(pg, p)) {
      pg.focused_header = std::string(p);
      return;
    }
  }
}

void reveal(Playground& pg, std::uint32_t id) {
  pg.focused_header.reset();
  if (id >= pg.entry_count()) return;
  const std::vector<std::string_view> p = prefixes(pg, id);
  const std::size_t before = pg.collapsed.size();
  std::erase_if(pg.collapsed, [&p](const std::string& c) { return std::ranges::find(p, c) != p.end(); });
  if (pg.collapsed.size() == before || !pg.save_collapsed) return;
  pg.save_collapsed(pg.saved_groups());
}

}  // namespace kivra::playground::tree
