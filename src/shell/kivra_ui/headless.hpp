#pragma once
// The desktop application run headless with the tooling's arguments: the window, a preview scene
// or a story on its own stage, its frames painted as the running window paints them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/report.hpp"
#include "kivra/app/paint_frame.hpp"
#include "kivra/app/scene.hpp"
#include "kivra/window/spec.hpp"

namespace tavrin::kivra_ui {
// What the desktop window draws after its content (the Sounds dialog's miniature HUD), handed
// down by the program, which sees the painter.
struct HeadlessPaint {
  void (*hook)(kivra::app::SceneState&, const kivra::app::PaintFrame&) = nullptr;
  std::uint64_t (*stamp)(kivra::app::SceneState&) = nullptr;
  // Whether its picture follows from the state alone (kivra::app::MainWindow::paint_keeps_nothing).
  bool keeps_nothing = false;
  // The dictation HUD's window of the tooling runs ("hud"); none lists no HUD.
  std::unique_ptr<kivra::windows::AnyWindowSpec> (*hud_window)() = nullptr;
};

// Builds the desktop application for a headless render with the given tooling arguments and
// runs it to its end; its frames are painted as the running window's are. Its overlays follow the
// main window as windows of their own: "hud", "meeting", "meeting-recording" and "capture".
base::Result<void> run_headless_app(std::vector<std::string> kivra_args, HeadlessPaint paint = {});
}  // namespace tavrin::kivra_ui
