#include "app_settings/persistence.hpp"

namespace tavrin::app_settings::persistence {

base::Result<LoadedSettings> load_settings() {
  // The settings record is not read here yet; the modes run on the built-in defaults.
  return LoadedSettings{};
}

}  // namespace tavrin::app_settings::persistence
