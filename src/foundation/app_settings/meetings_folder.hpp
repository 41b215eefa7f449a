#pragma once
// Where meetings are kept when `meetings.output_folder` names no folder.

#include <filesystem>

namespace tavrin::app_settings {

// "Tavrin Meetings" in the user's Documents folder (the XDG user directory, else ~/Documents);
// "./Tavrin Meetings" when there is no home folder.
std::filesystem::path default_meetings_dir();

}  // namespace tavrin::app_settings
