#pragma once
// The recording lock: "active.lock" in a meeting folder, held exclusively (flock) by the process
// that records the meeting for as long as it records. Readers only try it, never wait.

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/fd.hpp"
#include "base/report.hpp"

namespace tavrin::meeting {

enum class LockState : std::uint8_t { Unlocked, Locked, Unknown };

// Opens or creates "active.lock" (0600, close-on-exec so that no child keeps it) and waits for
// the exclusive lock; closing the descriptor releases it.
std::expected<base::Fd, std::error_code> lock_meeting(const std::filesystem::path& folder);
// The same without waiting: no descriptor when another process holds the lock.
std::expected<std::optional<base::Fd>, std::error_code> try_lock_meeting(const std::filesystem::path& folder);
// Whether a live process records `folder`; creates no lock file where there is none.
LockState is_recording_locked(const std::filesystem::path& folder);
bool is_lock_contended(const std::error_code& error);

}  // namespace tavrin::meeting
