#pragma once
// The main window's paint step: while the Sounds dialog plays a preview, the miniature HUD's last
// frame is drawn into the dialog's mock screen, over the window's content.

#include <cstdint>

#include "kivra/app/paint_frame.hpp"
#include "kivra/app/scene.hpp"

namespace tavrin::desktop_shell::inline overlays {

void paint_sound_set_preview(kivra::app::SceneState& scene, const kivra::app::PaintFrame& frame);
// 0 without a miniature to draw, else a number that moves with the miniature's clock.
std::uint64_t sound_set_preview_stamp(kivra::app::SceneState& scene);

}  // namespace tavrin::desktop_shell::overlays
