#pragma once
// The capture capsule's view: the pill drawn as a shell with its glow and rim, a clip window of
// the pill's outline that slides and stretches over the regions, which stay laid out in overlay
// coordinates, and the transition each region appears and leaves with.

#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_motion/transition.hpp"
#include "kivra_ui/capture_capsule/capsule.hpp"

namespace tavrin::kivra_ui::capture_capsule::view {

// What the view reads of its window besides the scene.
struct Context {
  bool dark = true;
  float scale = 1;       // device pixels per point
  bool reduced = false;  // the runtime's reduced motion
};
// The running app's appearance and reduced motion, at scale 1.
Context current_context();

// The key labels of the capture shortcut the settings last applied, modifiers first ("Ctrl",
// "Alt", "Shift", "Super"), then the key's; none before the settings are applied.
std::vector<std::string> capture_shortcut_keys();

// The pill's corner radius at `height`: half of it, at most 14.
float shell_radius(float height);

kivra::el::El build(CapsuleScene& scene, const Context& context);
// `base` made absolute at the region's rectangle, keyed by it and moving with its spring.
kivra::el::El place(kivra::el::El base, const surface::Region& region);
// How a region at `rect` enters and leaves: from the pill's centre with fade, scale and blur, or
// only a fade when `reduced`.
kivra_motion::transition::Transition region_transition(const surface::Surface& surface, const surface::Rect& rect,
                                                       bool reduced);

}  // namespace tavrin::kivra_ui::capture_capsule::view
