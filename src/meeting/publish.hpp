#pragma once
// The final transcript of a recorded meeting: made from its two tracks and written into its
// folder. Until the whole-recording transcription is in place it answers with why it cannot.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::meeting {

// What the live preview hands over for the final transcript (nothing while no preview runs).
struct PreviewResult {};

base::Result<void> publish_transcript_markdown(const std::filesystem::path& folder, MeetingManifest& manifest,
                                               const std::string& language, const PreviewResult& preview);

// Finishes the final transcript of a meeting that an earlier run left with "final.pending": the
// finished manifest, none when there is nothing to do (no marker, or another process holds the
// meeting's lock), or the error.
base::Result<std::optional<MeetingManifest>> finish_pending_meeting(std::string_view id);

}  // namespace tavrin::meeting
