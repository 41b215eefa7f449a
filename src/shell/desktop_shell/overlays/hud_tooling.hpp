#pragma once
// The dictation HUD as the "hud" window of the tooling's runs: its scene fed a placement demo's
// messages on the run's clock, and its capsule drawn by the HUD's painter stepped on that clock.

#include <memory>

#include "kivra/window/spec.hpp"

namespace tavrin::desktop_shell::inline overlays {

std::unique_ptr<kivra::windows::AnyWindowSpec> hud_tooling_window();

}  // namespace tavrin::desktop_shell::overlays
