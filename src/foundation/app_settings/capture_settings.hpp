#pragma once
// The `capture` (screen capture, "Annotate") and `screenshots` sections of "settings.json".

#include <cstdint>
#include <optional>
#include <string>

#include "app_settings/hotkeys/hotkeys.hpp"
#include "app_settings/folder_path.hpp"
#include "base/json.hpp"

namespace tavrin::app_settings {

// Option and Shift (either side) with the key that types "s", labelled "S"; code 1 when the
// layout has no such key.
hotkeys::Hotkey default_capture_hotkey();
// Shift and Command (either side) with key code 21, labelled "4", whatever the layout.
hotkeys::Hotkey default_screenshot_hotkey();

struct CaptureSettings {
  bool enabled = false;
  hotkeys::Hotkey hotkey = default_capture_hotkey();
  std::optional<hotkeys::Hotkey> replay_hotkey;
  // Where new capture bundles go; none: the built-in captures folder.
  std::optional<std::string> folder;
  // Days a capture keeps its video and audio, and days a bundle is kept; none keeps them.
  std::optional<std::uint32_t> media_days = 7;
  std::optional<std::uint32_t> bundle_days = 30;
  bool show_overlays_in_recordings = false;

  friend bool operator==(const CaptureSettings&, const CaptureSettings&) = default;
};

struct ScreenshotSettings {
  hotkeys::Hotkey hotkey = default_screenshot_hotkey();
  // Where screenshots are saved; none: the Desktop.
  std::optional<std::string> folder;

  friend bool operator==(const ScreenshotSettings&, const ScreenshotSettings&) = default;
};

const base::json::Record<CaptureSettings>& json_record(base::json::For<CaptureSettings>);

const base::json::Record<ScreenshotSettings>& json_record(base::json::For<ScreenshotSettings>);

}  // namespace tavrin::app_settings
