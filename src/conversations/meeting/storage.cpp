#include "meeting/storage.hpp"

#include <sys/statvfs.h>

#include <chrono>

#include "base/log.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::meeting::storage {

std::optional<std::uint64_t> available_bytes(const std::filesystem::path& path) {
  struct statvfs stats {};
  if (::statvfs(path.c_str(), &stats) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(stats.f_bavail) * static_cast<std::uint64_t>(stats.f_frsize);
}

Verdict DiskWatch::check(const std::filesystem::path& meetings) {
  const auto now = clock_->now();
  if (last_check_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_check_).count() < 60) return {};
  last_check_ = now;
  const auto available = probe_(meetings);
  if (!available) {
    low_ = false;
    return {};
  }
  free_ = *available;
  if (*available <= STOP_AT_OR_BELOW) {
    low_ = false;
    return {true, *available};
  }
  low_ = *available < LOW_BELOW;
  if (low_ && !warned_) {
    warned_ = true;
    BASE_WARN("tavrin::meeting::storage", "the disk holding the meetings is running low",
              {"free_mb", std::to_string(*available / 1'000'000)});
  }
  return {false, *available};
}

std::string megabytes_label(std::uint64_t bytes) {
  return desktop::i18n::translate_with("{} MB", std::to_string(bytes / 1'000'000));
}

}  // namespace tavrin::meeting::storage
