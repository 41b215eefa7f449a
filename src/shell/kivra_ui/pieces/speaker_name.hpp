#pragma once
// How the meeting views and the meeting capsules name a transcript line's speaker.

#include <optional>
#include <string>

namespace tavrin::kivra_ui::inline pieces {

// A name as it is; else "Speaker {}" with the diarized id's shown number ("SPEAKER_02" gives
// "Speaker 3", an id without trailing digits is used whole); else "Me" for the microphone track
// and "Them" for the system track.
std::string speaker_display_name(bool from_microphone, const std::optional<std::string>& speaker,
                                 const std::optional<std::string>& name);

}  // namespace tavrin::kivra_ui::pieces
