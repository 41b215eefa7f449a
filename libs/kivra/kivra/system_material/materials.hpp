#pragma once
// System materials: the platform's translucent effect views (glass, vibrancy) kept under a
// window's GPU frame and moved, shaped, shown and hidden in step with the frames it presents, so
// that a material shows wherever paint left its region transparent. `Materials` keeps the views'
// slots over a small `Views` interface; Linux desktops have no such views, so there the window's
// `Materials` has none, never activates and presents every frame plainly.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivra/render/system_material.hpp"

namespace kivra::system_material {

// One material region of a frame, in window pixels (origin at the top left, y downwards).
struct MaterialDraw {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  std::uint64_t id = 0;  // the same region from frame to frame
  float radius = 0.0F;   // pixels
  float opacity = 1.0F;
  bool classic = false;     // the classic vibrancy view even where glass exists
  bool continuous = false;  // continuous (squircle) corners instead of circular ones
};

inline constexpr std::size_t kMostRegions = 4;

enum class Kind : std::uint8_t { Glass, Classic };

// A view's frame in points.
struct Frame {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// The platform's effect views, made and shaped on the main thread.
class Views {
 public:
  virtual ~Views() = default;
  // Whether the glass view exists on this system.
  virtual bool has_glass() const = 0;
  // A new hidden view of the kind under the frame, or none when its class is missing.
  virtual std::optional<std::uint64_t> create(Kind kind) = 0;
  virtual void set_alpha(std::uint64_t view, double alpha) = 0;
  virtual void set_shape(std::uint64_t view, const Frame& frame, double radius, bool continuous) = 0;
  virtual void destroy(std::uint64_t view) = 0;
};

// One effect view a window keeps.
struct Slot {
  bool in_use = false;  // this frame
  std::uint64_t id = 0;  // of the region it last showed
  bool shown = false;
  double alpha = 0.0;
  std::optional<Frame> frame;  // last set; none before the first
  double radius = 0.0;
  std::optional<bool> continuous;
  std::uint64_t view = 0;
  Kind kind = Kind::Glass;
};

class Materials {
 public:
  // `views` is none where the platform has no material views.
  explicit Materials(std::unique_ptr<Views> views, Mode mode = mode_from_env());

  // Once a frame before it is presented: whether materials were just activated (the window then
  // starts a fresh frame). They activate while the window allows them and the frame has regions,
  // and fall back when a frame has none.
  bool update(bool allowed, bool has_regions);
  // Brings the views in step with the frame's regions (the first four) at its pixel scale.
  void sync(std::span<const MaterialDraw> regions, float scale);
  // Whether the window may present without the views: nothing active and nothing shown.
  bool presents_plainly() const;

  bool active() const { return active_; }
  const std::vector<Slot>& slots() const { return slots_; }

 private:
  std::unique_ptr<Views> views_;
  Mode mode_;
  bool active_ = false;
  std::vector<Slot> slots_;
};

// This platform's views: none on Linux.
std::unique_ptr<Views> platform_views();

}  // namespace kivra::system_material
