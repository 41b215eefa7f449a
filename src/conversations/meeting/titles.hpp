#pragma once
// Meeting titles: the automatic title from the clock and the call app, who chose a stored
// title, the title that is shown, and renaming; and the short clock labels of the meeting views.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::meeting {

// The local time of `unix_ms`: "2:05 PM" in English, "14:05" in Estonian and Russian.
std::string clock_label(std::uint64_t unix_ms);
// The 12-hour label whatever the interface language (what older manifests were titled with).
std::string clock_label_12h(std::uint64_t unix_ms);

// "Meeting — {clock}", or "{app} call — {clock}" with a call app, translated.
std::string default_title(const std::optional<std::string>& app, std::uint64_t created_at_ms);

// Words split at white space and joined with single spaces.
std::string normalize_words(std::string_view text);

// Renames the meeting `id` (refused by the id check first); returns the saved manifest. A title
// of white space only fails with "The title is empty" and leaves the manifest as it was.
base::Result<MeetingManifest> retitle_meeting(std::string_view id, std::string_view title);
base::Result<MeetingManifest> retitle_meeting_in(const std::filesystem::path& meetings, std::string_view id,
                                                 std::string_view title);

}  // namespace tavrin::meeting
