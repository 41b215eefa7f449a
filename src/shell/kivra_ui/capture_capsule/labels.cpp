#include "kivra_ui/capture_capsule/labels.hpp"

#include "desktop/i18n.hpp"
#include "meeting/storage.hpp"

namespace tavrin::kivra_ui::capture_capsule {

namespace i18n = desktop::i18n;

std::string megabytes_label(std::uint64_t bytes) { return meeting::storage::megabytes_label(bytes); }

std::string size_label(std::uint64_t bytes) {
  if (bytes < 999'500'000) return megabytes_label(bytes);
  if (bytes < 999'500'000'000) {
    return i18n::translate_with("{} GB", i18n::format_decimal(1, static_cast<double>(bytes) / 1e9));
  }
  return i18n::translate_with("{} TB", i18n::format_decimal(1, static_cast<double>(bytes) / 1e12));
}

std::string low_disk_notice(std::uint64_t free_bytes) {
  return i18n::translate_with("Low disk space: {} left. Recording stops at 500 MB.", size_label(free_bytes));
}

}  // namespace tavrin::kivra_ui::capture_capsule
