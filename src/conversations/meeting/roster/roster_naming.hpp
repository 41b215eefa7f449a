#pragma once
// Naming the speakers of a meeting's final transcript while it is published: what the roster knew
// of a track transcribed anew is forgotten (its speaker labels are new), and the user's own
// microphone lines take the user's name.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::roster {

// Which tracks this publication transcribed anew, rather than reusing their earlier text.
struct Identified {
  bool system = false;
  bool microphone = false;
};

// Names the entries in place before they are published. The roster loses every member of a track
// transcribed anew and is written when that changed it; the microphone lines are named with
// `your_name` when the microphone was transcribed anew. Never fails: a roster that cannot be
// written is logged and the names still go out.
void name_speakers(const std::filesystem::path& folder, MeetingKind kind, std::vector<TranscriptEntry>& entries,
                   Identified identified, const std::optional<std::string>& your_name);

// The user's name on their microphone lines: nothing without a name or in person; when every
// microphone line carries the same speaker label (or none does), every unnamed microphone line;
// otherwise only the lines with neither a name nor a label. System lines are never touched.
void name_user_lines(std::vector<TranscriptEntry>& entries, MeetingKind kind, const std::optional<std::string>& your_name);

}  // namespace tavrin::meeting::roster
