#pragma once
// Small user-interface preferences of a Kivra app (the widths the user dragged panels to), in one
// "prefs.json" per app: a plain value a caller opens, reads or changes, and writes back whole.
// There is no watcher and no cache: each `open` reads the file again. A reader never sees a half
// written file (a temporary sibling, synced, renamed over it); a file that does not parse is
// moved aside to "prefs.json.bad" and the app starts from empty preferences.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.hpp"

namespace kivra::prefs {

struct PrefsError {
  enum class Kind : std::uint8_t { io, encode };
  Kind kind = Kind::io;
  std::string message;
};

// Keys in plain byte order, as the file keeps them.
using Values = std::map<std::string, base::json::Value>;

// The folder an app's name becomes: blanks trimmed, characters a file name cannot hold (controls,
// quotation mark, * / : < > ? \ |) turned into "_", trailing blanks and full stops dropped;
// "app" when nothing is left.
std::string folder_name(std::string_view app);

// The map read from `path`; empty when it cannot be read, and when it does not parse (the file is
// then moved aside to `path` + ".bad", or copied there when the move fails).
Values load(const std::filesystem::path& path);

struct Prefs {
  // "prefs.json" under the base folder, then the app's folder: the base is KIVRA_PREFS_DIR when
  // set and not empty, else $XDG_CONFIG_HOME, else $HOME/.config. Never fails: without any of
  // them the value lives in memory only.
  static Prefs open(std::string_view app);

  // Writes every value; success at once without a path. A failed save leaves the old file.
  std::expected<void, PrefsError> save() const;

  // The value as T, or none when absent or of another kind (float: any JSON number).
  template <class T>
  std::optional<T> get(std::string_view key) const;
  // Stores the value and saves (float: NaN and the infinities are stored as null).
  template <class T>
  std::expected<void, PrefsError> set(std::string_view key, const T& value);
  // Removes the key without saving; the old value if there was one.
  std::optional<base::json::Value> remove(std::string_view key);

  std::optional<std::filesystem::path> path;
  Values values;
};

template <>
std::optional<float> Prefs::get<float>(std::string_view key) const;
template <>
std::expected<void, PrefsError> Prefs::set<float>(std::string_view key, const float& value);

// The component playground's panel widths: a width within half a point of its default is not
// stored (its key is removed), so the file holds only what the user changed.
struct PanelWidths {
  float sidebar = 200.0F;
  float side = 264.0F;
};
void store_panel_widths(std::string_view app, PanelWidths widths);
PanelWidths read_panel_widths(std::string_view app);

}  // namespace kivra::prefs
