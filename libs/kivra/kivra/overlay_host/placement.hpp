#pragma once
// Overlay placement without a panel: which monitor a placement chooses, where an edge layout or a
// placement mode puts the window on it, in physical pixels of the global screen space, and the
// content size a placement resolves to.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kivra/overlay/placement.hpp"
#include "kivra/window/any_host.hpp"

namespace kivra::overlay::placement {

// The index of the chosen monitor in `monitors`: the placement's screen when connected, else the
// primary one, else the first; none for an empty list.
std::optional<std::size_t> monitor(const std::vector<window::Monitor>& monitors, std::optional<std::size_t> primary,
                                   const Placement& placement);

// The window's outer position; none without a monitor.
std::optional<std::pair<std::int32_t, std::int32_t>> position(const std::vector<window::Monitor>& monitors,
                                                              std::optional<std::size_t> primary,
                                                              const Layout& layout, const Placement& placement);

// The content size the configured size resolves to on the chosen monitor; none without one.
std::optional<std::pair<float, float>> resolved_size(const std::vector<window::Monitor>& monitors,
                                                     std::optional<std::size_t> primary, const Placement& placement,
                                                     std::pair<float, float> configured);

}  // namespace kivra::overlay::placement
