#pragma once
// Which executables found for an agent belong to it. Cursor ships its command-line tool under
// the generic name "agent", which other tools use too; only one inside a Cursor installation
// counts.

#include <filesystem>

#include "app_settings/agent.hpp"

namespace tavrin::desktop::acp {

bool accepts(app_settings::Agent kind, const std::filesystem::path& executable);

}  // namespace tavrin::desktop::acp
