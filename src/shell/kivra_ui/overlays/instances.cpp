#include "kivra_ui/overlays/instances.hpp"

#include "app_settings/apply.hpp"
#include "capture_host/capture_host.hpp"

namespace tavrin::kivra_ui::overlays {


namespace {

namespace placement = kivra::overlay::placement;
using namespace std::chrono_literals;

constexpr kivra::overlay::InputMode kLegacy = 0;
constexpr kivra::overlay::InputMode kNone = 1;
constexpr kivra::overlay::InputMode kRegions = 2;
constexpr kivra::overlay::InputMode kAll = 3;

// What every overlay shares: nothing follows the pointer or is reserved, the first environment
// flag is on and the second off, and the level is the overlay level plus `level_offset`.
OverlaySettings base(const char* name, float width, float height, placement::Screen screen) {
  OverlaySettings s;
  s.name = name;
  s.width = width;
  s.height = height;
  s.placement.screen = screen;
  s.env_first = true;
  return s;
}

// The edge layout: aligned (0 left, 1 centre, 2 right), at the top or the bottom, with its insets.
void edge(OverlaySettings& s, std::uint8_t align, bool bottom, float vertical, float horizontal) {
  s.align = align;
  s.bottom = bottom;
  s.vertical_inset = vertical;
  s.horizontal_inset = horizontal;
}

// Registers the overlay's window with the capture host, so that captures can leave it out.
std::function<void(const kivra::overlay::WindowStatus&)> own_window(std::uint8_t slot) {
  return [slot](const kivra::overlay::WindowStatus& status) {
    if (status.has_window == 1) capture_host::note_own_window(slot, status.window_number);
  };
}

}  // namespace

OverlaySettings dictation_hud_overlay() {
  auto s = base("tavrin-hud", 320, 128, placement::Primary{});
  edge(s, 1, false, 0, 0);
  s.prewarm = true;
  s.input = kLegacy;
  s.park_delay = 300s;
  return s;
}

OverlaySettings live_text_overlay() {
  auto s = base("Tavrin live text", 560, 44, placement::Primary{});
  edge(s, 1, false, 0, 0);
  s.prewarm = true;
  s.input = kLegacy;
  s.park_delay = 0s;
  return s;
}

OverlaySettings ink_overlay(bool show_overlays_in_recordings) {
  auto s = base("Tavrin ink", 1440, 900, placement::Primary{});
  s.placement.mode = placement::Fill{};
  s.capture_excluded = !show_overlays_in_recordings;
  s.takes_keys = true;
  s.prewarm = true;
  s.level_offset = 1;
  s.input = kNone;
  s.park_delay = 0s;
  s.on_window = own_window(1);
  return s;
}

OverlaySettings ink_overlay() { return ink_overlay(app_settings::show_overlays_in_recordings()); }

OverlaySettings capture_capsule_overlay(bool show_overlays_in_recordings) {
  auto s = base("Tavrin capture", 640, 424, placement::Pointer{});
  s.placement.mode = placement::Anchored{1, false, 14, 0};
  s.capture_excluded = !show_overlays_in_recordings;
  s.prewarm = true;
  s.level_offset = 2;
  s.input = kRegions;
  s.park_delay = 0s;
  s.env_third = true;
  s.on_window = own_window(0);
  return s;
}

OverlaySettings capture_capsule_overlay() {
  return capture_capsule_overlay(app_settings::show_overlays_in_recordings());
}

OverlaySettings screenshot_thumbnail_overlay() {
  auto s = base("Tavrin screenshot", 272, 200, placement::Pointer{});
  edge(s, 2, true, 0, 0);
  s.capture_excluded = true;
  s.input = kRegions;
  s.interactive = true;
  s.env_third = true;
  return s;
}

OverlaySettings screenshot_editor_overlay() {
  auto s = base("Tavrin screenshot editor", 1440, 900, placement::Pointer{});
  s.placement.mode = placement::Fill{};
  s.capture_excluded = true;
  s.takes_keys = true;
  s.input = kRegions;
  s.park_delay = 0s;
  s.env_third = true;
  return s;
}

OverlaySettings capture_picker_overlay(bool show_overlays_in_recordings) {
  auto s = base("Tavrin capture picker", 1440, 900, placement::Primary{});
  s.placement.mode = placement::Fill{};
  s.capture_excluded = !show_overlays_in_recordings;
  s.prewarm = true;
  s.level_offset = 1;
  s.input = kAll;
  s.park_delay = 0s;
  s.on_window = own_window(2);
  return s;
}

OverlaySettings capture_picker_overlay() {
  return capture_picker_overlay(app_settings::show_overlays_in_recordings());
}

OverlaySettings screenshot_picker_overlay(bool labs_screenshots, std::shared_ptr<std::atomic<std::uint32_t>> number) {
  auto s = base("Tavrin screenshot picker", 1440, 900, placement::Primary{});
  s.placement.mode = placement::Fill{};
  s.capture_excluded = true;
  s.prewarm = labs_screenshots;
  s.level_offset = 1;
  s.input = kAll;
  s.park_delay = 0s;
  if (number) {
    s.on_window = [number = std::move(number)](const kivra::overlay::WindowStatus& status) {
      if (status.has_window == 1) number->store(status.window_number);
    };
  }
  return s;
}

OverlaySettings meeting_capsule_overlay() {
  auto s = base("Tavrin meeting", 420, 64, placement::Primary{});
  edge(s, 2, false, 40, 12);
  s.input = kRegions;
  return s;
}

OverlaySettings meeting_recording_overlay() {
  auto s = base("Tavrin meeting recording", 640, 48, placement::Primary{});
  edge(s, 2, false, 40, 12);
  s.input = kRegions;
  return s;
}

}  // namespace tavrin::kivra_ui::overlays
