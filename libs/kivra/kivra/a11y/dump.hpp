#pragma once
// A tree update as one JSON value for tooling and tests: a nested object per node with short
// keys, plain-word states and actions, coordinates to one decimal. Written with sorted keys, the
// text is the same from run to run.

#include "base/json_fwd.hpp"
#include "kivra/a11y/tree.hpp"

namespace kivra::a11y::dump {

// Null when the root is not in the update.
base::json::Value json(const TreeUpdate& update, bool include_text_runs);

}  // namespace kivra::a11y::dump
