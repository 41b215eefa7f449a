#pragma once
// Onboarding markers in the app data folder.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace tavrin::desktop::onboarding {

// Creates `folder` with its missing ancestors and leaves the empty marker "onboarding-pending"
// in it (0600, flushed, then the folder flushed), so that onboarding shows for a data folder
// whose first settings are about to be written. An existing marker is kept as it is.
base::Result<void> mark_pending(const std::filesystem::path& folder);

// Starts "/bin/sh" with a script named "tavrin-relaunch" that waits until the process `pid` has
// ended and then runs `command` (the app again). Does not wait for the shell. Fails with "could
// not schedule relaunch".
base::Result<void> schedule_relaunch(const std::vector<std::string>& command, pid_t pid = ::getpid());

}  // namespace tavrin::desktop::onboarding
