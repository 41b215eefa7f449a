#include "kivra/platform/prefs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "base/durable.hpp"
#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/unicode_text.hpp"

namespace kivra::prefs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSidebarKey = "playground_sidebar_w";
constexpr const char* kSideKey = "playground_side_w";

bool refused_in_name(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

std::optional<fs::path> base_folder() {
  const auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  if (auto dir = env("KIVRA_PREFS_DIR")) return fs::path(*dir);
  // Only an absolute XDG_CONFIG_HOME counts, as the XDG rules say.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && xdg->front() == '/') return fs::path(*xdg);
  if (auto home = env("HOME")) return fs::path(*home) / ".config";
  return std::nullopt;
}

void move_aside(const fs::path& path, const std::string& bytes) {
  fs::path bad = path;
  bad += ".bad";
  std::error_code error;
  fs::rename(path, bad, error);
  if (!error) return;
  if (auto fd = base::file::open(bad, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    (void)base::file::write_all(fd->get(), bytes);
  }
}

std::optional<float> as_float(const base::json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  return static_cast<float>(value.get<double>());
}

}  // namespace

std::string folder_name(std::string_view app) {
  const std::string_view trimmed = base::unicode::trim(app);
  std::string out;
  for (const auto ch : base::unicode::chars(trimmed)) {
    if (ch.valid && refused_in_name(ch.c)) {
      out += '_';
    } else {
      out.append(trimmed.substr(ch.offset, ch.length));
    }
  }
  // Trailing blanks and full stops, in any mix: a folder name cannot end in them everywhere.
  // (Nothing leads with a blank any more, so trimming both ends trims the tail.)
  for (std::size_t before = 0; before != out.size();) {
    before = out.size();
    while (!out.empty() && out.back() == '.') out.pop_back();
    out = std::string(base::unicode::trim(out));
  }
  return out.empty() ? "app" : out;
}

Values load(const fs::path& path) {
  auto bytes = base::file::read_regular_file(path);
  if (!bytes) return {};
  auto parsed = base::json::parse(*bytes);
  if (!parsed || !parsed->is_object()) {
    move_aside(path, *bytes);
    return {};
  }
  Values out;
  for (auto& [key, value] : parsed->items()) out[key] = value;
  return out;
}

Prefs Prefs::open(std::string_view app) {
  Prefs prefs;
  const auto base = base_folder();
  if (!base) return prefs;
  prefs.path = *base / folder_name(app) / "prefs.json";
  prefs.values = load(*prefs.path);
  return prefs;
}

std::expected<void, PrefsError> Prefs::save() const {
  if (!path) return {};
  base::json::Value object = base::json::Value::object();
  for (const auto& [key, value] : values) object[key] = value;
  std::string text;
  try {
    text = base::json::to_text(object, base::json::Style::pretty);
  } catch (const std::exception& e) {
    return std::unexpected(PrefsError{PrefsError::Kind::encode, e.what()});
  }
  if (auto made = base::file::create_folders(path->parent_path(), 0777); !made) {
    return std::unexpected(PrefsError{PrefsError::Kind::io, made.error().message()});
  }
  // The durable replace writes "prefs.json.<pid>.<n>.tmp" beside the file, syncs it and renames it
  // over, leaving the old file and no temporary behind on failure.
  if (auto written = base::durable::write_atomic(*path, text); !written) {
    return std::unexpected(PrefsError{PrefsError::Kind::io, written.error().message()});
  }
  return {};
}

template <>
std::optional<float> Prefs::get<float>(std::string_view key) const {
  const auto at = values.find(std::string(key));
  if (at == values.end()) return std::nullopt;
  return as_float(at->second);
}

template <>
std::expected<void, PrefsError> Prefs::set<float>(std::string_view key, const float& value) {
  values[std::string(key)] = std::isfinite(value) ? base::json::Value(static_cast<double>(value)) : base::json::Value();
  return save();
}

std::optional<base::json::Value> Prefs::remove(std::string_view key) {
  const auto at = values.find(std::string(key));
  if (at == values.end()) return std::nullopt;
  auto old = std::move(at->second);
  values.erase(at);
  return old;
}

void store_panel_widths(std::string_view app, PanelWidths widths) {
  auto prefs = Prefs::open(app);
  const auto store = [&](const char* key, float width, float standard) {
    if (std::fabs(width - standard) < 0.5F) {
      if (prefs.remove(key)) (void)prefs.save();
    } else {
      (void)prefs.set(key, width);
    }
  };
  store(kSidebarKey, widths.sidebar, PanelWidths{}.sidebar);
  store(kSideKey, widths.side, PanelWidths{}.side);
}

PanelWidths read_panel_widths(std::string_view app) {
  const auto prefs = Prefs::open(app);
  PanelWidths out;
  if (auto w = prefs.get<float>(kSidebarKey)) out.sidebar = *w;
  if (auto w = prefs.get<float>(kSideKey)) out.side = *w;
  return out;
}

}  // namespace kivra::prefs
