#pragma once
// Onboarding markers in the app data folder.

#include <filesystem>

#include "base/report.hpp"

namespace tavrin::desktop::onboarding {

// Creates `folder` with its missing ancestors and leaves the empty marker "onboarding-pending"
// in it (0600, flushed, then the folder flushed), so that onboarding shows for a data folder
// whose first settings are about to be written. An existing marker is kept as it is.
base::Result<void> mark_pending(const std::filesystem::path& folder);

}  // namespace tavrin::desktop::onboarding
