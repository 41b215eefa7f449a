#pragma once
// The small texts the meeting views share: a transcript line's speaker as the views name it,
// and a multi-line message translated line by line.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::kivra_ui {

// A name as it is; else "Speaker {}" with the diarized id's shown number ("SPEAKER_02" gives
// "Speaker 3", an id without trailing digits is used whole); else "Me" for the microphone track
// and "Them" for the system track.
std::string speaker_display_name(bool from_microphone, const std::optional<std::string>& speaker,
                                 const std::optional<std::string>& name);

namespace meetings {
// Each line of `text` translated by itself, joined again with one newline; empty lines stay.
std::string translate_lines(std::string_view text);
}  // namespace meetings

}  // namespace tavrin::kivra_ui
