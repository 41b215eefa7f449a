#pragma once
// Memoised subtrees: a view wraps a part of its tree in `memo` under a key, and a later build
// reuses what the earlier one built, so that an unchanged part is neither built nor flattened again.

#include <functional>
#include <string_view>

#include "kivra/el/el.hpp"

namespace kivra::el {

// The subtree `build` makes, kept in the window's memo cache under `key`. A later build in the
// same environment reuses it without calling `build`, unless the subtree made layout reads (those
// are checked by rebuilding it). Outside a memo scope it just builds.
El memo(std::string_view key, const std::function<El()>& build);

}  // namespace kivra::el
