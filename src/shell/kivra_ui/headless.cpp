#include "kivra_ui/headless.hpp"

namespace tavrin::kivra_ui {
base::Result<void> run_headless_app(std::vector<std::string>) {
  // The UI framework is not part of this build yet.
  return std::unexpected(base::Report("headless rendering is not available in this build of Tavrin"));
}
}  // namespace tavrin::kivra_ui
