#pragma once
// Turning the bytes of "settings.json" into settings the app can trust: lenient reading, the
// repairs of harmful values, and the one-time conversions of older files.

#include <filesystem>

#include "app_settings/settings.hpp"
#include "base/report.hpp"

namespace tavrin::app_settings {

struct NormalizedSettings {
  AppSettings settings;
  // The normalised settings differ from the file and should be written back. False whenever a
  // value had to be repaired: the file keeps it until the user saves.
  bool changed = false;
};

// Reads and normalises the settings file at `path`. A missing or unreadable file gives the
// defaults; the only error is a failure to turn the settings into JSON for the comparison.
base::Result<NormalizedSettings> load_and_normalize(const std::filesystem::path& path);

// The same over the bytes of a file.
base::Result<NormalizedSettings> normalize_bytes(std::string_view bytes);

}  // namespace tavrin::app_settings
