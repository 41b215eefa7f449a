#pragma once
// The playground's entries as one tree of named groups: the display order made once, the rows
// the sidebar shows for the filter and the collapsed groups, and the small operations on group
// paths that the sidebar, the list keys and the request step share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::playground {
struct Playground;
}

namespace kivra::playground::tree {

struct Row {
  enum Kind : std::uint8_t { Group, Item };
  Kind kind = Item;
  std::string_view path;     // Group: the group path
  std::uint32_t first = 0;   // Group: the first entry of the whole order inside it
  std::uint32_t entry = 0;   // Item
  std::uint32_t depth = 0;
  // "playground-group-{first}" at depth 0, "playground-group-{first}-{depth}" below.
  static std::string header_key(std::uint32_t first, std::uint32_t depth);
  friend bool operator==(const Row&, const Row&) = default;
};

// `split` of the entry's name with "Scenes" or "Pages" as default; an id beyond the entries
// stops the program.
std::pair<std::string_view, std::string_view> group_of(const Playground& pg, std::uint32_t id);
std::vector<Row> build(const Playground& pg);
// Appends `ids` to `out` in display order: grouped by their prefix at `depth`, the top-level
// groups in `group_order` first.
void order(const Playground& pg, const std::vector<std::uint32_t>& ids, std::size_t depth,
           const std::vector<std::string>& group_order, std::vector<std::uint32_t>& out);
bool matches(const Playground& pg, std::uint32_t id);
bool is_collapsed(const Playground& pg, std::string_view path);
// The entry's group prefixes, outermost first; an id beyond the entries stops the program.
std::vector<std::string_view> prefixes(const Playground& pg, std::uint32_t id);
std::optional<std::string_view> parent(std::string_view path);
std::vector<std::string_view> ancestors(std::optional<std::string_view> path);
std::vector<std::string_view> all_groups(const Playground& pg);
std::optional<std::uint32_t> first_entry(const Playground& pg);
void keep_cursor_visible(Playground& pg);
// Clears the header cursor and expands the groups that hold the entry, saving once when they
// changed.
void reveal(Playground& pg, std::uint32_t id);
// Whether the trimmed filter text is empty.
bool filter_blank(const Playground& pg);

}  // namespace kivra::playground::tree
