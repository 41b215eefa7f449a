#pragma once
// Recognising a finished meeting's speakers before its transcript is published: the voiceprints
// each track came back with are kept sealed in the meeting folder and compared with the saved
// speakers, the visual observations are fused in, the roster says what recognised whom, and the
// user's own microphone lines take the user's name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/manifest.hpp"
#include "meeting/roster/voiceprints.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::roster {

// What the final transcription hands over for one track.
struct TrackVoiceprints {
  bool identified = false;            // transcribed with speaker identification in this run
  std::optional<Voiceprints> prints;  // only when identified, and some print was usable
  static TrackVoiceprints not_identified() { return {}; }
  static TrackVoiceprints without_prints() { return {true, std::nullopt}; }
  static TrackVoiceprints with(Voiceprints prints) { return {true, std::move(prints)}; }
};

// The speakers of the entries named in place, under ROSTER_LOCK; then, when the microphone was
// identified, the user's microphone lines named with `your_name`. The data folder is the app's.
// Never fails: problems are logged, and a problem with the voiceprints is also the roster's.
void identify_speakers(const std::filesystem::path& folder, std::string_view meeting_id, MeetingKind kind,
                       std::vector<TranscriptEntry>& entries, TrackVoiceprints system, TrackVoiceprints microphone,
                       const std::optional<std::string>& your_name);

// The recognition alone, for a data folder (none: the roster only forgets the identified tracks).
void recognize_speakers(const std::filesystem::path& folder, std::string_view meeting_id,
                        const std::optional<std::filesystem::path>& data_folder, std::vector<TranscriptEntry>& entries,
                        TrackVoiceprints system, TrackVoiceprints microphone);

}  // namespace tavrin::meeting::roster
