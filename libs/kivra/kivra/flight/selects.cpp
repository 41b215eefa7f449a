#include "kivra/flight/selects.hpp"

#include <utility>

namespace kivra::flight {

namespace {
// Takes the last component off `text`; `more` is cleared once the first one has been taken.
std::string_view take_last(std::string_view& text, bool& more) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    more = false;
    return std::exchange(text, std::string_view{});
  }
  const std::string_view last = text.substr(slash + 1);
  text = text.substr(0, slash);
  return last;
}

bool ends_with_key(std::string_view text, std::string_view key) {
  return text.size() > key.size() && text.ends_with(key) && text[text.size() - key.size() - 1] == '/';
}

// Whether the components of `query` match those of `path` from the back, the path's index
// components passed over; nothing is allocated.
bool ancestors_match(std::string_view query, std::string_view path) {
  bool query_left = true;
  bool path_left = true;
  while (query_left) {
    const std::string_view wanted = take_last(query, query_left);
    std::string_view found;
    do {
      if (!path_left) return false;
      found = take_last(path, path_left);
    } while (!found.empty() && found.front() == '#');
    if (found != wanted) return false;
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
