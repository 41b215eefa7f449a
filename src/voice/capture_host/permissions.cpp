#include "capture_host/permissions.hpp"

#include "base/log.hpp"

namespace tavrin::capture_host::permissions {

void restart_for_permission(const Restart& restart) {
  if (!restart.schedule || !restart.schedule()) {
    BASE_WARN("tavrin::capture_host::permissions", "could not restart Tavrin for a capture permission");
    return;
  }
  if (restart.quit) restart.quit();
}

}  // namespace tavrin::capture_host::permissions
