#pragma once
// Remembering a named speaker of a finished meeting: the voiceprint the meeting stores for the
// speaker and the face it kept go into the speaker library under the speaker's name, and the
// roster member records which saved speaker it became.

#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/roster/vision/vision.hpp"
#include "speaker_id/library.hpp"

namespace tavrin::meeting::roster {

// Adds (or updates: the library knows the speaker by meeting, track and label) the saved speaker
// of the meeting's (source, label), whose lines must carry a name, and links the member to it.
// "Speaker recognition is off (Meetings › Settings)" while the setting is off, before any file is
// read. Blocks on the keyring: never called on the window's thread.
base::Result<speaker_id::library::SavedSpeaker> remember_speaker(std::string_view meeting, MeetingSource source,
                                                                 std::string_view label);
// The same in the given data folder, whatever the setting (the caller has checked it).
base::Result<speaker_id::library::SavedSpeaker> remember_speaker_in(const std::filesystem::path& data, std::string_view meeting,
                                                                    MeetingSource source, std::string_view label);

// The kept face cluster stored under "{source}:{label}", or none.
const vision::KeptFaceCluster* kept_face_for(const vision::KeptFaces& kept, MeetingSource source, std::string_view label);

}  // namespace tavrin::meeting::roster
