#pragma once
// Where meetings are kept.

#include <filesystem>

#include "app_settings/meetings_folder.hpp"
#include "base/report.hpp"

namespace tavrin::meeting {

// The settings decide the default folder; it is named here as well, beside the other meeting folders.
using app_settings::default_meetings_dir;

// The app data folder joined with "meetings", or the data folder's error: where `tavrin mcp`
// reads meetings unless told another folder.
base::Result<std::filesystem::path> app_data_meetings_dir();

}  // namespace tavrin::meeting
