#include "kivra/flight/selects.hpp"

#include <vector>

namespace kivra::flight {

namespace {
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

bool ends_with_key(std::string_view text, std::string_view key) {
  return text.size() > key.size() && text.ends_with(key) && text[text.size() - key.size() - 1] == '/';
}

// Whether the components of `query` match those of `path` from the back, the path's index
// components passed over.
bool ancestors_match(std::string_view query, std::string_view path) {
  const auto q = split_segments(query);
  const auto p = split_segments(path);
  std::size_t pi = p.size();
  for (std::size_t qi = q.size(); qi-- > 0;) {
    while (pi > 0 && p[pi - 1].starts_with('#')) --pi;
    if (pi == 0 || p[pi - 1] != q[qi]) return false;
    --pi;
  }
  return true;
}
}  // namespace

bool selects(std::string_view query, std::string_view path, std::optional<std::string_view> key) {
  if (!key) return false;
  if (query == *key) return true;
  if (!ends_with_key(query, *key) || !ends_with_key(path, *key)) return false;
  return ancestors_match(query.substr(0, query.size() - key->size() - 1), path.substr(0, path.size() - key->size() - 1));
}

bool selects_under(std::string_view query, std::string_view parent_path, std::optional<std::string_view> key) {
  if (!key) return false;
  if (query == *key) return true;
  if (!ends_with_key(query, *key)) return false;
  return ancestors_match(query.substr(0, query.size() - key->size() - 1), parent_path);
}

}  // namespace kivra::flight
