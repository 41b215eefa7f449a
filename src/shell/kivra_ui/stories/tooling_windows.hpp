#pragma once
// The app's overlays as further windows of its tooling runs, after "main": what each shows is
// played on the run's clock as the running app would send it.

#include "kivra/window/spec.hpp"

namespace tavrin::kivra_ui::inline stories {

// "meeting": a Zoom call offered at 0.25 s. "meeting-recording": a recording shown at 0.25 s whose
// transcript turns arrive at 1.5, 3 and 4.5 s. "capture": the capsule opened recording at 0.25 s,
// stopped (processing) at 3 s and copied at 4 s. "screenshot-thumbnail": a saved shot's card shown
// at 0.25 s, which closes by itself five seconds on. "screenshot-editor": the editor opened on a
// shot at 0.25 s and closed at 3 s.
kivra::windows::SpecList meeting_and_capture_windows();

}  // namespace tavrin::kivra_ui::stories
