#pragma once
// Reading "settings.json" for the run modes.

#include "base/report.hpp"

namespace tavrin::app_settings::persistence {

// What the run modes get from loading the settings.
struct LoadedSettings {};

// Loads the settings under the administrator policy.
base::Result<LoadedSettings> load_settings();

}  // namespace tavrin::app_settings::persistence
