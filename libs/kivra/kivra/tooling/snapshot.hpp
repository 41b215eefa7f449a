#pragma once
// The UI state snapshot: one JSON object that describes a window at one moment (its clock and
// display settings, every element with its geometry and state, open menus and dialogs, the
// title, a shown tooltip and the accessibility tree), for tests and tools to assert on. Objects
// are meant to be written with their keys in ascending byte order (`base::json::KeyOrder::sorted`);
// values that are not finite are written as null.

#include "base/json_fwd.hpp"
#include "kivra/tooling/reads.hpp"

namespace kivra::tooling::trace {

// One element of the listing; `video` is its player's state when one belongs to its path.
base::json::Value element_json(const reads::ElementRecord& element, const reads::PlayerState* video);
base::json::Value video_json(const reads::PlayerState& player);
// The whole snapshot at the run's time `t` (seconds).
base::json::Value snapshot(const reads::RuntimeReads& runtime, double t);

}  // namespace kivra::tooling::trace
