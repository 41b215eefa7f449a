#pragma once
// The recording lock: "active.lock" in a meeting folder, held exclusively (flock) by the process
// that records the meeting for as long as it records, and by a writer (a finish, a transcription
// again) for as long as it writes. Readers only look: they take the shared lock for a moment and
// never wait, so a reader never stands in a writer's way for longer than that moment.

#include <chrono>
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
// The same without waiting for a recording: no descriptor while a recording or another writer
// holds the lock (said in the log). Readers' brief shared locks are waited out, for at most
// `readers_wait`; readers that hold it longer fail the call with "resource busy", never a silent
// no.
std::expected<std::optional<base::Fd>, std::error_code> try_lock_meeting(
    const std::filesystem::path& folder, std::chrono::milliseconds readers_wait = std::chrono::seconds(10));
// Whether a live process records `folder`; creates no lock file where there is none.
LockState is_recording_locked(const std::filesystem::path& folder);
bool is_lock_contended(const std::error_code& error);

}  // namespace tavrin::meeting
