#pragma once
// The platform's own materials behind regions of a window (vibrancy and glass views on the Mac):
// the pure decisions a window's material state makes, kept apart from the views so that every
// platform shares them. Linux has no such views, so no surface has a material layer here.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kivra::system_material {

// How a window shows its materials, one byte in its material state.
enum class Mode : std::uint8_t {
  standard = 0,
  legacy = 1,    // the older effect view in place of the glass view
  unsynced = 2,  // views are not kept in step with the frame's presentation
  off = 3,       // no material views at all
};

// The mode a KIVRA_SYSTEM_MATERIAL value selects: trimmed, then matched exactly ("legacy",
// "unsynced", "0" or "off"); anything else, and no value, is the standard mode.
Mode mode_of(std::optional<std::string_view> value);
// The mode of this process's KIVRA_SYSTEM_MATERIAL.
Mode mode_from_env();

// The radius a material region's view is cut to: the largest of its four corner radii (never
// below 0), capped at half of the region's shorter side.
float clamp_radius(std::array<float, 4> radii, float width, float height);

// A material view the window already has, and a region the frame wants.
struct ExistingView {
  std::uint8_t kind = 0;
  bool owned = false;  // it belongs to an element
  std::uint64_t element = 0;
};
struct WantedRegion {
  std::uint8_t kind = 0;
  std::uint64_t element = 0;
};

// For each wanted region, in order, the existing view it reuses: first the view of its kind that
// belonged to the same element, then any spare view of its kind. Each view is used once; regions
// left without one get new views, and views left over are removed by the caller.
std::vector<std::optional<std::size_t>> match_views(std::span<const ExistingView> existing,
                                                    std::span<const WantedRegion> wanted);

}  // namespace kivra::system_material
