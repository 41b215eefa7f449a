#pragma once
// Finding system font files by name stem. The folders are walked once per process from the font
// directories Fontconfig's configuration names; Fontconfig's own matching and caches are not used,
// so a text system registers only the files Kivra chooses.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/gpu/process_state.hpp"

namespace kivra::text::fonts {

// The file name lower-cased, without spaces and full stops: "NotoColorEmoji.ttf" gives
// "notocoloremojittf".
std::string font_key(std::string_view file_name);

struct IndexEntry {
  std::string key;
  std::string path;
};

struct SystemFontIndex {
  std::vector<IndexEntry> entries;  // the first file found for each key
  std::size_t folders_read = 0;
};

inline constexpr std::size_t MAX_FOLDERS = 4097;

// Walks the roots, the last pushed first; a folder reached twice (through a link) is read once.
SystemFontIndex build_index(std::span<const std::string> roots);

// The font directories of a Fontconfig configuration: the given file, or the process's own
// configuration when none is given. The default folders when it names none.
std::vector<std::string> font_roots(std::optional<std::string> config_file = std::nullopt);

// Built on first use from `font_roots()`, or from the roots `set_system_roots` (in
// kivra/gpu/process_state.hpp) set before, kept for the process's life. Tests set roots of their
// own so the machine's folders are never walked.
const SystemFontIndex& system_index();

// Paths whose key contains a stem, by the first stem they contain, then by path.
std::vector<std::string> find_files(const SystemFontIndex& index, std::span<const std::string_view> stems);

// The stems of each role: the first names those of macOS, the Linux table beside them adds
// Debian's files for the same role.
std::span<const std::string_view> system_stems();
std::span<const std::string_view> mono_stems();
std::span<const std::string_view> cjk_stems();

// The families the system stems bring, in the order `system_families` keeps them.
std::span<const std::string_view> system_family_names();
std::span<const std::string_view> mono_family_names();

// One row of the CJK fallback table: a script, a locale (empty for none) and its preferences.
struct CjkRow {
  std::string_view script;
  std::string_view locale;
  std::span<const std::string_view> prefer;
  std::span<const std::string_view> avoid;
};
std::span<const CjkRow> cjk_rows();

// Candidates that contain a "prefer" entry and no "avoid" entry first, by the first "prefer" entry
// they contain, then by candidate order; then every other candidate in candidate order.
std::vector<std::string> order_candidates(std::span<const std::string> candidates,
                                          std::span<const std::string_view> prefer,
                                          std::span<const std::string_view> avoid);

}  // namespace kivra::text::fonts
