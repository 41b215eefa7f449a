#pragma once
// The screenshot keys and the picker's flow around them: the chord opens the picker, Space
// switches its mode and Escape closes it while it is up; a target chosen in the picker becomes a
// shot on a thread of its own, and a saved shot's thumbnail goes to the thumbnail overlay.
// The picker, thumbnail and editor views are the app's overlays; they reach this module through
// `ScreenshotUi`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/report.hpp"
#include "capture_host/report.hpp"
#include "screenshots/screenshots.hpp"
#include "suppression/event.hpp"

namespace tavrin::screenshots {

// The overlays' handles, set once at start-up (the first store wins).
struct ScreenshotUi {
  // One request byte to the picker overlay, which it wakes for: 0 open, 0 or 1 the mode once
  // open, 255 close.
  std::function<void(std::uint8_t request)> picker;
  // The saved shot's file and its thumbnail, for the thumbnail overlay.
  std::function<void(std::filesystem::path saved, Thumbnail thumbnail)> thumbnail;
};
// False when handles were set already (they are kept).
bool set_ui(ScreenshotUi ui);
bool ui_set();

// What the keys and the picker's threads ask of the app; the defaults are the running app's.
struct KeySeams {
  std::function<bool()> gate;  // none: Labs › Screenshots
  std::function<std::optional<suppression::hotkey::ChordMatcher>()> chord;
  std::function<bool()> recorder_active;  // the settings window records a shortcut
  std::function<bool()> screen_readable;  // usable now, or Screen Recording granted
  std::function<void()> screen_refused;   // the capsule's Screen Recording notice
  std::function<base::Result<std::jthread>(std::string name, std::function<void()> body)> spawn;
  std::function<void()> error_cue;
  std::function<Desk()> desk;
};
KeySeams app_key_seams();
// Replaces the seams (tests); also forgets the picker flags and held keys.
void set_key_seams(KeySeams seams);

// The event tap's question for a key down or up: 0 pass it on, 1 swallow it at once, 2 swallow
// it after the tap's other consumers. Only flips flags and queues picker requests.
std::uint8_t handle_key(std::uint16_t code, bool down, bool repeat, std::uint64_t flags);
// The chords the tap must hold for the keys: the screenshot chord while Labs › Screenshots is
// on, and Space and Escape while a picker is opening or up.
std::vector<suppression::hotkey::ChordMatcher> key_grabs();
// Registers `handle_key` and `key_grabs` with the event tap (once).
void install_keys();

// Starts "tavrin-screenshot-open" (`open_picker`); false with the switch off, without the
// overlays, or while a picker is opening already.
bool spawn_open_thread();
// Whether a picker is opening or up.
bool picker_opening();
// The picker's mode, 0 or 1.
std::uint8_t picker_mode();
// The picker overlay's window number once known (0 before), which every shot leaves out.
void note_picker_window(std::uint32_t number);
std::uint32_t picker_window();

// The target chosen in the picker: closes the picker and shoots on "tavrin-screenshot". None:
// nothing to do.
void start_screenshot(std::optional<capture_host::CaptureTarget> target);
// Hands the saved shot to the thumbnail overlay, when there is one.
void show_thumbnail(const std::filesystem::path& saved, const Image& image);

}  // namespace tavrin::screenshots
