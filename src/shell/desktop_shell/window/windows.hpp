#pragma once
// The shell's overlay windows besides the main window and the meeting capsules (which
// kivra_ui's meeting_capsules owns): the ink overlay of screen capture. Every overlay's settings
// come from the table of kivra_ui's overlays.

#include <memory>
#include <string>

#include "capture_host/pen_and_ink.hpp"
#include "kivra/overlay/overlay.hpp"

namespace kivra::app {
class App;
}

namespace tavrin::desktop_shell::inline window {

// An overlay the shell made: its name, its size in points and whether it stays out of captures,
// with its handle.
struct ShellOverlay {
  std::string name;
  float width = 0.0F;
  float height = 0.0F;
  bool capture_excluded = false;
  kivra::overlay::OverlayHandleBase handle;
};

// The ink overlay "Tavrin ink", hosted by `app`, drawing `pen_and_ink`'s running ink.
ShellOverlay create_ink_overlay(kivra::app::App& app, bool show_overlays_in_recordings,
                                std::shared_ptr<capture_host::PenAndInk> pen_and_ink);
// The same with the setting as the running app applied it.
ShellOverlay create_ink_overlay(kivra::app::App& app, std::shared_ptr<capture_host::PenAndInk> pen_and_ink);

// Hands the capture capsule's sink to the screen-capture host through `pen_and_ink`; a second
// sink is released.
bool publish_capsule_sink(capture_host::PenAndInk& pen_and_ink, std::shared_ptr<capture_host::sink::CapsuleSink> sink);

}  // namespace tavrin::desktop_shell::window
