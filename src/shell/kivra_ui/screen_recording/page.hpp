#pragma once
// The Screen recording page: captures on and off (refused while the capture shortcut is taken),
// the capture and replay shortcuts, the screen-recording permission, the overlays switch, how a
// capture works, and where captures are stored and how long they are kept.

#include <optional>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::screen_recording {

// The page's content, built afresh from the window state each turn.
kivra::el::El screen_recording_section(const DesktopWindowState& state, const ViewContext& context);

// The "Screen recording" switch: nothing under DisableAnnotate; a shortcut being recorded ends
// first; turning on is refused, with nothing saved, while another action holds the capture
// shortcut. A refusal or a failed save shows under the switch, or as the window's error while
// the host has not reported the capture status.
void toggle_captures(DesktopWindowState& state);

// The capture status as the host reports it; none until the host first answers the page.
struct CaptureStatus {
  std::optional<std::string> folder_error;
  std::optional<std::string> capture_error;
  bool screen_recording_allowed = false;
  bool restart_needed = false;
};
std::optional<CaptureStatus> capture_status(const DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::screen_recording
