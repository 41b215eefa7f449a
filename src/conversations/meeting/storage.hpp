#pragma once
// The free space of the disk that holds the meetings: the start refuses below 500 MB, and a
// running recording is stopped there, measured at most once a minute.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace tavrin::meeting {
// The free bytes of the meetings' disk while it is low during a recording (at least 1), else 0.
// Process-wide by design: the recorder's thread sets it, and the tray and the capsule read it.
inline std::atomic<std::uint64_t> low_disk_free_bytes{0};
}  // namespace tavrin::meeting

namespace tavrin::meeting::storage {

// The most free bytes that still refuse or stop a recording.
inline constexpr std::uint64_t STOP_AT_OR_BELOW = 499'999'999;
// Below this the disk counts as low (warned once per recording).
inline constexpr std::uint64_t LOW_BELOW = 2'000'000'000;

// The bytes available to the user on the file system of `path` (available blocks × fragment
// size); none when it cannot be asked.
std::optional<std::uint64_t> available_bytes(const std::filesystem::path& path);
// A size for people in whole megabytes ("480 MB"), translated.
std::string megabytes_label(std::uint64_t bytes);
using SpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

struct Verdict {
  bool stop = false;
  std::uint64_t available = 0;
};

class DiskWatch {
 public:
  explicit DiskWatch(const base::Clock& clock = base::steady_clock(), SpaceProbe probe = &available_bytes)
      : clock_(&clock), probe_(std::move(probe)) {}
  // Measures when a minute has passed since the last measurement (or there was none).
  Verdict check(const std::filesystem::path& meetings);
  bool low() const { return low_; }
  std::uint64_t free() const { return free_; }

 private:
  const base::Clock* clock_;
  SpaceProbe probe_;
  bool low_ = false;
  std::uint64_t free_ = 0;
  std::optional<base::Clock::time_point> last_check_;
  bool warned_ = false;
};

}  // namespace tavrin::meeting::storage
