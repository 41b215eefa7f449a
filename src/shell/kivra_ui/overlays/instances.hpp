#pragma once
// The app's overlays: one constructor per overlay gives the settings its host is built with
// (name, size, screen and placement, panel options, input mode, park delay, the environment
// flags and the window hook), so that every overlay's spawn starts from the same table. The
// spawns add their scene's view and hooks with `with_scene`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "kivra/overlay_host/host.hpp"

namespace tavrin::kivra_ui::overlays {


using OverlaySettings = kivra::overlay::OverlaySettings;

// "tavrin-hud", 320 × 128 centred at the top of the primary screen; warm for 300 s after a hide.
OverlaySettings dictation_hud_overlay();
// "Tavrin live text", 560 × 44 centred at the top of the primary screen.
OverlaySettings live_text_overlay();
// "Tavrin ink", filling the primary screen, taking keys; its window is the capture host's slot 1.
// `show_overlays_in_recordings` off leaves it out of captures (as for the capture capsule and the
// capture picker); the forms without it read the running app's setting.
OverlaySettings ink_overlay(bool show_overlays_in_recordings);
OverlaySettings ink_overlay();
// "Tavrin capture", 640 × 424 under the top of the screen with the pointer; slot 0.
OverlaySettings capture_capsule_overlay(bool show_overlays_in_recordings);
OverlaySettings capture_capsule_overlay();
// "Tavrin screenshot", 272 × 200 in the bottom right of the screen with the pointer; never parked.
OverlaySettings screenshot_thumbnail_overlay();
// "Tavrin screenshot editor", filling the screen with the pointer, taking keys.
OverlaySettings screenshot_editor_overlay();
// "Tavrin capture picker", filling the primary screen; slot 2.
OverlaySettings capture_picker_overlay(bool show_overlays_in_recordings);
OverlaySettings capture_picker_overlay();
// "Tavrin screenshot picker", filling the primary screen; warm only with Labs › Screenshots on.
// Its window number goes to `number` (when given) each time its window opens.
OverlaySettings screenshot_picker_overlay(bool labs_screenshots, std::shared_ptr<std::atomic<std::uint32_t>> number = {});
// "Tavrin meeting", 420 × 64, and "Tavrin meeting recording", 640 × 48, in the top right corner of
// the primary screen (40 points down, 12 in); never parked.
OverlaySettings meeting_capsule_overlay();
OverlaySettings meeting_recording_overlay();

// The settings as the configuration of an overlay of scene `S`, for its spawn to add the view.
template <class S>
kivra::overlay::OverlayConfig<S> with_scene(OverlaySettings settings) {
  kivra::overlay::OverlayConfig<S> config;
  static_cast<OverlaySettings&>(config) = std::move(settings);
  return config;
}

}  // namespace tavrin::kivra_ui::overlays
