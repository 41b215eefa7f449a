#pragma once
// Start-up's step for the capture capsule: its overlays with the shell's ink overlay and sink,
// its commands through the listener, and the overlay group that follows the capture setting.

#include "kivra_ui/capture_capsule/overlay.hpp"
#include "desktop_shell/startup/pump.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "recognition/requests.hpp"

namespace tavrin::desktop_shell::inline overlays {

// How the capsule's capture requests reach the listener; a refused one leaves a warning.
std::function<base::Result<void>(const capture_host::CaptureRequest&)> capsule_capture_link(
    base::Sender<recognition::ListenerRequest> listener);

// Main thread, once, before the event loop runs. The capsule and its ink overlay share
// `pen_and_ink` with the listener's capture host.
kivra_ui::capture_capsule::CaptureCapsule start_capture_capsule(kivra::app::App& app, const ShellHandle& shell,
                                                                std::shared_ptr<capture_host::PenAndInk> pen_and_ink);

// The capsule's three overlays, which stay out of captures unless the setting was on at start.
OverlayCaptureGroup capture_overlays(const kivra_ui::capture_capsule::CaptureCapsule& capsule);

}  // namespace tavrin::desktop_shell::overlays
