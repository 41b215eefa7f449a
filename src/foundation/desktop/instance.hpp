#pragma once
// The single-instance lock: the desktop app and the terminal dictation loop both hold
// "<name>.lock" in the app data folder while they run.

#include <filesystem>
#include <string_view>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace tavrin::desktop::instance {

// The open lock file; closing it (destroying this) releases the lock. The lock belongs to the
// open file, so a crashed process never leaves a stale lock behind.
class RuntimeLock {
 public:
  RuntimeLock(base::Fd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  RuntimeLock(RuntimeLock&& other) noexcept = default;
  RuntimeLock& operator=(RuntimeLock&&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  base::Fd fd_;
  std::filesystem::path path_;
};

base::Result<RuntimeLock> open_runtime_lock(std::string_view name);

}  // namespace tavrin::desktop::instance
