#pragma once
// Whether a query names a keyed element: by its key alone, or by the key with the nearest keyed
// path segments above it. Index segments ("#2") of the path are passed over, so a query need
// not know where in a list the element sits.

#include <optional>
#include <string_view>

namespace kivra::flight {

bool selects(std::string_view query, std::string_view path, std::optional<std::string_view> key);
// The same test for an element of name `key` under the element at `parent_path`, whose own path
// is not known yet.
bool selects_under(std::string_view query, std::string_view parent_path, std::optional<std::string_view> key);

}  // namespace kivra::flight
