#pragma once
// Transcribing a finished meeting again from its recorded files: only the tracks that kept their
// live text are sent again, and the meeting falls back to a status that fits what it had when
// that fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/publish.hpp"

namespace tavrin::meeting::transcribe_again {

// The status a failed retry leaves, or none when there is nothing to redo.
std::optional<MeetingStatus> fallback_status(const MeetingManifest& manifest, bool published);

// The saved manifest, none when there is nothing to do (a recorder holds the meeting, it has no
// audio, or every track with audio has its whole-recording text), or the error.
base::Result<std::optional<MeetingManifest>> transcribe_again(std::string_view id);
base::Result<std::optional<MeetingManifest>> transcribe_again_in(const std::filesystem::path& meetings,
                                                                std::string_view id, const PublishServices& services,
                                                                const std::function<std::uint64_t()>& wall_ms);

}  // namespace tavrin::meeting::transcribe_again
