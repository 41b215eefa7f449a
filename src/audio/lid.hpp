#pragma once
// The laptop lid, from the ACPI lid button's state file. A machine without one reports the lid
// open and never calls the watch.

#include <filesystem>
#include <functional>

namespace tavrin::audio::lid {

bool is_lid_closed();
// Reads the lid under another folder in place of /proc/acpi/button/lid.
bool is_lid_closed_in(const std::filesystem::path& lid_folder);

// Calls `callback` whenever the lid opens or closes; once per process (the first callback stays).
// Without a lid nothing is installed.
void watch(std::function<void()> callback);
inline void watch_lid(std::function<void()> callback) { watch(std::move(callback)); }

}  // namespace tavrin::audio::lid
