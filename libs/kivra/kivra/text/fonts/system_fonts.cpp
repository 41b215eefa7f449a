#include "kivra/text/fonts/system_fonts.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include <fontconfig/fontconfig.h>

#include "base/unicode_text.hpp"

namespace kivra::text::fonts {

namespace {

namespace fs = std::filesystem;

bool is_font_file(std::string_view lowered) {
  for (std::string_view suffix : {".ttf", ".otf", ".ttc", ".otc"}) {
    if (lowered.ends_with(suffix)) return true;
  }
  return false;
}

constexpr std::string_view SYSTEM_STEMS[] = {
    "sfnsttf", "sfnsitalic", "applesymbols", "sfnssymbols", "menlo", "applecoloremoji",
    // Debian's files for the same roles: UI, symbols, mono, emoji.
    "notosans-regularttf", "dejavusansttf", "notosanssymbols-regularttf",
    "notosanssymbols2-regularttf", "dejavusansmonottf", "notosansmono-regularttf",
    "notocoloremojittf"};
constexpr std::string_view SYSTEM_FAMILIES[] = {
    "System Font", ".SF NS", "Apple Symbols", ".SF NS Symbols", "Menlo", "Apple Color Emoji",
    "Noto Sans", "DejaVu Sans", "Noto Sans Symbols", "Noto Sans Symbols 2", "DejaVu Sans Mono",
    "Noto Color Emoji"};
constexpr std::string_view MONO_STEMS[] = {"sfnsmono", "menlo", "dejavusansmonottf",
                                           "notosansmono-regularttf"};
constexpr std::string_view MONO_FAMILIES[] = {".SF NS Mono", "Menlo", "DejaVu Sans Mono",
                                              "Noto Sans Mono"};
// Hiragino's Japanese file names appear both composed and decomposed (as HFS+ stores them).
constexpr std::string_view CJK_STEMS[] = {
    "notosanscjk", "notosanssc", "notosansjp", "notosanstc", "notosanshk", "notosanskr",
    "sourcehansans", "notoserifcjk", "sourcehanserif", "pingfang", "hiragino",
    "ヒラギノ角ゴシックw3", "ヒラギノ角ゴシックw6",
    "ヒラキ\u3099ノ角コ\u3099シックw3", "ヒラキ\u3099ノ角コ\u3099シックw6",
    "applesdgothicneo", "msyh", "yugoth", "meiryo", "malgun", "msjh", "wqy", "wenquanyi",
    "droidsansfallback", "sarasa", "lxgw", "ukai", "uming", "simsun", "applegothic"};

constexpr std::string_view HANI[] = {"PingFang SC", "Microsoft YaHei", "CJK SC", "Noto Sans SC",
                                     "Source Han Sans SC", "Hiragino Sans GB"};
constexpr std::string_view JA[] = {"Hiragino Sans", "Hiragino Kaku Gothic", "ヒラギノ角ゴ", "Yu Gothic",
                                   "Meiryo", "CJK JP", "Noto Sans JP", "Source Han Sans JP"};
constexpr std::string_view KO[] = {"SD Gothic", "Malgun", "CJK KR", "Noto Sans KR", " KR",
                                   "AppleGothic", "Nanum"};
constexpr std::string_view TW[] = {"PingFang TC", "Microsoft JhengHei", "CJK TC", "Noto Sans TC",
                                   "Source Han Sans TC"};
constexpr std::string_view HK[] = {"PingFang HK", "CJK HK", "Noto Sans HK", "Source Han Sans HC",
                                   "PingFang TC", "Microsoft JhengHei", "CJK TC", "Noto Sans TC"};
constexpr std::string_view GB[] = {" GB"};
constexpr CjkRow CJK_ROWS[] = {
    {"Hani", "", HANI, {}},  {"Hani", "ja", JA, GB},  {"Hani", "ko", KO, {}},
    {"Hani", "zh-TW", TW, {}}, {"Hani", "zh-HK", HK, {}}, {"Hani", "zh-MO", HK, {}},
    {"Hira", "", JA, GB},    {"Kana", "", JA, GB},    {"Hang", "", KO, {}},
    {"Bopo", "", TW, {}},
};

bool contains_any(std::string_view name, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return name.find(part) != std::string_view::npos; });
}

}  // namespace

std::string font_key(std::string_view file_name) {
  std::string key;
  for (char c : file_name) {
    if (c == ' ' || c == '.') continue;
    key += base::unicode::ascii_lower(c);
  }
  return key;
}

