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
}  // namespace

bool selects(std::string_view query, std::string_view path, std::optional<std::string_view> key) {
  if (!key) return false;
  if (query == *key) return true;
  if (!ends_with_key(query, *key) || !ends_with_key(path, *key)) return false;
  const auto q = split_segments(query.substr(0, query.size() - key->size() - 1));
  const auto p = split_segments(path.substr(0, path.size() - key->size() - 1));
  // Compare from the segment nearest the key upwards, skipping the path's index segments.
  std::size_t pi = p.size();
  for (std::size_t qi = q.size(); qi-- > 0;) {
    while (pi > 0 && p[pi - 1].starts_with('#')) --pi;
    if (pi == 0 || p[pi - 1] != q[qi]) return false;
    --pi;
  }
  return true;
}

}  // namespace kivra::flight
