#include "macos_kivra/desktop_startup.hpp"

namespace tavrin::macos_kivra {
base::Result<void> desktop_startup(std::shared_ptr<std::atomic<bool>>, const std::filesystem::path&, std::optional<std::string>, bool) {
  // The desktop shell's window and event loop are not part of this build yet; say so rather
  // than start half an app. Once they are, start-up builds everything but the window through
  // `start_shell` (assembly.hpp), the assembly the windowless test app runs, and quits it there.
  return std::unexpected(base::Report(
      "the desktop app is not available in this build of Tavrin; run `tavrin listen` or `tavrin service`"));
}
}  // namespace tavrin::macos_kivra
