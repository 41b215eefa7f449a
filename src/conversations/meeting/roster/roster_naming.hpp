#pragma once
// The user's own microphone lines of a meeting's final transcript take the user's name (the last
// step of recognising a meeting's speakers, meeting/roster/identify.hpp).

#include <optional>
#include <string>
#include <vector>

#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::roster {

// The user's name on their microphone lines: nothing without a name or in person; when every
// microphone line carries the same speaker label (or none does), every unnamed microphone line;
// otherwise only the lines with neither a name nor a label. System lines are never touched.
void name_user_lines(std::vector<TranscriptEntry>& entries, MeetingKind kind, const std::optional<std::string>& your_name);

}  // namespace tavrin::meeting::roster
