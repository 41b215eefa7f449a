#pragma once
// The shell's overlay windows besides the main window and the meeting capsules (which
// kivra_ui's meeting_capsules owns): the ink overlay of screen capture. Every overlay's settings
// come from the table of kivra_ui's overlays.

#include <memory>
#include <string>

#include "capture_host/sink/capsule_sink.hpp"
#include "kivra/overlay/overlay.hpp"

namespace tavrin::macos_kivra {

// An overlay the shell keeps until its scene lands: its name, its size in points and whether it
// stays out of captures, with a handle that has no host yet, so that its requests do nothing.
struct ShellOverlay {
  std::string name;
  float width = 0.0F;
  float height = 0.0F;
  bool capture_excluded = false;
  kivra::overlay::OverlayHandleBase handle;
};

// The ink overlay's settings, with a handle that has no host yet.
ShellOverlay create_ink_overlay(bool show_overlays_in_recordings);
// The same with the setting as the running app applied it.
ShellOverlay create_ink_overlay();

// Hands the capture capsule's sink to the screen-capture host; a second sink is released.
bool publish_capsule_sink(std::shared_ptr<capture_host::sink::CapsuleSink> sink);

}  // namespace tavrin::macos_kivra
