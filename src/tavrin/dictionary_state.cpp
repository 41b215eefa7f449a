#include "tavrin/dictionary_state.hpp"

#include <filesystem>
#include <system_error>

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"

namespace tavrin::tavrin::dictionary {

void forget_sync_state() {
  const auto dir = app_paths::app_data_dir();
  if (!dir) return;
  std::error_code error;
  std::filesystem::remove(*dir / "tavrin-dictionary.json", error);
  if (error) {
    BASE_WARN("tavrin::tavrin::dictionary", "could not delete the vocabulary's sync state", {"error", error.message()});
  }
}

}  // namespace tavrin::tavrin::dictionary
