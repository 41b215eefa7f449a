// The copy of a stored settings file that the writer would otherwise overwrite with repaired
// settings. The name carries the digest of the bytes, so saving one damaged file again and again
// leaves exactly one copy.

#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"

namespace tavrin::app_settings::persistence {

base::Result<void> keep_unreadable_copy(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path copy = durable::digest_copy_path(path, ".unreadable-", bytes);
  const durable::Kept kept = BASE_TRY(durable::keep_copy(copy, bytes).context("could not keep the settings backup"));
  if (kept == durable::Kept::other_bytes) {
    return std::unexpected(base::Report("settings backup is incomplete: " + copy.string()));
  }
  BASE_WARN("tavrin::app_settings::persistence", "preserved original settings before saving repaired settings",
            {"path", copy});
  return {};
}

}  // namespace tavrin::app_settings::persistence