SystemFontIndex build_index(std::span<const std::string> roots) {
  SystemFontIndex index;
  std::vector<fs::path> stack(roots.begin(), roots.end());
  std::set<fs::path> read;
  std::set<std::string> keys;
  while (!stack.empty()) {
    const fs::path folder = stack.back();
    stack.pop_back();
    if (index.folders_read >= MAX_FOLDERS) continue;
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error || !read.insert(real).second) continue;
    fs::directory_iterator it(real, error);
    if (error) continue;
    ++index.folders_read;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path& path = it->path();
      if (it->is_directory(error)) {
        stack.push_back(path);
        continue;
      }
      const std::string lowered = base::unicode::ascii_lower(path.filename().string());
      if (!is_font_file(lowered)) continue;
      std::string key = font_key(path.filename().string());
      if (keys.insert(key).second) index.entries.push_back({std::move(key), path.string()});
    }
  }
  return index;
}

std::vector<std::string> font_roots(std::optional<std::string> config_file) {
  std::vector<std::string> roots;
  FcConfig* config = nullptr;
  if (config_file) {
    config = FcConfigCreate();
    if (config && !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(config_file->c_str()), FcFalse)) {
      FcConfigDestroy(config);
      config = nullptr;
    }
  } else {
    config = FcInitLoadConfig();
  }
  if (config) {
    // The <dir> entries; FcConfigGetConfigDirs answers only folders scanned into a built set.
    if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
      while (FcChar8* dir = FcStrListNext(dirs)) roots.emplace_back(reinterpret_cast<const char*>(dir));
      FcStrListDone(dirs);
    }
    FcConfigDestroy(config);
  }
  if (roots.empty()) {
    roots = {"/usr/share/fonts", "/usr/local/share/fonts"};
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
      roots.push_back(std::string(data) + "/fonts");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
      roots.push_back(std::string(home) + "/.local/share/fonts");
    }
  }
  return roots;
}

namespace {
std::optional<std::vector<std::string>>& chosen_roots() {
  static std::optional<std::vector<std::string>> roots;
  return roots;
}
}  // namespace

void set_system_roots(std::vector<std::string> roots) { chosen_roots() = std::move(roots); }

const SystemFontIndex& system_index() {
  static const SystemFontIndex index = [] {
    const auto roots = chosen_roots() ? *chosen_roots() : font_roots();
    return build_index(roots);
  }();
  return index;
}

std::vector<std::string> find_files(const SystemFontIndex& index, std::span<const std::string_view> stems) {
  std::vector<std::pair<std::size_t, fs::path>> found;
  for (const IndexEntry& entry : index.entries) {
    for (std::size_t rank = 0; rank < stems.size(); ++rank) {
      if (entry.key.find(stems[rank]) != std::string::npos) {
        found.emplace_back(rank, fs::path(entry.path));
        break;
      }
    }
  }
  // fs::path compares component by component.
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [rank, path] : found) paths.push_back(path.string());
  return paths;
}

std::span<const std::string_view> system_stems() { return SYSTEM_STEMS; }
std::span<const std::string_view> mono_stems() { return MONO_STEMS; }
std::span<const std::string_view> cjk_stems() { return CJK_STEMS; }
std::span<const std::string_view> system_family_names() { return SYSTEM_FAMILIES; }
std::span<const std::string_view> mono_family_names() { return MONO_FAMILIES; }
std::span<const CjkRow> cjk_rows() { return CJK_ROWS; }

std::vector<std::string> order_candidates(std::span<const std::string> candidates,
                                          std::span<const std::string_view> prefer,
                                          std::span<const std::string_view> avoid) {
  std::vector<std::pair<std::size_t, std::size_t>> preferred;  // (first prefer entry, candidate)
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& name = candidates[i];
    std::optional<std::size_t> first;
    if (!contains_any(name, avoid)) {
      for (std::size_t p = 0; p < prefer.size() && !first; ++p) {
        if (name.find(prefer[p]) != std::string::npos) first = p;
      }
    }
    if (first) {
      preferred.emplace_back(*first, i);
    } else {
      rest.push_back(i);
    }
  }
  std::stable_sort(preferred.begin(), preferred.end());
  std::vector<std::string> out;
  for (auto [p, i] : preferred) out.push_back(candidates[i]);
  for (std::size_t i : rest) out.push_back(candidates[i]);
  return out;
}

}  // namespace kivra::text::fonts
