#pragma once

#include <string>
#include <vector>

#include "base/report.hpp"

namespace tavrin::kivra_ui {
// Builds the desktop application for a headless render with the given tooling arguments and
// runs it to its end.
base::Result<void> run_headless_app(std::vector<std::string> kivra_args);
}  // namespace tavrin::kivra_ui
