#pragma once
// The glides that move scroll offsets toward a target, for the scroll step and its callers.

#include <cstdint>

namespace kivra::runtime::types {
struct ScrollState;
}

namespace kivra::runtime::scroll_offset {
// One step of a spring glide of `offset` toward `target` after `dt` seconds; answers whether it
// still glides. A glide within 0.1 point and 4 points per second lands on its target.
bool glide_axis(double& offset, std::uint8_t& active, float& velocity, float duration, float bounce, double target,
                float dt);
}  // namespace kivra::runtime::scroll_offset

namespace kivra::runtime::scroll_bottom {
// One step of the bottom glide toward `bottom_target`, or the maximum without one.
bool glide(types::ScrollState& state, float dt);
}  // namespace kivra::runtime::scroll_bottom
