#pragma once
// Where meetings are kept.

#include <filesystem>

#include "base/report.hpp"

namespace tavrin::meeting {

// "Tavrin Meetings" in the user's Documents folder ($XDG_DOCUMENTS_DIR, else ~/Documents when it
// exists), else in the home folder; a relative "Tavrin Meetings" when there is no home folder.
std::filesystem::path default_meetings_dir();

// The app data folder joined with "meetings", or the data folder's error: where `tavrin mcp`
// reads meetings unless told another folder.
base::Result<std::filesystem::path> app_data_meetings_dir();

}  // namespace tavrin::meeting
